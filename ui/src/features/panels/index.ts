export { type DropOperation, FilePanel, type FilePanelProps, type RevealRequest } from "./FilePanel";
export {
  allNames,
  archiveFileOf,
  type ArchiveSources,
  archiveSources,
  baseName,
  invertedNames,
  itemPath,
  type PanelDescriptor,
  type PanelMode,
  type PanelView,
  rowsNamed,
  targetNames,
  usePanelDescriptor,
  viewOf,
} from "./descriptor";
export { type CompareStatus, FileGlyph } from "./FileGlyph";
export { PanelNotice, type PanelNoticeKind } from "./PanelNotice";
export {
  fileKind,
  formatSize,
  isArchiveName,
  isHiddenName,
  PARENT_NAME,
  parentPath,
  type Side,
  visibleFiles,
} from "./model";
export { localSource, type LocationKind, type PanelCapabilities, type PanelSource } from "./source";
export { type LocalPanelModel, useLocalPanel } from "./useLocalPanel";
export { type SelectionModel, useSelection } from "./useSelection";
export { useShowHiddenFiles } from "./useShowHiddenFiles";
export { type PanelActionContext, panelActions } from "./panelActions";
