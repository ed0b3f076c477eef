import { afterEach, describe, expect, it, vi } from "vitest";

import { confirmDialog, invoke, listen, openDialog, setPageRequestHandler, setShellTransportForTests } from "./index";
import { loopbackTransport, PAGE_CONTEXT_MENU_EVENT, takeToken } from "./loopback";
import { contextMenuActionFromItemId } from "./menu";
import { type NativeShellBridge, nativeTransport } from "./native";
import type { PageRequest, ShellEvent } from "./types";

class FakeEventSource {
  static last: FakeEventSource | null = null;
  /** The ready state new streams start in (1: open). */
  static startState = 1;
  listeners = new Map<string, ((e: MessageEvent<string>) => void)[]>();
  readyState = FakeEventSource.startState;
  constructor(public url: string) {
    FakeEventSource.last = this;
  }
  addEventListener(name: string, fn: (e: MessageEvent<string>) => void) {
    this.listeners.set(name, [...(this.listeners.get(name) ?? []), fn]);
  }
  removeEventListener(name: string, fn: (e: MessageEvent<string>) => void) {
    this.listeners.set(name, (this.listeners.get(name) ?? []).filter((f) => f !== fn));
  }
  emit(name: string, data: unknown) {
    for (const fn of this.listeners.get(name) ?? []) fn({ data: JSON.stringify(data) } as MessageEvent<string>);
  }
  close() {
    this.readyState = 2;
  }
}

function loopback(fetchImpl: typeof fetch = vi.fn()) {
  const transport = loopbackTransport({
    location: { search: "?token=abc123&x=1" },
    sessionStorage: undefined,
    fetch: fetchImpl,
    EventSource: FakeEventSource as unknown as new (url: string) => EventSource,
    appVersion: "1.0.7",
    appName: "Quarn",
  });
  setShellTransportForTests(transport);
  return { transport };
}

function jsonResponse(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });
}

afterEach(() => {
  setShellTransportForTests(null);
  setPageRequestHandler(null);
});

describe("contextMenuActionFromItemId", () => {
  it.each([
    ["quarn-context-menu:m1:copy", { id: "m1", action: "copy" }],
    ["quarn-context-menu:m1:sort:name", { id: "m1", action: "sort:name" }],
    ["quarn-context-menu:a:b:c", { id: "a", action: "b:c" }],
    ["quarn-context-menu::x", { id: "", action: "x" }],
    ["quarn-context-menu:no-colon", null],
    ["quarn-context-menu", null],
    ["other:m1:copy", null],
  ])("%s", (itemId, expected) => {
    expect(contextMenuActionFromItemId(itemId)).toEqual(expected);
  });
});

