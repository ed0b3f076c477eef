export {
  type ClipboardArchiveEntry,
  type ClipboardElement,
  type ClipboardFile,
  clipboardHasFiles,
  FILE_CLIPBOARD_KEY,
  parseFileClipboard,
  readFileClipboard,
} from "./fileClipboard";
export { useTextClipboard } from "./useTextClipboard";
