/**
 * What the toolbar, its grouped menu and the function-key bar offer, and
 * when each entry is enabled: all from the window's derived values, so the
 * three surfaces agree and a table of cases covers them. An entry whose
 * action has no handler in the registry (yet) is offered disabled.
 */
import type { ActionId } from "./actions";
import type { WindowValues } from "./model";

/** The window's own commands that are not actions of the registry. */
export type WindowHandler = "newConnection" | "disconnect" | "settings" | "about" | "togglePanel" | "navigateUp";

/** What a key, a button or a menu entry runs: an action of the registry or one of the window's own commands. */
export type WindowCommand = ActionId | WindowHandler;

export interface CommandInputs {
  values: WindowValues;
  /** The quick viewer is open. */
  viewerOpen: boolean;
  /** The file clipboard holds files. */
  clipboardHasFiles: boolean;
  /** Entries in the active listing. */
  activeListingCount: number;
  /** A selected item of the active listing is a folder. */
  selectionHasFolder: boolean;
  /** The registry has a handler for the action. */
  registered: (id: ActionId) => boolean;
  /** The window has this handler. */
  has: (handler: WindowHandler) => boolean;
}

/** What a menu entry does: an action of the registry (on the active item, or itemless) or a window handler. */
export type MenuRun = { action: ActionId } | { handler: WindowHandler };

export interface MenuEntry {
  id: string;
  /**
   * A message key; entries named by the side dictionary say so with `side`;
   * "transfer" and "delete" stand for the window's labels of the moment.
   */
  label: string;
  side?: boolean;
  run: MenuRun;
  disabled: boolean;
  shortcut?: string;
  danger?: boolean;
}

export interface MenuGroup {
  id: string;
  label: string;
  items: MenuEntry[];
}

