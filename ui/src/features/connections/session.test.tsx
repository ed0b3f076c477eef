// The four connection models together, as the main window composes them,
// against a back end whose every answer the test releases by hand: the
// order of connects and disconnects, and which outcomes are dropped.
import { act, cleanup, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { FileItem, HostingConfig } from "@/api";
import { I18nProvider } from "@/i18n";
import { setShellTransportForTests } from "@/shell";
import { FakeShell, type InvokeCall } from "@/test/fakeShell";
import { hostingRecord } from "@/test/hostings";

import { useHostingConnections } from "./useHostingConnections";
import { useHostingSession } from "./useHostingSession";
import { useHostings } from "./useHostings";
import { remoteSource } from "./remoteSource";
import { useRemotePanel } from "./useRemotePanel";

const toasts = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn(), info: vi.fn() }));
vi.mock("sonner", () => ({ toast: toasts }));

const hosting = (id: string, protocol: HostingConfig["protocol"] = "ftp"): HostingConfig =>
  hostingRecord({ id, name: id.toUpperCase(), host: `${id}.test`, port: protocol === "sftp" ? 22 : 21, protocol });
const A = hosting("a");
const B = hosting("b", "sftp");
const row = (name: string): FileItem => ({ name, size: 1, modified: "2024-01-01 10:00", isDirectory: false });

interface Held extends InvokeCall {
  settle: (value: unknown, failed?: boolean) => void;
  done: boolean;
}

/** A back end that holds every answer until the test gives it (hosting_list answers at once). */
class HeldBackend {
  readonly held: Held[] = [];
  constructor(readonly shell: FakeShell) {
    shell.answer = (call) => {
      if (call.cmd === "hosting_list") return [A, B];
      return new Promise((resolve, reject) => {
        const entry: Held = {
          ...call,
          done: false,
          settle: (value, failed = false) => {
            entry.done = true;
            if (failed) reject(value);
            else resolve(value);
          },
        };
        this.held.push(entry);
      });
    };
  }

  sent(cmd: string, id?: string): Held[] {
    return this.held.filter((c) => c.cmd === cmd && (id === undefined || c.args.hostingId === id || c.args.id === id));
  }

  /** Answers the oldest open call of `cmd` (for the hosting `id`), or the newest one. */
  async answer(cmd: string, id: string | undefined, value: unknown = null, failed = false, newest = false): Promise<void> {
    const open = this.sent(cmd, id).filter((c) => !c.done);
    const call = newest ? open.at(-1) : open[0];
    if (!call) throw new Error(`no open ${cmd} for ${id}: ${JSON.stringify(this.held.map((c) => c.cmd))}`);
    await act(async () => call.settle(value, failed));
  }

  order(): string[] {
    return this.held.map((c) => `${c.cmd}:${String(c.args.hostingId ?? c.args.id ?? c.args.config)}`);
  }
}

function useWindow() {
  const hostings = useHostings();
  const connections = useHostingConnections();
  const remote = useRemotePanel(connections, () => undefined);
  const session = useHostingSession({
    hostings: hostings.hostings,
    saveHosting: hostings.save,
    removeHosting: hostings.remove,
    connections,
    remotePanel: remote,
  });
  return { hostings, connections, remote, session };
}

let backend: HeldBackend;

beforeEach(() => {
  document.documentElement.lang = "en";
  backend = new HeldBackend(new FakeShell().install());
  vi.clearAllMocks();
});

afterEach(() => {
  cleanup();
  setShellTransportForTests(null);
});

async function mount() {
  const wrapper = ({ children }: { children: ReactNode }) => <I18nProvider>{children}</I18nProvider>;
  const view = renderHook(useWindow, { wrapper });
  await act(async () => undefined);
  expect(view.result.current.hostings.hostings).toHaveLength(2);
  return view;
}

type View = Awaited<ReturnType<typeof mount>>;

/** Starts a choice without waiting for it. */
function choose(view: View, id: string): Promise<Running<boolean>> {
  return start(() => view.result.current.session.selectHosting(id));
}

/** An action started and not awaited (a bare promise would be awaited through). */
interface Running<T> {
  outcome: Promise<T>;
}

