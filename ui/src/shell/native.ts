import type { ShellEvent, ShellTransport, UnlistenFn } from "./types";

/**
 * The object the desktop window injects before the page's scripts run. Calls
 * resolve with the command's JSON result or reject with its error text.
 */
export interface NativeShellBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** A shell facility such as "plugin:dialog|confirm"; refused unless allowed. */
  plugin(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent<unknown>) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
}

declare global {
  interface Window {
    __QUARN_SHELL__?: NativeShellBridge;
  }
}

export function nativeBridge(): NativeShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__QUARN_SHELL__;
}

/** The transport inside the desktop window: everything is the shell's own. */
export function nativeTransport(bridge: NativeShellBridge): ShellTransport {
  return {
    insideShell: true,
    invoke: (cmd, args) => bridge.invoke(cmd, args),
    async listen(event, handler): Promise<UnlistenFn> {
      const id = await bridge.listen(event, handler);
      return () => {
        void bridge.unlisten(event, id).catch(() => undefined);
      };
    },
    async confirm(message, options) {
      return (await bridge.plugin("plugin:dialog|confirm", { message, ...options })) === true;
    },
    async open(options) {
      return (await bridge.plugin("plugin:dialog|open", { options })) as string | string[] | null;
    },
    async startDragging() {
      await bridge.plugin("plugin:window|start_dragging", {});
    },
    async appVersion() {
      return String(await bridge.plugin("plugin:app|version", {}));
    },
    async appName() {
      return String(await bridge.plugin("plugin:app|name", {}));
    },
  };
}
