import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { I18nProvider } from "@/i18n";
import { setShellTransportForTests } from "@/shell";
import { FakeShell, type InvokeCall } from "@/test/fakeShell";

import { SettingsDialog } from "./SettingsDialog";

let shell: FakeShell;
let answers: Record<string, (call: InvokeCall) => unknown>;

const bridgeAnswer = { enabled: false, port: 17642, running: false, sessionToken: null as string | null };

beforeEach(() => {
  localStorage.setItem("quarn-language", "en");
  answers = {
    ai_get_settings: () => ({ provider: "openai", model: "gpt-4.1", baseUrl: null, apiKeyConfigured: true }),
    codex_get_bridge_settings: () => bridgeAnswer,
    codex_list_hostings: () => [],
    codex_get_connector_status: () => {
      throw "no connector";
    },
  };
  shell = FakeShell.answering(answers).install();
});

afterEach(() => {
  cleanup();
  setShellTransportForTests(null);
  localStorage.clear();
});

const settle = () => act(async () => undefined);
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
const calls = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

function Dialog({ open }: { open: boolean }) {
  return (
    <I18nProvider>
      <SettingsDialog
        open={open}
        onClose={() => undefined}
        theme="light"
        onThemeChange={() => undefined}
        showHiddenFiles={false}
        onShowHiddenFilesChange={() => undefined}
      />
    </I18nProvider>
  );
}

async function openOn(tab: string) {
  const view = render(<Dialog open />);
  await settle();
  fireEvent.click(screen.getByRole("tab", { name: tab }));
  return {
    reopen: async () => {
      view.rerender(<Dialog open={false} />);
      await settle();
      view.rerender(<Dialog open />);
      await settle();
    },
  };
}

describe("the AI tab", () => {
  it("shows Missing for another provider until saved; Remove acts on the key shown only", async () => {
    await openOn("AI");
    expect(screen.getByTestId("ai-key-status").textContent).toContain("Configured");
    fireEvent.change(field("Providers"), { target: { value: "claude" } });
    expect(screen.getByTestId("ai-key-status").textContent).toContain("Missing");
    expect(button("Remove").disabled).toBe(true);
    fireEvent.change(field("Providers"), { target: { value: "openai" } });
    answers.ai_delete_api_key = () => null;
    fireEvent.click(button("Remove"));
    await settle();
    expect(calls("ai_delete_api_key")).toEqual([{ provider: "openai" }]);
    expect(screen.getByTestId("ai-key-status").textContent).toContain("Missing");
  });

  it("keeps talking about a provider stored under another name by that name", async () => {
    answers.ai_get_settings = () => ({ provider: "anthropic", model: "c", baseUrl: null, apiKeyConfigured: true });
    answers.ai_save_settings = () => ({ provider: "anthropic", model: "c", baseUrl: null, apiKeyConfigured: true });
    answers.ai_delete_api_key = () => null;
    await openOn("AI");
    expect(field("Providers").value).toBe("claude");
    fireEvent.click(button("Save"));
    await settle();
    fireEvent.click(button("Remove"));
    await settle();
    expect(calls("ai_save_settings")[0]).toMatchObject({ settings: { provider: "anthropic" } });
    expect(calls("ai_delete_api_key")).toEqual([{ provider: "anthropic" }]);
  });

  it("never shows a saved key: the field empties on save and keeps unsaved text over a reopening", async () => {
    answers.ai_save_settings = ({ args }) => {
      const s = (args as { settings: { provider: string; model: string } }).settings;
      return { provider: s.provider, model: s.model, baseUrl: null, apiKeyConfigured: true };
    };
    const { reopen } = await openOn("AI");
    expect(field("API key").value).toBe("");
    fireEvent.change(field("API key"), { target: { value: "sk-typed" } });
    await reopen();
    expect(field("API key").value).toBe("sk-typed");
    fireEvent.click(button("Save"));
    await settle();
    expect(calls("ai_save_settings")[0]).toEqual({
      settings: { provider: "openai", model: "gpt-4.1", baseUrl: null, apiKey: "sk-typed" },
    });
    expect(field("API key").value).toBe("");
  });

  it("keeps the form when a save fails, and Test needs a model in the field", async () => {
    answers.ai_save_settings = () => {
      throw "Store AI API key failed: locked";
    };
    await openOn("AI");
    fireEvent.change(field("API key"), { target: { value: "sk-1" } });
    fireEvent.click(button("Save"));
    await settle();
    expect(field("API key").value).toBe("sk-1");
    fireEvent.change(field("Model"), { target: { value: "" } });
    expect(button("Test").disabled).toBe(true);
  });
});

describe("the Codex tab", () => {
  it("masks the session token until Reveal and has no token row without one", async () => {
    answers.codex_get_bridge_settings = () => ({ ...bridgeAnswer, enabled: true, running: true, sessionToken: "tok-123" });
    await openOn("Codex");
    expect(screen.getByTestId("session-token").textContent).toBe("********-****-****-****-************");
    fireEvent.click(button("Reveal"));
    expect(screen.getByTestId("session-token").textContent).toBe("tok-123");
    expect(screen.getByTestId("bridge-status").textContent).toBe("Running on 127.0.0.1");
    cleanup();
    answers.codex_get_bridge_settings = () => bridgeAnswer;
    await openOn("Codex");
    expect(screen.queryByTestId("session-token")).toBeNull();
    expect(screen.queryByRole("button", { name: "Reveal" })).toBeNull();
  });

  it("saves the port's leading digits, and Install / repair turns the switch on", async () => {
    answers.codex_save_bridge_settings = () => ({ enabled: false, port: 8080, running: false, sessionToken: null });
    answers.codex_install_connector = () => ({ status: "needsConfig", message: "m", bridgeRunning: true });
    await openOn("Codex");
    fireEvent.change(field("Localhost port"), { target: { value: "8080x" } });
    fireEvent.click(button("Save"));
    await settle();
    expect(calls("codex_save_bridge_settings")).toEqual([{ settings: { enabled: false, port: 8080 } }]);
    const enable = screen.getByRole("checkbox", { name: "Enable local Codex bridge" }) as HTMLInputElement;
    expect(enable.checked).toBe(false);
    fireEvent.click(button("Install / repair connector"));
    await settle();
    expect(enable.checked).toBe(true);
    expect(screen.getByTestId("bridge-status").textContent).toBe("Running on 127.0.0.1");
  });
});

describe("the dialog", () => {
  it("opens on the tab chosen last", async () => {
    const { reopen } = await openOn("Integrations");
    await reopen();
    expect(screen.getByRole("tab", { name: "Integrations" }).getAttribute("aria-selected")).toBe("true");
  });
});
