/**
 * The context menu's content: the labels and shortcut texts of the window's
 * action ids, the user's menu settings (with the
 * reading of older stored forms), and the builder that turns a right click
 * into the tree of entries the native menu shows.
 */
import type { FileItem, NativeContextMenuItem } from "@/api";
import { ACTION_IDS, type ActionId } from "@/app/actions";
import { type LanguageCode, panelMenuLabels, type PanelMenuLabels } from "@/i18n";

/** A label: a message key, or an entry of the side dictionary of panel and menu labels. */
type LabelSource = { key: string } | { side: keyof PanelMenuLabels };

const key = (k: string): LabelSource => ({ key: k });
const side = (s: keyof PanelMenuLabels): LabelSource => ({ side: s });

const DEFAULT_LABELS: Record<ActionId, LabelSource> = {
  preview: key("functionKeys.view"),
  editText: key("functionKeys.edit"),
  openFolder: side("openFolder"),
  copyAcross: side("copyAcross"),
  moveAcross: side("moveAcross"),
  copyPath: key("contextMenu.copyPath"),
  copyName: key("contextMenu.copyName"),
  copyBaseName: key("contextMenu.copyBaseName"),
  copyFiles: key("contextMenu.copyFiles"),
  pasteFiles: key("contextMenu.pasteFiles"),
  openInFinder: side("reveal"),
  openInVSCode: key("contextMenu.openInVsCode"),
  openNatively: key("contextMenu.openNatively"),
  openWith: side("chooseApp"),
  openAsArchive: key("contextMenu.openAsArchive"),
  openArchive: key("contextMenu.openArchive"),
  createArchive: key("contextMenu.createArchive"),
  extractHere: key("contextMenu.extractHere"),
  extractTo: key("contextMenu.extractTo"),
  copyTo: key("contextMenu.copyTo"),
  moveTo: key("contextMenu.moveTo"),
  chmod: key("contextMenu.chmod"),
  changeDate: key("contextMenu.changeDate"),
  calculateChecksum: key("contextMenu.calculateChecksum"),
  batchRename: key("contextMenu.batchRename"),
  newFile: key("contextMenu.newFile"),
  newFolder: key("contextMenu.newFolder"),
  splitFile: key("contextMenu.splitFile"),
  combineFiles: key("contextMenu.combineFiles"),
  selectAll: key("contextMenu.selectAll"),
  deselectAll: key("contextMenu.deselectAll"),
  invertSelection: key("contextMenu.invertSelection"),
  selectByExtension: key("contextMenu.selectByExtension"),
  selectByPattern: key("contextMenu.selectByPattern"),
  compareFolders: key("contextMenu.compareFolders"),
  aiExplainFile: key("contextMenu.aiExplainFile"),
  codexExplainFile: side("codexContext"),
  properties: key("contextMenu.properties"),
  rename: key("contextMenu.rename"),
  delete: side("trash"),
  refresh: key("contextMenu.refresh"),
  search: key("toolbar.search"),
};

/** The shortcut text each entry shows (accelerator syntax; the native menu turns "Cmd" into the platform's key). */
export const ACTION_SHORTCUTS: Partial<Record<ActionId, string>> = {
  preview: "F3",
  editText: "F4",
  copyAcross: "F5",
  moveAcross: "F6",
  newFolder: "F7",
  delete: "F8",
  selectAll: "Cmd+A",
  refresh: "Cmd+R",
  search: "Alt+F7",
};

export type Translate = (key: string, values?: Record<string, string | number>) => string;

function labelOf(source: LabelSource, locale: LanguageCode, t: Translate): string {
  return "side" in source ? panelMenuLabels[locale][source.side] : t(source.key);
}

/** The default label of an action in a language: the menu's entry and the settings' check box. */
export function actionLabel(id: ActionId, locale: LanguageCode, t: Translate): string {
  return labelOf(DEFAULT_LABELS[id], locale, t);
}