export function menuGroups(input: CommandInputs): MenuGroup[] {
  const { values: v } = input;
  const item = v.hasActiveItem;
  const selected = v.activeSelectedNames.length;
  const listingEmpty = input.activeListingCount === 0;
  const entry = (id: string, label: string, run: MenuRun, off: boolean, extra: Partial<MenuEntry> = {}): MenuEntry => {
    const missing = "action" in run ? !input.registered(run.action) : !input.has(run.handler);
    return { id, label, run, disabled: off || missing, ...extra };
  };
  const act = (action: ActionId) => ({ action });
  const win = (handler: WindowHandler) => ({ handler });
  return [
    {
      id: "connection",
      label: "toolbar.menuConnection",
      items: [
        entry("newConnection", "toolbar.newConnection", win("newConnection"), false),
        entry("refresh", "toolbar.refresh", act("refresh"), false, { shortcut: "\u2318R" }),
        entry("disconnect", "toolbar.disconnect", win("disconnect"), !v.isConnected),
      ],
    },
    {
      id: "transfers",
      label: "toolbar.menuTransfers",
      items: [
        entry("copy", "transfer", act("copyAcross"), !v.canTransfer, { shortcut: "F5" }),
        entry("move", "moveAcross", act("moveAcross"), !v.canMove, { side: true, shortcut: "F6" }),
        entry("copyTo", "contextMenu.copyTo", act("copyTo"), !v.isLocal || !item),
        entry("moveTo", "contextMenu.moveTo", act("moveTo"), !v.isLocalFolder || !item),
        entry("copyFiles", "contextMenu.copyFiles", act("copyFiles"), !v.isLocal || !item),
        entry("pasteFiles", "contextMenu.pasteFiles", act("pasteFiles"), !v.isLocalFolder || !input.clipboardHasFiles),
      ],
    },
    {
      id: "file",
      label: "toolbar.menuFile",
      items: [
        entry("view", "functionKeys.view", act("preview"), !v.canView && !input.viewerOpen, { shortcut: "F3" }),
        entry("edit", "functionKeys.edit", act("editText"), !v.canEdit, { shortcut: "F4" }),
        entry("openInFinder", "reveal", act("openInFinder"), !v.isLocalFolder || !item, { side: true }),
        entry("openInVsCode", "contextMenu.openInVsCode", act("openInVSCode"), !v.isLocalFolder || !item),
        entry("openNatively", "contextMenu.openNatively", act("openNatively"), !v.isLocalFolder || !item),
        entry("openWith", "contextMenu.openWith", act("openWith"), !v.isLocalFolder || !item),
        entry("copyPath", "contextMenu.copyPath", act("copyPath"), !item),
        entry("copyName", "contextMenu.copyName", act("copyName"), !item),
        entry("copyBaseName", "contextMenu.copyBaseName", act("copyBaseName"), !item),
        entry("newFile", "contextMenu.newFile", act("newFile"), !v.isLocalFolder),
        entry("newFolder", "contextMenu.newFolder", act("newFolder"), !v.canNewFolder, { shortcut: "F7" }),
        entry("rename", "contextMenu.rename", act("rename"), !v.canRename),
        entry("delete", "delete", act("delete"), !v.canDelete, { shortcut: "F8", danger: true }),
      ],
    },
    {
      id: "selection",
      label: "toolbar.menuSelection",
      items: [
        entry("selectAll", "contextMenu.selectAll", act("selectAll"), false),
        entry("deselectAll", "contextMenu.deselectAll", act("deselectAll"), !v.hasSelection),
        entry("invertSelection", "contextMenu.invertSelection", act("invertSelection"), false),
        entry("selectByExtension", "contextMenu.selectByExtension", act("selectByExtension"), listingEmpty),
        entry("selectByPattern", "contextMenu.selectByPattern", act("selectByPattern"), listingEmpty),
      ],
    },
    {
      id: "archives",
      label: "toolbar.menuArchives",
      items: [
        entry("openArchive", "contextMenu.openArchive", act("openArchive"), !v.canOpenArchive),
        entry("createArchive", "contextMenu.createArchive", act("createArchive"), !v.canCreateArchive),
        entry("extractHere", "contextMenu.extractHere", act("extractHere"), !v.isLocal || !v.canOpenArchive),
        entry("extractTo", "contextMenu.extractTo", act("extractTo"), !v.isLocal || !v.canOpenArchive),
      ],
    },
    {
      id: "tools",
      label: "toolbar.menuTools",
      items: [
        entry("search", "toolbar.search", act("search"), !v.canSearch, { shortcut: "Alt+F7" }),
        entry("compareFolders", "contextMenu.compareFolders", act("compareFolders"), false),
        entry("properties", "contextMenu.properties", act("properties"), !item),
        entry("chmod", "contextMenu.chmod", act("chmod"), !v.isLocalFolder || !item),
        entry("changeDate", "contextMenu.changeDate", act("changeDate"), !v.isLocalFolder || !item),
        entry("calculateChecksum", "contextMenu.calculateChecksum", act("calculateChecksum"), !v.isLocalFolder || !v.activeItemIsFile),
        entry("batchRename", "contextMenu.batchRename", act("batchRename"), !v.isLocalFolder || selected < 2),
        entry("splitFile", "contextMenu.splitFile", act("splitFile"), !v.isLocalFolder || !v.activeItemIsFile),
        entry(
          "combineFiles",
          "contextMenu.combineFiles",
          act("combineFiles"),
          !v.isLocalFolder || selected <= 1 || input.selectionHasFolder,
        ),
        entry("aiExplainFile", "contextMenu.aiExplainFile", act("aiExplainFile"), !v.isLocal || !v.activeItemIsFile),
        entry("codexExplainFile", "codexContext", act("codexExplainFile"), !item, { side: true }),
      ],
    },
    {
      id: "application",
      label: "toolbar.menuApplication",
      items: [
        entry("settings", "toolbar.settings", win("settings"), false),
        entry("about", "toolbar.about", win("about"), false),
      ],
    },
  ];
}

/** The actions of the function keys F3 to F8 and Alt+F7. */
export type FunctionKeyAction = "preview" | "editText" | "copyAcross" | "moveAcross" | "newFolder" | "delete" | "search";

/** Which function keys (and their shortcuts) are off now. */
export function functionKeysDisabled(input: CommandInputs): Record<FunctionKeyAction, boolean> {
  const v = input.values;
  return {
    preview: !v.canView && !input.viewerOpen,
    editText: !v.canEdit,
    copyAcross: !v.canTransfer || !input.registered("copyAcross"),
    moveAcross: !v.canMove || !input.registered("moveAcross"),
    newFolder: !v.canNewFolder,
    delete: !v.canDelete,
    search: !v.canSearch,
  };
}

/** The toolbar's buttons that can be off, and when they are. */
export function toolbarDisabled(input: CommandInputs): Partial<Record<WindowCommand, boolean>> {
  const v = input.values;
  const keys = functionKeysDisabled(input);
  return {
    newConnection: !input.has("newConnection"),
    disconnect: !v.isConnected || !input.has("disconnect"),
    copyAcross: keys.copyAcross,
    newFolder: keys.newFolder,
    rename: !v.canRename,
    delete: keys.delete,
    search: keys.search,
    openArchive: !v.canOpenArchive,
    createArchive: !v.canCreateArchive,
    settings: !input.has("settings"),
    about: !input.has("about"),
  };
}