/** Runs an action up to its first wait on the back end. */
async function start<T>(action: () => Promise<T>): Promise<Running<T>> {
  let outcome!: Promise<T>;
  await act(async () => {
    outcome = action();
    outcome.catch(() => undefined);
  });
  return { outcome };
}

async function connectA(view: View) {
  const chosen = await choose(view, "a");
  await backend.answer("ftp_connect", "a");
  await backend.answer("ftp_list", "a", [row("a.txt")]);
  expect(await chosen.outcome).toBe(true);
}

describe("choosing a hosting", { timeout: 30000 }, () => {
  it("connects with an empty password, lists the root and marks it connected", async () => {
    const view = await mount();
    const chosen = await choose(view, "a");
    expect(view.result.current.connections.statuses.a).toBe("connecting");
    expect(backend.sent("ftp_connect", "a")[0]?.args).toEqual({
      hostingId: "a",
      host: "a.test",
      port: 21,
      username: "u",
      password: "",
      useTls: false,
    });
    await backend.answer("ftp_connect", "a");
    expect(backend.sent("ftp_list", "a")[0]?.args).toEqual({ hostingId: "a", path: "/" });
    await backend.answer("ftp_list", "a", [row("a.txt")]);
    expect(await chosen.outcome).toBe(true);
    const { remote, connections, session } = view.result.current;
    expect(connections.statuses.a).toBe("connected");
    expect(session.activeHost?.id).toBe("a");
    expect(remote.files).toEqual([row("a.txt")]);
    expect(remote.listingHostId).toBe("a");
    expect(toasts.error).not.toHaveBeenCalled();

    // Connected already: a second choice lists the root only.
    const again = await choose(view, "a");
    await backend.answer("ftp_list", "a", []);
    expect(await again.outcome).toBe(true);
    expect(backend.sent("ftp_connect")).toHaveLength(1);
  });

  it("a second click while connecting joins the connect; only the newest choice lists and reports", async () => {
    const view = await mount();
    const first = await choose(view, "a");
    const second = await choose(view, "a");
    expect(backend.sent("ftp_connect")).toHaveLength(1);
    await backend.answer("ftp_connect", "a");
    expect(await first.outcome).toBe(false);
    expect(backend.sent("ftp_list")).toHaveLength(1);
    await backend.answer("ftp_list", "a", [row("x")]);
    expect(await second.outcome).toBe(true);
  });

  it.each([
    ["a failed connect", "ftp_connect", "FTP login failed: 530 Login incorrect."],
    ["a failed first listing", "ftp_list", "Not connected"],
  ])("%s of the current choice: status error, one toast, the panel empty, a later choice connects anew", async (_n, cmd, text) => {
    const view = await mount();
    const chosen = await choose(view, "a");
    if (cmd === "ftp_list") await backend.answer("ftp_connect", "a");
    await backend.answer(cmd, "a", text, true);
    expect(await chosen.outcome).toBe(false);
    const { connections, remote, session } = view.result.current;
    expect(connections.statuses.a).toBe("error");
    expect(session.activeHostingId).toBe("a");
    expect([remote.files, remote.listingHostId, remote.path]).toEqual([[], null, "/"]);
    expect(toasts.error).toHaveBeenCalledTimes(1);
    expect(toasts.error).toHaveBeenCalledWith("Connection failed", { description: text });
    await choose(view, "a");
    expect(backend.sent("ftp_connect")).toHaveLength(cmd === "ftp_list" ? 2 : 2);
  });

  it("a declined host key is a connect failure shown as the interface's own error", async () => {
    const view = await mount();
    const chosen = await choose(view, "b");
    // The fake shell's confirmation box answers "no".
    await backend.answer("sftp_connect", "b", `QUARN_SSH_UNKNOWN SHA256:${"Q".repeat(43)}`, true);
    expect(await chosen.outcome).toBe(false);
    expect(backend.sent("sftp_connect")).toHaveLength(1);
    expect(toasts.error).toHaveBeenCalledWith("Connection failed", { description: "Error: SSH host trust was declined." });
  });
});

