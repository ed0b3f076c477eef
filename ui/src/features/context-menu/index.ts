export {
  type ClipboardArchiveEntry,
  type ClipboardElement,
  type ClipboardFile,
  clipboardHasFiles,
  FILE_CLIPBOARD_KEY,
  parseFileClipboard,
  readFileClipboard,
} from "./fileClipboard";
export {
  ACTION_IDS,
  ACTION_SHORTCUTS,
  type ActionId,
  actionLabel,
  buildContextMenu,
  CONTEXT_MENU_SETTINGS_GROUPS,
  CONTEXT_MENU_SETTINGS_KEY,
  type ContextMenuRequest,
  type ContextMenuSettings,
  defaultContextMenuSettings,
  isActionId,
  loadContextMenuSettings,
  type MenuLocation,
  parseContextMenuSettings,
  resetContextMenuSettings,
  saveContextMenuSettings,
} from "./model";
export { useTextClipboard } from "./useTextClipboard";