/** The settings dialog's lists: title key and ids in order (every id but `openAsArchive`, which mirrors `openArchive`). */
export const CONTEXT_MENU_SETTINGS_GROUPS: ReadonlyArray<{ titleKey: string; ids: readonly ActionId[] }> = [
  { titleKey: "settings.contextMenuClipboard", ids: ["copyPath", "copyName", "copyBaseName", "copyFiles", "pasteFiles"] },
  {
    titleKey: "settings.contextMenuOpen",
    ids: ["openFolder", "preview", "editText", "openInFinder", "openInVSCode", "openNatively", "openWith"],
  },
  { titleKey: "settings.contextMenuArchive", ids: ["openArchive", "createArchive", "extractHere", "extractTo"] },
  {
    titleKey: "settings.contextMenuFileOps",
    ids: ["copyAcross", "moveAcross", "copyTo", "moveTo", "newFile", "newFolder", "rename", "delete", "refresh", "search"],
  },
  {
    titleKey: "settings.contextMenuSelection",
    ids: ["selectAll", "deselectAll", "invertSelection", "selectByExtension", "selectByPattern"],
  },
  { titleKey: "settings.contextMenuProps", ids: ["properties", "chmod", "changeDate", "calculateChecksum"] },
  {
    titleKey: "settings.contextMenuAdvanced",
    ids: ["batchRename", "splitFile", "combineFiles", "compareFolders", "aiExplainFile", "codexExplainFile"],
  },
];

// ---------------------------------------------------------------------------
// Settings

export const CONTEXT_MENU_SETTINGS_KEY = "quarn.contextMenuSettings.v1";

export interface ContextMenuSettings {
  /** Shortcut texts are sent with the entries. */
  showShortcuts: boolean;
  /** An entry is put into a menu only when its id is true here. */
  actions: Record<string, boolean>;
}

export function defaultContextMenuSettings(): ContextMenuSettings {
  const actions: Record<string, boolean> = {};
  for (const id of ACTION_IDS) actions[id] = true;
  return { showShortcuts: true, actions };
}

/** Single flags of older versions and the ids each one now sets. */
const OLDER_FLAGS: ReadonlyArray<[string, readonly ActionId[]]> = [
  ["showCopyPath", ["copyPath"]],
  ["showCopyName", ["copyName"]],
  ["showOpenInFinder", ["openInFinder"]],
  ["showOpenInVSCode", ["openInVSCode"]],
  ["showAiExplain", ["aiExplainFile"]],
  ["showCodexExplain", ["codexExplainFile"]],
  ["showArchives", ["openArchive", "openAsArchive", "createArchive"]],
  ["showProperties", ["properties"]],
  ["showRename", ["rename"]],
  ["showDelete", ["delete"]],
];

type StorageLike = Pick<Storage, "getItem" | "setItem">;

function defaultStorage(): StorageLike | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** Reads a stored settings text, turning the forms of older versions into today's; the defaults when it cannot. */
export function parseContextMenuSettings(text: string | null | undefined): ContextMenuSettings {
  const settings = defaultContextMenuSettings();
  if (typeof text !== "string") return settings;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return settings;
  }
  if (!isRecord(stored)) return settings;
  const { actions } = settings;
  const storedActions = isRecord(stored.actions) ? stored.actions : null;
  if (storedActions) for (const [id, on] of Object.entries(storedActions)) actions[id] = on === true;
  for (const [flag, ids] of OLDER_FLAGS) {
    if (!(flag in stored)) continue;
    for (const id of ids) actions[id] = Boolean(stored[flag]);
  }
  // An action map from before "openFolder" existed kept archives under either of two ids.
  if (storedActions && !("openFolder" in storedActions)) {
    actions.openArchive = actions.openArchive === true || actions.openAsArchive === true;
  }
  actions.openAsArchive = actions.openArchive === true;
  const shortcuts = stored.showShortcuts;
  settings.showShortcuts = shortcuts === undefined || shortcuts === null ? true : Boolean(shortcuts);
  return settings;
}

