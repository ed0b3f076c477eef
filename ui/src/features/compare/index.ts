export { CompareBar, type CompareBarProps } from "./CompareBar";
export {
  type CompareResult,
  type CompareSide,
  type CompareSideName,
  type CompareStatus,
  type SyncSummary,
  syncNames,
  type TimeBase,
  timeBaseOf,
} from "./model";
export { type FolderCompare, useCompareLabels, useFolderCompare } from "./useFolderCompare";
