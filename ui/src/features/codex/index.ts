export {
  BUILD_EXECUTED,
  BUILD_FAILED,
  BUILD_TITLE,
  buildDialogText,
  type CodexDeleteApproval,
  deleteApprovalOf,
  type DialogText,
  isDeleteOnly,
  planDialogText,
  planResultTitleKey,
  RUN_BUILD,
} from "./model";
export { CodexDeleteApprovalDialog, type CodexDeleteApprovalDialogProps } from "./CodexDeleteApprovalDialog";
export {
  type CodexConfirmations,
  type CodexConfirmationsInput,
  useCodexConfirmations,
} from "./useCodexConfirmations";
export { type CodexActiveContextInput, useCodexActiveContext } from "./useCodexActiveContext";
