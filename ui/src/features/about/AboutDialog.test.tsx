import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { I18nProvider } from "@/i18n";
import { setShellTransportForTests } from "@/shell";
import { FakeShell, type InvokeCall } from "@/test/fakeShell";

import { AboutDialog } from "./AboutDialog";

let shell: FakeShell;
let answers: Record<string, (call: InvokeCall) => unknown>;

beforeEach(() => {
  localStorage.setItem("quarn-language", "en");
  answers = {};
  shell = FakeShell.answering(answers).install();
});

afterEach(() => {
  cleanup();
  setShellTransportForTests(null);
  localStorage.clear();
});

function deferred<T>() {
  let resolve: (value: T) => void = () => undefined;
  let reject: (error: unknown) => void = () => undefined;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const settle = () => act(async () => undefined);
const statusText = () => screen.getByTestId("update-status").textContent;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

function renderAbout(open: boolean) {
  const view = render(
    <I18nProvider>
      <AboutDialog open={open} onClose={() => undefined} />
    </I18nProvider>,
  );
  return (next: boolean) =>
    view.rerender(
      <I18nProvider>
        <AboutDialog open={next} onClose={() => undefined} />
      </I18nProvider>,
    );
}

describe("AboutDialog", () => {
  it("shows the built-in version and Loading... until the status arrives, then the back end's version", async () => {
    const status = deferred<unknown>();
    answers.updater_get_status = () => status.promise;
    renderAbout(true);
    expect(screen.getByTestId("about-version").textContent).toBe("Version 1.0.7");
    expect(statusText()).toBe("Loading...");
    await act(async () => status.resolve({ configured: true, currentVersion: "2.3.4", endpoint: "" }));
    expect(screen.getByTestId("about-version").textContent).toBe("Version 2.3.4");
    expect(statusText()).toBe("Not checked");
  });

  it("checks: nothing found, then an update that Install installs; a failed install says so and Check works again", async () => {
    answers.updater_get_status = () => ({ configured: true, currentVersion: "1.0.7", endpoint: "" });
    let found: unknown = null;
    answers.updater_check = () => found;
    renderAbout(true);
    await settle();
    fireEvent.click(button("Check"));
    await settle();
    expect(statusText()).toBe("Latest version");
    expect(button("Install").disabled).toBe(true);

    found = { version: "1.0.8", currentVersion: "1.0.7", date: null, body: null };
    fireEvent.click(button("Check"));
    await settle();
    expect(statusText()).toBe("Available: v1.0.8");
    const install = deferred<unknown>();
    answers.updater_install_pending = () => install.promise;
    fireEvent.click(button("Install"));
    await settle();
    expect([button("Check").disabled, button("Install").disabled]).toEqual([true, true]);
    await act(async () => install.reject("Update install failed: bad signature"));
    // The download's last events may come after the failure.
    act(() => shell.emit("updater-install-event", { event: "finished" }));
    expect(statusText()).toBe("Update error");
    expect(screen.getByTestId("update-status").dataset.tone).toBe("destructive");
    expect(button("Check").disabled).toBe(false);
  });

  it("counts install events while closed and shows the percentage when opened", async () => {
    answers.updater_get_status = () => ({ configured: true, currentVersion: "1.0.7", endpoint: "" });
    const reopen = renderAbout(false);
    await settle();
    act(() => {
      shell.emit("updater-install-event", { event: "started", data: { contentLength: 1000 } });
      shell.emit("updater-install-event", { event: "progress", data: { chunkLength: 250 } });
      shell.emit("updater-install-event", { event: "progress", data: { chunkLength: 250 } });
    });
    reopen(true);
    expect(statusText()).toBe("Installing... 50 %");
  });

  it("opens each legal text over itself with numbered sections", async () => {
    answers.updater_get_status = () => ({ configured: false, currentVersion: "1.0.7", endpoint: "" });
    renderAbout(true);
    await settle();
    expect(statusText()).toBe("Updates are not configured");
    fireEvent.click(button("Privacy"));
    const viewer = await screen.findByRole("dialog", { name: "Privacy" });
    expect(viewer.textContent).toContain("01");
    expect(viewer.textContent).toContain("02");
    fireEvent.click(screen.getAllByRole("button", { name: "Close" }).at(-1)!);
    await settle();
    expect(screen.queryByRole("dialog", { name: "Privacy" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "Quarn" })).toBeTruthy();
  });
});
