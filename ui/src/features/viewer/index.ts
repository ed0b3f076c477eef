export { formatSize } from "./model";
export { QuickViewer, type QuickViewerProps } from "./QuickViewer";