describe("an outcome overtaken while the connect of A is in flight is dropped", { timeout: 30000 }, () => {
  const closeA = async () => {
    await backend.answer("ftp_disconnect", "a");
    if (backend.sent("hosting_delete").length) await backend.answer("hosting_delete", "a");
  };
  it.each([
    ["choosing B", async (v: View) => void (await choose(v, "b")), async () => undefined, "b"],
    ["disconnecting", async (v: View) => void (await start(() => v.result.current.session.disconnect())), closeA, null],
    ["saving A", async (v: View) => void (await start(() => v.result.current.session.save({ ...A, name: "A2" }))), closeA, "a"],
    ["removing A", async (v: View) => void (await start(() => v.result.current.session.remove("a"))), closeA, null],
  ])("by %s: A's connect may finish, but A's root is never listed and nothing is reported", async (_n, overtake, finish, active) => {
    const view = await mount();
    const first = await choose(view, "a");
    await overtake(view);
    if (backend.sent("hosting_save").length) await backend.answer("hosting_save", undefined);
    await backend.answer("ftp_connect", "a", "FTP connect failed: refused", true);
    expect(await first.outcome).toBe(false);
    await finish();
    expect(backend.sent("ftp_list", "a")).toEqual([]);
    expect(toasts.error).not.toHaveBeenCalled();
    expect(view.result.current.session.activeHostingId).toBe(active);
  });

  it("A's connect that succeeds after B was chosen leaves A connected and B's listing on screen", async () => {
    const view = await mount();
    const first = await choose(view, "a");
    const second = await choose(view, "b");
    await backend.answer("sftp_connect", "b");
    await backend.answer("sftp_list", "b", [row("b.txt")]);
    await backend.answer("ftp_connect", "a");
    expect([await first.outcome, await second.outcome]).toEqual([false, true]);
    const { connections, remote } = view.result.current;
    expect(connections.statuses).toEqual({ a: "connected", b: "connected" });
    expect([remote.listingHostId, remote.files]).toEqual(["b", [row("b.txt")]]);
  });

  it("a listing that arrives after a newer one, or after a reset, is ignored", async () => {
    const view = await mount();
    await connectA(view);
    const first = await start(() => view.result.current.remote.navigate(A, "/one"));
    const second = await start(() => view.result.current.remote.navigate(A, "/two"));
    await backend.answer("ftp_list", "a", [row("two")], false, true);
    // The older answer comes last, and fails: no toast, no change.
    await backend.answer("ftp_list", "a", "550 gone", true);
    await expect(first.outcome).resolves.toEqual([]);
    await expect(second.outcome).resolves.toEqual([row("two")]);
    expect([view.result.current.remote.path, view.result.current.remote.files]).toEqual(["/two", [row("two")]]);

    const third = await start(() => view.result.current.remote.navigate(A, "/three"));
    act(() => view.result.current.remote.reset("a"));
    await backend.answer("ftp_list", "a", [row("late")]);
    await expect(third.outcome).resolves.toEqual([]);
    expect([view.result.current.remote.path, view.result.current.remote.files]).toEqual(["/", []]);
  });
});

