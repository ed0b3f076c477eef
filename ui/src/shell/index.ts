/**
 * The shell adapter: the one way the page reaches the back end and the
 * desktop shell. The same functions work in the desktop window (GTK +
 * WebKitGTK, through the channel the window injects) and in a browser page
 * served by `quarn --serve` (HTTP + server-sent events), so no other module
 * needs to know which host it runs in.
 *
 * - `invoke(cmd, args)`: runs a back-end command; resolves with its JSON
 *   result, rejects with its error text (a string).
 * - `listen(event, handler)`: subscribes to a back-end event; resolves with an
 *   unlisten function that may be called any number of times.
 * - `confirmDialog`, `openDialog`: the native confirmation box and file or
 *   folder picker (page-level requests in the loopback host, answered by the
 *   handler given to `setPageRequestHandler`).
 * - `isInsideShell()`: true inside the desktop window.
 * - `startWindowDrag()`: starts moving the window (the title bar's drag region).
 * - `getAppVersion()`, `getAppName()`: "1.0.7", "Quarn".
 */
import { loopbackTransport } from "./loopback";
import { nativeBridge, nativeTransport } from "./native";
import type {
  ConfirmOptions,
  OpenDialogOptions,
  OpenDialogResult,
  ShellEvent,
  ShellTransport,
  UnlistenFn,
} from "./types";

export type {
  ConfirmOptions,
  ContextMenuActionPayload,
  DialogFilter,
  OpenDialogOptions,
  OpenDialogResult,
  PageMenu,
  PageMenuItem,
  PageRequest,
  ShellEvent,
  UnlistenFn,
} from "./types";
export { setPageRequestHandler } from "./requests";
export { contextMenuActionFromItemId } from "./menu";

declare const __APP_VERSION__: string;

let transport: ShellTransport | null = null;

function current(): ShellTransport {
  if (!transport) {
    const bridge = nativeBridge();
    transport = bridge
      ? nativeTransport(bridge)
      : loopbackTransport({
          location: window.location,
          sessionStorage: safeSessionStorage(),
          fetch: window.fetch.bind(window),
          EventSource: window.EventSource,
          appVersion: typeof __APP_VERSION__ === "string" ? __APP_VERSION__ : "0.0.0",
          appName: "Quarn",
        });
  }
  return transport;
}

function safeSessionStorage(): Storage | undefined {
  try {
    return window.sessionStorage;
  } catch {
    return undefined;
  }
}

/** For tests: use this transport from now on (null: choose again). */
export function setShellTransportForTests(next: ShellTransport | null): void {
  transport = next;
}

/** True when the page runs inside the desktop window. */
export function isInsideShell(): boolean {
  return nativeBridge() !== undefined;
}

/** Runs a back-end command; rejects with the command's error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return current().invoke(cmd, args) as Promise<T>;
}

/** Subscribes to a back-end event; the answer ends the subscription (safe to call twice). */
export async function listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const unlisten = await current().listen(event, handler as (event: ShellEvent<unknown>) => void);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    unlisten();
  };
}

/** The native confirmation box: true for OK, false otherwise. */
export function confirmDialog(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  return current().confirm(message, options);
}

/** The native file or folder picker: the chosen path(s), or null when cancelled. */
export function openDialog(options: OpenDialogOptions = {}): Promise<OpenDialogResult> {
  return current().open(options);
}

/** Starts moving the window with the pointer (call on a primary-button press). */
export function startWindowDrag(): Promise<void> {
  return current().startDragging();
}

export function getAppVersion(): Promise<string> {
  return current().appVersion();
}

export function getAppName(): Promise<string> {
  return current().appName();
}