describe("loopback transport", () => {
  it("sends commands with the token and rejects with the error text", async () => {
    const fetchImpl = vi
      .fn()
      .mockResolvedValueOnce(jsonResponse({ ok: true, value: "/home/me" }))
      .mockResolvedValueOnce(jsonResponse({ ok: false, error: "Not connected" }))
      .mockResolvedValueOnce(new Response("Forbidden\n", { status: 403 }));
    loopback(fetchImpl as unknown as typeof fetch);
    await expect(invoke("fs_get_home")).resolves.toBe("/home/me");
    const [url, init] = fetchImpl.mock.calls[0] as [string, RequestInit];
    expect(url).toBe("/ipc/invoke");
    expect((init.headers as Record<string, string>)["x-quarn-ipc-token"]).toBe("abc123");
    expect(JSON.parse(String(init.body))).toEqual({ cmd: "fs_get_home", args: {} });
    await expect(invoke("ftp_list", { hostingId: "h" })).rejects.toBe("Not connected");
    await expect(invoke("x")).rejects.toBe("The loopback host answered 403 without a result.");
  });

  it("keeps the token for reloads of the same tab", () => {
    const store = new Map<string, string>();
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) };
    expect(takeToken({ location: { search: "?token=t1" }, sessionStorage: storage })).toBe("t1");
    expect(takeToken({ location: { search: "" }, sessionStorage: storage })).toBe("t1");
  });

  it("delivers events to every listener and unlisten is safe to call twice", async () => {
    loopback();
    const a: unknown[] = [];
    const b: unknown[] = [];
    const stopA = await listen("transfer-progress", (e: ShellEvent<unknown>) => a.push(e.payload));
    await listen("transfer-progress", (e: ShellEvent<unknown>) => b.push(e.payload));
    const source = FakeEventSource.last;
    expect(source?.url).toBe("/ipc/events?token=abc123");
    source?.emit("transfer-progress", { n: 1 });
    stopA();
    stopA();
    source?.emit("transfer-progress", { n: 2 });
    expect(a).toEqual([{ n: 1 }]);
    expect(b).toEqual([{ n: 1 }, { n: 2 }]);
  });

  it("answers a subscription once the event stream is connected, so no later event is lost", async () => {
    FakeEventSource.startState = 0;
    try {
      loopback();
      let answered = false;
      const subscribed = listen("delete-progress", () => undefined).then(() => (answered = true));
      await new Promise((resolve) => setTimeout(resolve, 10));
      expect(answered).toBe(false);
      FakeEventSource.last?.emit("open", null);
      await subscribed;
      expect(answered).toBe(true);
      // A stream that cannot connect does not hold subscriptions up (it retries by itself).
      loopback();
      const second = listen("transfer-progress", () => undefined);
      FakeEventSource.last?.emit("error", null);
      await expect(second).resolves.toBeTypeOf("function");
    } finally {
      FakeEventSource.startState = 1;
    }
  });

  it("opens a new stream when the browser gives one up, and keeps every listener", async () => {
    vi.useFakeTimers();
    try {
      loopback();
      const seen: unknown[] = [];
      await listen("transfer-progress", (e: ShellEvent<unknown>) => seen.push(e.payload));
      const first = FakeEventSource.last;
      // A dropped stream the browser reconnects by itself is left alone.
      if (first) first.readyState = 0;
      first?.emit("error", null);
      await vi.advanceTimersByTimeAsync(60000);
      expect(FakeEventSource.last).toBe(first);
      // A refused reconnection ends it for good: a new stream follows.
      if (first) first.readyState = 2;
      first?.emit("error", null);
      await vi.advanceTimersByTimeAsync(999);
      expect(FakeEventSource.last).toBe(first);
      await vi.advanceTimersByTimeAsync(1);
      const second = FakeEventSource.last;
      expect(second).not.toBe(first);
      expect(second?.url).toBe("/ipc/events?token=abc123");
      second?.emit("transfer-progress", { n: 1 });
      expect(seen).toEqual([{ n: 1 }]);
      // Refused again: the pause doubles.
      if (second) second.readyState = 2;
      second?.emit("error", null);
      await vi.advanceTimersByTimeAsync(1999);
      expect(FakeEventSource.last).toBe(second);
      await vi.advanceTimersByTimeAsync(1);
      expect(FakeEventSource.last).not.toBe(second);
    } finally {
      vi.useRealTimers();
    }
  });

  it("turns a context menu into a page request whose choice reaches the page as quarn-context-menu-action", async () => {
    loopback();
    const requests: PageRequest[] = [];
    setPageRequestHandler((r) => requests.push(r));
    const actions: unknown[] = [];
    await listen("quarn-context-menu-action", (e) => actions.push(e.payload));
    const menu = {
      id: "m",
      items: [{ kind: "action", id: "quarn-context-menu:m:open:with", label: "Open", shortcut: "Ctrl+O", enabled: true }],
    };
    FakeEventSource.last?.emit(PAGE_CONTEXT_MENU_EVENT, { menu, x: 10, y: 20 });
    expect(requests).toHaveLength(1);
    const request = requests[0];
    if (request?.kind !== "contextMenu") throw new Error("expected a context menu");
    expect(request.menu).toEqual(menu);
    expect([request.x, request.y]).toEqual([10, 20]);
    request.choose("quarn-context-menu:m:open:with");
    request.choose(null);
    expect(actions).toEqual([{ id: "m", action: "open:with" }]);
  });

  it("answers confirmation boxes and pickers through page requests, also when asked before a handler exists", async () => {
    loopback();
    const asked = confirmDialog("Trust this host?", { title: "SFTP", kind: "warning" });
    const picked = openDialog({ directory: true });
    const requests: PageRequest[] = [];
    setPageRequestHandler((r) => requests.push(r));
    expect(requests.map((r) => r.kind)).toEqual(["confirm", "open"]);
    const [confirm, open] = requests;
    if (confirm?.kind !== "confirm" || open?.kind !== "open") throw new Error("unexpected requests");
    expect(confirm.message).toBe("Trust this host?");
    expect(confirm.options).toEqual({ title: "SFTP", kind: "warning" });
    confirm.resolve(true);
    open.resolve(null);
    await expect(asked).resolves.toBe(true);
    await expect(picked).resolves.toBeNull();
  });
});

describe("native transport", () => {
  function fakeBridge() {
    const handlers = new Map<number, (e: ShellEvent<unknown>) => void>();
    let next = 1;
    const bridge: NativeShellBridge & { deliver(event: string, payload: unknown): void } = {
      invoke: vi.fn(async (cmd: string) => (cmd === "bad" ? Promise.reject("Command bad not found") : "value")),
      plugin: vi.fn(async (cmd: string) => (cmd === "plugin:dialog|confirm" ? true : null)),
      listen: vi.fn(async (_event: string, handler: (e: ShellEvent<unknown>) => void) => {
        handlers.set(next, handler);
        return next++;
      }),
      unlisten: vi.fn(async (_event: string, id: number) => void handlers.delete(id)),
      deliver: (event, payload) => handlers.forEach((h) => h({ event, payload })),
    };
    setShellTransportForTests(nativeTransport(bridge));
    return bridge;
  }

  it("calls the bridge and its allowed facilities", async () => {
    const bridge = fakeBridge();
    await expect(invoke("fs_get_home")).resolves.toBe("value");
    await expect(invoke("bad")).rejects.toBe("Command bad not found");
    await expect(confirmDialog("Sure?", { okLabel: "Yes" })).resolves.toBe(true);
    expect(bridge.plugin).toHaveBeenCalledWith("plugin:dialog|confirm", { message: "Sure?", okLabel: "Yes" });
    await openDialog({ title: "Key", filters: [{ name: "Keys", extensions: ["pem"] }] });
    expect(bridge.plugin).toHaveBeenCalledWith("plugin:dialog|open", {
      options: { title: "Key", filters: [{ name: "Keys", extensions: ["pem"] }] },
    });
  });

  it("unlistens once even when called twice", async () => {
    const bridge = fakeBridge();
    const seen: unknown[] = [];
    const stop = await listen("delete-progress", (e) => seen.push(e.payload));
    bridge.deliver("delete-progress", 1);
    stop();
    stop();
    bridge.deliver("delete-progress", 2);
    expect(seen).toEqual([1]);
    expect(bridge.unlisten).toHaveBeenCalledTimes(1);
  });
});