describe("closing sessions", { timeout: 30000 }, () => {
  it("a disconnect during a connect is sent after the connect settled, once, and ends disconnected", async () => {
    const view = await mount();
    const chosen = await choose(view, "a");
    const one = await start(() => view.result.current.session.disconnect());
    // Nothing active any more; a removal of the same hosting joins the same disconnect.
    const two = await start(() => view.result.current.session.remove("a"));
    expect(backend.sent("ftp_disconnect")).toEqual([]);
    await backend.answer("ftp_connect", "a");
    expect(backend.sent("ftp_disconnect")).toHaveLength(1);
    await backend.answer("ftp_disconnect", "a");
    await one.outcome;
    await backend.answer("hosting_delete", "a");
    await two.outcome;
    expect(await chosen.outcome).toBe(false);
    expect(backend.order()).toEqual(["ftp_connect:a", "ftp_disconnect:a", "hosting_delete:a"]);
    expect(view.result.current.connections.getStatus("a")).toBe("disconnected");
    expect(view.result.current.hostings.hostings.map((h) => h.id)).toEqual(["b"]);
  });

  it("saving a connected profile under another protocol closes the session it was connected with", async () => {
    const view = await mount();
    await connectA(view);
    const saved = await start(() => view.result.current.session.save({ ...A, protocol: "sftp", port: 22, password: "typed" }));
    expect(backend.sent("hosting_save")[0]?.args.config).toMatchObject({ id: "a", protocol: "sftp", password: "typed" });
    await backend.answer("hosting_save", undefined);
    expect(backend.sent("sftp_disconnect")).toEqual([]);
    await backend.answer("ftp_disconnect", "a");
    await saved.outcome;
    const { hostings, session, remote, connections } = view.result.current;
    expect(hostings.hostings.find((h) => h.id === "a")).toMatchObject({ protocol: "sftp", password: "" });
    expect(session.activeHostingId).toBe("a");
    expect([remote.files, remote.listingHostId]).toEqual([[], null]);
    expect(connections.statuses.a).toBe("disconnected");
    // Saving does not connect.
    expect(backend.sent("sftp_connect")).toEqual([]);
  });

  it("a failed disconnect keeps the hosting and passes the failure on", async () => {
    const view = await mount();
    await connectA(view);
    const removed = await start(() => view.result.current.session.remove("a"));
    await backend.answer("ftp_disconnect", "a", "poisoned lock: another task failed inside", true);
    await expect(removed.outcome).rejects.toBe("poisoned lock: another task failed inside");
    expect(backend.sent("hosting_delete")).toEqual([]);
    expect(view.result.current.hostings.hostings.map((h) => h.id)).toEqual(["a", "b"]);
    expect(view.result.current.connections.getStatus("a")).toBe("disconnected");
  });

  it("the toolbar's disconnect reports its failure and still ends disconnected", async () => {
    const view = await mount();
    await connectA(view);
    const closed = await start(() => view.result.current.session.disconnect());
    expect(view.result.current.session.activeHost).toBeNull();
    await backend.answer("ftp_disconnect", "a", "FTP QUIT failed: timeout", true);
    await closed.outcome;
    expect(toasts.error).toHaveBeenCalledWith("Connection failed", { description: "FTP QUIT failed: timeout" });
    expect(view.result.current.connections.statuses.a).toBe("disconnected");
  });
});

describe("a listing that fails", { timeout: 30000 }, () => {
  it("keeps the folder shown and its rows; a lost connection marks the hosting until Reconnect lists that folder again", async () => {
    const view = await mount();
    await connectA(view);
    const docs = await start(() => view.result.current.remote.navigate(A, "/docs"));
    await backend.answer("ftp_list", "a", [row("plan.txt")]);
    await docs.outcome;
    const onFailure = vi.fn();
    const onConnectionLost = vi.fn((hosting: HostingConfig, text: string) =>
      view.result.current.connections.markError(hosting.id, text, true),
    );
    const source = () =>
      remoteSource({ model: view.result.current.remote, host: A, status: "connected", onFailure, onConnectionLost });
    const shown = () => [view.result.current.remote.path, view.result.current.remote.files, view.result.current.remote.listingHostId];

    // A folder the server refuses: the one shown before stays, the hosting stays connected.
    act(() => source().navigate("/secret"));
    await backend.answer("ftp_list", "a", "FTP list failed: Invalid response: [550] Permission denied", true);
    expect(shown()).toEqual(["/docs", [row("plan.txt")], "a"]);
    expect(onFailure).toHaveBeenCalledTimes(1);
    expect(view.result.current.connections.statuses.a).toBe("connected");

    // The server went away: the rows stay, and the hosting says why until it connects again.
    const lost = "FTP list failed: Connection error: Transport endpoint is not connected (os error 107)";
    act(() => void source().refresh());
    await backend.answer("ftp_list", "a", lost, true);
    expect(shown()).toEqual(["/docs", [row("plan.txt")], "a"]);
    expect(onConnectionLost).toHaveBeenCalledWith(A, lost);
    const { connections } = view.result.current;
    expect([connections.statuses.a, connections.failures.a, connections.lost.a]).toEqual(["error", lost, true]);

    const again = await start(() => view.result.current.session.selectHosting("a", "/docs"));
    await backend.answer("ftp_connect", "a");
    expect(backend.sent("ftp_list", "a").at(-1)?.args).toEqual({ hostingId: "a", path: "/docs" });
    await backend.answer("ftp_list", "a", [row("plan.txt"), row("new.txt")]);
    expect(await again.outcome).toBe(true);
    expect(shown()).toEqual(["/docs", [row("plan.txt"), row("new.txt")], "a"]);
    expect([view.result.current.connections.statuses.a, view.result.current.connections.lost.a]).toEqual(["connected", undefined]);
  });
});
