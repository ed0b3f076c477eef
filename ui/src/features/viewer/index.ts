export { QuickViewer, type QuickViewerProps } from "./QuickViewer";
