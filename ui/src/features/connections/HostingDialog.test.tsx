import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { HostingConfig } from "@/api";
import { I18nProvider } from "@/i18n";
import { setShellTransportForTests } from "@/shell";
import { FakeShell } from "@/test/fakeShell";
import { hostingRecord } from "@/test/hostings";

import { HostingDialog } from "./HostingDialog";

const toasts = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn(), info: vi.fn() }));
vi.mock("sonner", () => ({ toast: toasts }));

const stored = hostingRecord({ name: "Shop", host: "ftp.shop.test", port: 2121, username: "deploy", useTls: true });

let shell: FakeShell;

beforeEach(() => {
  document.documentElement.lang = "en";
  localStorage.setItem("quarn-language", "en");
  shell = new FakeShell().install();
  vi.clearAllMocks();
});

afterEach(() => {
  cleanup();
  setShellTransportForTests(null);
});

function open(
  editHosting: HostingConfig | null,
  onSave: (config: HostingConfig) => Promise<void> = vi.fn(async (_config: HostingConfig) => undefined),
  onClose = vi.fn(),
) {
  render(
    <I18nProvider>
      <HostingDialog open onClose={onClose} onSave={onSave} editHosting={editHosting} />
    </I18nProvider>,
  );
  return { onSave, onClose };
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe("the hosting dialog", { timeout: 30000 }, () => {
  it("edits a profile without ever showing its password; an empty password keeps the stored one", async () => {
    const onSave = vi.fn(async (_config: HostingConfig) => undefined);
    open({ ...stored, password: "should-never-show" }, onSave);
    expect(screen.getByRole("heading", { name: "Edit hosting" })).toBeTruthy();
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("");
    expect(screen.getByRole("button", { name: "FTPS" }).getAttribute("aria-pressed")).toBe("true");
    // The TLS switch belongs to plain FTP only.
    expect(screen.queryByRole("switch")).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save changes" })));
    expect(onSave).toHaveBeenCalledWith({ ...stored, protocol: "ftps", useTls: true, password: "" });
  });

  it("a new profile is saved with a fresh id once its fields allow it", async () => {
    const onSave = vi.fn(async (_config: HostingConfig) => undefined);
    const { onClose } = open(null, onSave);
    const save = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "SFTP" }));
    type("Name", "Box");
    type("Host", "127.0.0.1");
    type("User", "ann");
    type("SSH key (optional)", "/home/ann/.ssh/id_ed25519");
    expect(save.disabled).toBe(false);
    await act(async () => fireEvent.click(save));
    const config = onSave.mock.calls[0]?.[0];
    expect(config?.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(config).toMatchObject({ protocol: "sftp", port: 22, useTls: false, sshKeyPath: "/home/ann/.ssh/id_ed25519", password: "" });
    expect(onClose).toHaveBeenCalled();
  });

  it("a refused save keeps the dialog open with what was typed", async () => {
    const onSave = vi.fn(async () => {
      throw "Invalid port: 70000";
    });
    const { onClose } = open(null, onSave);
    type("Name", "x");
    type("Host", "h");
    type("User", "u");
    type("Port", "70000");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save" })));
    // Said in the dialog beside the fields, not in a toast behind it.
    expect(screen.getByRole("alert").textContent).toBe("Invalid port: 70000");
    expect(toasts.error).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getByLabelText("Port") as HTMLInputElement).value).toBe("70000");
    // It stays until something is changed.
    type("Port", "7000");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("tests what is typed, and a declined host key fails the test as the interface's own error", async () => {
    shell.answer = ({ cmd }) => {
      if (cmd === "sftp_test_connection") throw `QUARN_SSH_UNKNOWN SHA256:${"x".repeat(43)}`;
      return null;
    };
    open(null);
    fireEvent.click(screen.getByRole("button", { name: "SFTP" }));
    type("Host", "127.0.0.1");
    type("Port", "2222");
    type("User", "ann");
    type("Password", "typed secret");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Test connection" })));
    expect(shell.calls[0]).toEqual({
      cmd: "sftp_test_connection",
      args: { host: "127.0.0.1", port: 2222, username: "ann", password: "typed secret", sshKeyPath: null },
    });
    expect(shell.confirms[0]?.message).toContain(`127.0.0.1:2222\nSHA256:${"x".repeat(43)}`);
    expect(screen.getByRole("alert").textContent).toBe("Connection test failedError: SSH host trust was declined.");
    expect(toasts.error).not.toHaveBeenCalled();
    expect(shell.calls).toHaveLength(1);

    // A test that passes says so in the dialog too; a change of protocol clears it.
    shell.answer = () => null;
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Test connection" })));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByTestId("hosting-dialog-outcome").textContent).toContain("Connection looks good");
    fireEvent.click(screen.getByRole("button", { name: "FTP" }));
    expect(screen.queryByTestId("hosting-dialog-outcome")).toBeNull();
  });

  it("cannot be closed while a save runs, and can while a test runs", async () => {
    let finishSave: () => void = () => undefined;
    const onSave = vi.fn(() => new Promise<void>((resolve) => (finishSave = resolve)));
    const { onClose } = open(stored, onSave);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save changes" })));
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getByRole("button", { name: "Cancel" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finishSave());
    expect(onClose).toHaveBeenCalledTimes(1);

    cleanup();
    shell.answer = () => new Promise(() => undefined);
    const second = open(stored);
    type("Password", "p");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Test connection" })));
    expect(screen.getByRole("button", { name: "Testing..." })).toBeTruthy();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(second.onClose).toHaveBeenCalled();
  });
});
