/** An event pushed by the back end, as a listener receives it. */
export interface ShellEvent<T> {
  /** The event's name, such as "transfer-progress". */
  event: string;
  /** The event's JSON payload. */
  payload: T;
}

/** Ends a subscription; calling it again does nothing. */
export type UnlistenFn = () => void;

/** Options of the native confirmation box. */
export interface ConfirmOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

/** A named group of file extensions (without dots) for the picker. */
export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** Options of the native file and folder picker. */
export interface OpenDialogOptions {
  title?: string;
  /** Pick a folder instead of a file. */
  directory?: boolean;
  /** Allow several choices; the answer is then a list. */
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** What the picker answers: a path, a list of paths (multiple), or null when cancelled. */
export type OpenDialogResult = string | string[] | null;

/** One entry of a context menu as the host shows it (ids already built by the back end). */
export type PageMenuItem =
  | { kind: "action"; id: string; label: string; shortcut: string | null; enabled: boolean }
  | { kind: "separator" }
  | { kind: "submenu"; label: string; items: PageMenuItem[] };

export interface PageMenu {
  /** The menu id the interface chose. */
  id: string;
  items: PageMenuItem[];
}

/** The payload of `quarn-context-menu-action`. */
export interface ContextMenuActionPayload {
  id: string;
  action: string;
}

/**
 * A question that a native shell would put to the user itself; in the loopback
 * host (a browser) the page answers it with its own dialog or menu.
 */
export type PageRequest =
  | { kind: "confirm"; message: string; options: ConfirmOptions; resolve: (ok: boolean) => void }
  | { kind: "open"; options: OpenDialogOptions; resolve: (result: OpenDialogResult) => void }
  | {
      kind: "contextMenu";
      menu: PageMenu;
      x: number;
      y: number;
      /** The chosen action entry's id, or null when the menu was dismissed. */
      choose: (itemId: string | null) => void;
    };

/** What each host provides to the adapter. */
export interface ShellTransport {
  readonly insideShell: boolean;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent<unknown>) => void): Promise<UnlistenFn>;
  confirm(message: string, options: ConfirmOptions): Promise<boolean>;
  open(options: OpenDialogOptions): Promise<OpenDialogResult>;
  startDragging(): Promise<void>;
  appVersion(): Promise<string>;
  appName(): Promise<string>;
}
