/**
 * The window's one action registry. The toolbar, the function keys, the
 * keyboard shortcuts and the context menu all name an action by its id and
 * dispatch it here, so each action's guard and effect is written once. A
 * feature adds its actions to the table the window builds; an id with no
 * handler (or an unknown id) does nothing.
 */
import type { FileItem } from "@/api";
import type { Side } from "@/features/panels";

/** Every action id, in the order the menu settings keep them. */
export const ACTION_IDS = [
  "preview",
  "editText",
  "openFolder",
  "copyAcross",
  "moveAcross",
  "copyPath",
  "copyName",
  "copyBaseName",
  "copyFiles",
  "pasteFiles",
  "openInFinder",
  "openInVSCode",
  "openNatively",
  "openWith",
  "openAsArchive",
  "openArchive",
  "createArchive",
  "extractHere",
  "extractTo",
  "copyTo",
  "moveTo",
  "chmod",
  "changeDate",
  "calculateChecksum",
  "batchRename",
  "newFile",
  "newFolder",
  "splitFile",
  "combineFiles",
  "selectAll",
  "deselectAll",
  "invertSelection",
  "selectByExtension",
  "selectByPattern",
  "compareFolders",
  "aiExplainFile",
  "codexExplainFile",
  "properties",
  "rename",
  "delete",
  "refresh",
  "search",
] as const;

export type ActionId = (typeof ACTION_IDS)[number];

const KNOWN = new Set<string>(ACTION_IDS);

export function isActionId(id: string): id is ActionId {
  return KNOWN.has(id);
}


/** Actions that act on the side and need no item; the menu dispatches them with `PLACEHOLDER_ITEM`. */
export const ITEMLESS_ACTIONS: ReadonlySet<ActionId> = new Set<ActionId>([
  "pasteFiles",
  "newFile",
  "selectAll",
  "deselectAll",
  "invertSelection",
  "selectByExtension",
  "selectByPattern",
]);

/** The item of an action that needs none: no name, not a folder, size 0. */
export const PLACEHOLDER_ITEM: FileItem = Object.freeze({ name: "", isDirectory: false, size: 0, modified: "" });

/** Runs one action on a side for an item; checks its own guard. */
export type ActionHandler = (side: Side, item: FileItem) => void;

export type ActionTable = Partial<Record<ActionId, ActionHandler>>;

/** Runs the action `id` when the table has it; answers whether it ran. */
export function dispatchAction(table: ActionTable, id: string, side: Side, item: FileItem): boolean {
  if (!isActionId(id)) return false;
  const handler = table[id];
  if (!handler) return false;
  handler(side, item);
  return true;
}
