export { ConfirmDialog, type ConfirmDialogProps, DeleteProgressBlock } from "./ConfirmDialog";
export { InfoDialog, type InfoDialogProps, type InfoDialogType } from "./InfoDialog";
export {
  type ActiveHosting,
  archiveFileName,
  batchRenamePlan,
  type BatchRenamePlan,
  combineParts,
  defaultArchiveName,
  defaultDateText,
  type DeleteProgressState,
  isInsideFolder,
  type LocationSnapshot,
  namesWithExtension,
  normalizePath,
  type OperationPanel,
  splitChunkBytes,
  targetFolder,
  targetFolderTexts,
} from "./model";
export { PromptDialog, type PromptDialogProps } from "./PromptDialog";
export { PropertiesDialog, type PropertiesDialogProps } from "./PropertiesDialog";
export { type DeleteProgress, useDeleteProgress } from "./useDeleteProgress";
export {
  type DeleteTarget,
  type FileOperations,
  type FileOperationsInput,
  type OperationConnections,
  type PendingAction,
  useFileOperations,
} from "./useFileOperations";
