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
export { copyOneItem, copyOrMoveTo, type CopyOrMoveTexts } from "./copyItems";
export { compareSideOf, type EditorTarget, type FileToolContext, fileToolActions, type SearchTarget } from "./fileTools";
export {
  APPLICATION_PICKER,
  clipboardElementsFor,
  type LocalItemContext,
  localItemActions,
  pasteFiles,
  type PasteTexts,
} from "./localItemActions";
export {
  confirmPrompt,
  defaultTargetFolder,
  PROMPT_ACTIONS,
  type PromptAction,
  type PromptRunContext,
  type PromptTarget,
  promptStillValid,
  promptTargetFor,
  runPromptAction,
} from "./promptActions";
export {
  type BatchRenameTarget,
  type InfoDialogAction,
  type InfoDialogState,
  type OperationDialogsInput,
  type OperationDialogsState,
  type PropertiesTarget,
  useOperationDialogs,
} from "./useOperationDialogs";
export { type InfoDialogButton, OperationDialogs, type OperationDialogsProps } from "./OperationDialogs";
