export { useTextClipboard } from "./useTextClipboard";
