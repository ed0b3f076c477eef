export {
  type TransferDirection,
  type TransferOperation,
  type TransferPlan,
  type TransferQueueItem,
} from "./model";
export { TransferDialog, type TransferDialogProps, TransferSummary } from "./TransferDialog";
export { type TransferPlanner, type TransferPlannerInput, useTransferPlanner } from "./useTransferPlanner";
export { type TransferQueue, useTransferQueue } from "./useTransferQueue";
export { type MoveContext, verifiedMove } from "./verifiedMove";
