import { contextMenuActionFromItemId } from "./menu";
import { postPageRequest } from "./requests";
import type { PageMenu, ShellEvent, ShellTransport, UnlistenFn } from "./types";

/** The loopback host's event that asks the page to show a context menu. */
export const PAGE_CONTEXT_MENU_EVENT = "quarn-shell-context-menu";
const CONTEXT_MENU_ACTION_EVENT = "quarn-context-menu-action";
const TOKEN_KEY = "quarn-ipc-token";
/** EventSource.CLOSED: the browser will not reconnect this stream. */
const CLOSED = 2;
const RETRY_FIRST_MS = 1000;
const RETRY_LAST_MS = 30000;

type Handler = (event: ShellEvent<unknown>) => void;

export interface LoopbackEnvironment {
  location: Pick<Location, "search">;
  sessionStorage?: Pick<Storage, "getItem" | "setItem"> | undefined;
  fetch: typeof fetch;
  EventSource: new (url: string) => EventSource;
  appVersion: string;
  appName: string;
}

/**
 * Reads the channel token from "?token=" or from this tab's storage. The token
 * goes to the host only in the page's own requests (the command header, the
 * event stream's address, the addresses of the page's files), never in a
 * cookie, which the browser would also send to other servers on this machine.
 * The address keeps it: the host gives the page to a reload only with it.
 */
export function takeToken(env: Pick<LoopbackEnvironment, "location" | "sessionStorage">): string {
  const fromQuery = new URLSearchParams(env.location.search).get("token");
  if (fromQuery) {
    try {
      env.sessionStorage?.setItem(TOKEN_KEY, fromQuery);
    } catch {
      // The address still has it.
    }
    return fromQuery;
  }
  try {
    return env.sessionStorage?.getItem(TOKEN_KEY) ?? "";
  } catch {
    return "";
  }
}

/** Settles when the event stream is open, has failed, or after five seconds. */
function whenConnected(source: EventSource): Promise<void> {
  if (source.readyState === 1) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      source.removeEventListener("open", done);
      source.removeEventListener("error", done);
      resolve();
    };
    const timer = setTimeout(done, 5000);
    source.addEventListener("open", done);
    source.addEventListener("error", done);
  });
}

/**
 * The transport in a browser page served by `quarn --serve`: commands over
 * POST /ipc/invoke, events over one server-sent event stream, and the native
 * boxes, pickers and menus as page-level requests.
 */
export function loopbackTransport(env: LoopbackEnvironment): ShellTransport {
  const token = takeToken(env);
  const handlers = new Map<string, Set<Handler>>();
  let source: EventSource | null = null;
  // Settles once the stream is connected (or has failed and retries on its
  // own): a subscription counts from then on, so no event sent after
  // `listen` answered is lost.
  let connected: Promise<void> = Promise.resolve();

  const deliver = (event: string, payload: unknown) => {
    for (const handler of [...(handlers.get(event) ?? [])]) handler({ event, payload });
  };

  // Events of the stream that reach this page's listeners (the menu events
  // are the page's own).
  const forward = (stream: EventSource, event: string) => {
    if (event === CONTEXT_MENU_ACTION_EVENT || event === PAGE_CONTEXT_MENU_EVENT) return;
    stream.addEventListener(event, (e) => {
      const data = (e as MessageEvent<string>).data;
      deliver(event, data === undefined ? null : JSON.parse(data));
    });
  };

  // The browser reconnects a dropped stream by itself (the host drops a
  // client that falls too far behind), but gives up for good when an attempt
  // is refused, as by a host at its connection limit: then a new stream is
  // opened after a pause that grows up to half a minute.
  let retryDelay = RETRY_FIRST_MS;
  const connect = () => {
    const stream = new env.EventSource(`/ipc/events?token=${encodeURIComponent(token)}`);
    source = stream;
    stream.addEventListener(PAGE_CONTEXT_MENU_EVENT, (e) => showContextMenu((e as MessageEvent<string>).data));
    stream.addEventListener("open", () => {
      retryDelay = RETRY_FIRST_MS;
    });
    stream.addEventListener("error", () => {
      if (stream.readyState !== CLOSED || source !== stream) return;
      stream.close();
      setTimeout(() => {
        if (source === stream) connect();
      }, retryDelay);
      retryDelay = Math.min(retryDelay * 2, RETRY_LAST_MS);
    });
    for (const event of handlers.keys()) forward(stream, event);
    connected = whenConnected(stream);
  };

  const ensureSource = (event: string) => {
    if (!source) connect();
    if (!handlers.has(event)) {
      handlers.set(event, new Set());
      if (source) forward(source, event);
    }
  };

  // Context-menu clicks are answered in the page, as the native menu-event
  // listener would answer them.
  const showContextMenu = (data: string) => {
    const request = JSON.parse(data) as { menu: PageMenu; x: number; y: number };
    postPageRequest({
      kind: "contextMenu",
      menu: request.menu,
      x: request.x,
      y: request.y,
      choose: (itemId) => {
        const payload = itemId === null ? null : contextMenuActionFromItemId(itemId);
        if (payload) deliver(CONTEXT_MENU_ACTION_EVENT, payload);
      },
    });
  };

  return {
    insideShell: false,
    async invoke(cmd, args) {
      const response = await env.fetch("/ipc/invoke", {
        method: "POST",
        headers: { "content-type": "application/json", "x-quarn-ipc-token": token },
        body: JSON.stringify({ cmd, args }),
      });
      let reply: { ok?: boolean; value?: unknown; error?: unknown };
      try {
        reply = (await response.json()) as typeof reply;
      } catch {
        throw `The loopback host answered ${response.status} without a result.`;
      }
      if (reply.ok) return reply.value ?? null;
      throw typeof reply.error === "string" ? reply.error : `The loopback host answered ${response.status}.`;
    },
    async listen(event, handler): Promise<UnlistenFn> {
      ensureSource(event);
      const set = handlers.get(event);
      // A handler registered twice is two subscriptions.
      const wrapped: Handler = (e) => handler(e);
      set?.add(wrapped);
      await connected;
      return () => {
        set?.delete(wrapped);
      };
    },
    confirm(message, options) {
      return new Promise((resolve) => postPageRequest({ kind: "confirm", message, options, resolve }));
    },
    open(options) {
      return new Promise((resolve) => postPageRequest({ kind: "open", options, resolve }));
    },
    async startDragging() {
      // A browser tab has no window of its own to move.
    },
    appVersion: async () => env.appVersion,
    appName: async () => env.appName,
  };
}
