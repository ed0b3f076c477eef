export {
  type ClipboardArchiveEntry,
  type ClipboardElement,
  type ClipboardFile,
  clipboardHasFiles,
  FILE_CLIPBOARD_KEY,
  parseFileClipboard,
  pasteSteps,
  type PasteStep,
  readFileClipboard,
  readFileClipboardForPaste,
  writeFileClipboard,
} from "./fileClipboard";
export {
  ACTION_SHORTCUTS,
  actionLabel,
  buildContextMenu,
  CONTEXT_MENU_SETTINGS_GROUPS,
  CONTEXT_MENU_SETTINGS_KEY,
  type ContextMenuRequest,
  type ContextMenuSettings,
  defaultContextMenuSettings,
  loadContextMenuSettings,
  type MenuLocation,
  parseContextMenuSettings,
  resetContextMenuSettings,
  saveContextMenuSettings,
} from "./model";
export { useTextClipboard } from "./useTextClipboard";