/** The stored menu settings; the defaults without storage or when what is stored cannot be read. Writes nothing. */
export function loadContextMenuSettings(storage: Pick<Storage, "getItem"> | undefined = defaultStorage()): ContextMenuSettings {
  try {
    return parseContextMenuSettings(storage?.getItem(CONTEXT_MENU_SETTINGS_KEY));
  } catch {
    return defaultContextMenuSettings();
  }
}

export function saveContextMenuSettings(settings: ContextMenuSettings, storage: StorageLike | undefined = defaultStorage()): void {
  try {
    storage?.setItem(
      CONTEXT_MENU_SETTINGS_KEY,
      JSON.stringify({ showShortcuts: settings.showShortcuts, actions: settings.actions }),
    );
  } catch {
    // Without storage the settings last until the page closes.
  }
}

/** Stores the defaults and answers them. */
export function resetContextMenuSettings(storage: StorageLike | undefined = defaultStorage()): ContextMenuSettings {
  const settings = defaultContextMenuSettings();
  saveContextMenuSettings(settings, storage);
  return settings;
}

// ---------------------------------------------------------------------------
// The menu tree

export type MenuLocation = "local" | "remote" | "archive";

export interface ContextMenuRequest {
  /** The clicked panel's location ("archive": a local panel showing the inside of an archive). */
  location: MenuLocation;
  /** The other panel's location. */
  destination: MenuLocation;
  /** The listing items the menu is for; none for a click on empty space. */
  files: readonly FileItem[];
  settings: ContextMenuSettings;
  locale: LanguageCode;
  t: Translate;
  /** The active hosting is connected and the clicked panel lists it. */
  connected: boolean;
  clipboardAvailable: boolean;
  /** The panel lists an item besides "..". */
  panelHasFiles: boolean;
  /** Exactly one item, a local archive file that can be opened. */
  isArchiveFile: boolean;
  canTransfer: boolean;
  /** The active hosting's protocol. */
  protocol: string | null;
  renameSupported: boolean;
}

interface EntryOptions {
  label?: string;
  enabled?: boolean;
  /** Add the number of files when there are two or more. */
  count?: boolean;
}

