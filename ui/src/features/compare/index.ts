export { CompareBar, type CompareBarProps } from "./CompareBar";
export {
  type CompareResult,
  type CompareSide,
  type CompareSideName,
  type CompareStatus,
  syncNames,
  type TimeBase,
  timeBaseOf,
} from "./model";
export { type FolderCompare, useCompareLabels, useFolderCompare } from "./useFolderCompare";