/** The entries of a menu for a right click, as top-level items; empty when settings leave nothing. */
export function buildContextMenu(request: ContextMenuRequest): NativeContextMenuItem[] {
  const { location, files, settings, locale, t } = request;
  const labels = panelMenuLabels[locale];
  const n = files.length;

  const entry = (id: ActionId, options: EntryOptions = {}): NativeContextMenuItem[] => {
    if (settings.actions[id] !== true) return [];
    let label = options.label ?? actionLabel(id, locale, t);
    if (options.count && n >= 2) label = `${label} (${n})`;
    const item: NativeContextMenuItem = { kind: "action", action: id, label, enabled: options.enabled ?? true };
    const shortcut = ACTION_SHORTCUTS[id];
    if (settings.showShortcuts && shortcut !== undefined) item.shortcut = shortcut;
    return [item];
  };
  const submenu = (title: string, items: NativeContextMenuItem[]): NativeContextMenuItem[] =>
    items.length === 0 ? [] : [{ kind: "submenu", label: title, items }];
  const when = (condition: boolean, items: () => NativeContextMenuItem[]) => (condition ? items() : []);

  const one = n === 1;
  const folder = one && files[0]?.isDirectory === true;
  const file = one && !folder;
  const local = location === "local";
  const writable = local || (location === "remote" && request.connected);

  if (n === 0) {
    return grouped([
      [
        ...when(local, () => entry("newFile")),
        ...when(writable, () => entry("newFolder")),
        ...when(local, () => entry("pasteFiles", { enabled: request.clipboardAvailable })),
      ],
      when(request.panelHasFiles, () =>
        submenu(t("toolbar.menuSelection"), [
          ...entry("selectAll"),
          ...entry("invertSelection"),
          ...entry("selectByExtension"),
          ...entry("selectByPattern"),
        ]),
      ),
      [...when(local, () => entry("search")), ...entry("compareFolders"), ...entry("refresh")],
    ]);
  }

  const archiveFile = request.isArchiveFile;
  const open: NativeContextMenuItem[] = [
    ...when(archiveFile, () => entry("openArchive")),
    ...when(folder, () => entry("openFolder")),
    ...when(file && local && !archiveFile, () => entry("openNatively")),
    ...when(archiveFile, () => entry("extractTo")),
    ...when(file && location === "archive", () => entry("preview")),
    ...when(location === "archive", () => entry("copyTo", { label: t("contextMenu.extractTo"), count: true })),
    ...when(!archiveFile && one && local, () =>
      submenu(t("settings.contextMenuOpen"), [
        ...when(file, () => [...entry("preview"), ...entry("editText")]),
        ...entry("openInFinder"),
        ...entry("openInVSCode"),
        ...when(file, () => entry("openWith")),
      ]),
    ),
  ];

  const acrossLabel =
    location === "archive"
      ? labels.extractAcross
      : location === "remote" && request.destination === "local"
        ? t("toolbar.download")
        : location === "local" && request.destination === "remote"
          ? t("toolbar.upload")
          : labels.copyAcross;
  const bunnyRemote = location === "remote" && request.protocol === "bunnyStorage";
  const transfer: NativeContextMenuItem[] = [
    ...entry("copyAcross", { label: acrossLabel, count: true, enabled: request.canTransfer }),
    ...when(location !== "archive", () => entry("moveAcross", { count: true, enabled: request.canTransfer && !bunnyRemote })),
    ...when(writable && one && request.renameSupported, () => entry("rename")),
    ...when(local && n > 1, () => entry("batchRename", { count: true })),
  ];

  const tools = grouped([
    [
      ...when(archiveFile, () => [
        ...entry("preview"),
        ...entry("openNatively"),
        ...entry("openInFinder"),
        ...entry("openInVSCode"),
        ...entry("openWith"),
        ...entry("extractHere"),
      ]),
      ...when(local && !archiveFile, () => entry("createArchive", { count: true })),
      ...when(local, () => [...entry("copyTo"), ...entry("moveTo")]),
    ],
    [
      ...when(one && local, () => [...entry("chmod"), ...entry("changeDate")]),
      ...when(file && local, () => [...entry("calculateChecksum"), ...entry("splitFile")]),
      ...when(local && n > 1 && files.every((f) => !f.isDirectory), () => entry("combineFiles")),
    ],
    [...when(file && location !== "remote", () => entry("aiExplainFile")), ...when(one, () => entry("codexExplainFile"))],
  ]);
  const more: NativeContextMenuItem[] = [
    ...submenu(t("settings.contextMenuClipboard"), [
      ...when(location !== "remote", () => entry("copyFiles", { count: true })),
      ...entry("copyPath"),
      ...entry("copyName"),
      ...when(one, () => entry("copyBaseName")),
      ...when(local, () => entry("pasteFiles", { enabled: request.clipboardAvailable })),
    ]),
    ...submenu(t("toolbar.menuTools"), tools),
    ...when(one, () => entry("properties")),
    ...when(n > 1, () => submenu(t("toolbar.menuSelection"), [...entry("deselectAll"), ...entry("invertSelection")])),
  ];

  const removal = when(writable, () =>
    entry("delete", { label: local ? labels.trash : labels.deleteRemote, count: true }),
  );

  return grouped([open, transfer, more, removal]);
}

/** The non-empty groups, one separator between two of them and none at either end. */
function grouped(groups: NativeContextMenuItem[][]): NativeContextMenuItem[] {
  const out: NativeContextMenuItem[] = [];
  for (const group of groups) {
    if (group.length === 0) continue;
    if (out.length > 0) out.push({ kind: "separator" });
    out.push(...group);
  }
  return out;
}
