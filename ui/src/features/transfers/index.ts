export {
  type PlanRefusal,
  type TransferDirection,
  type TransferEnd,
  type TransferOperation,
  type TransferPlan,
  type TransferQueueItem,
  type TransferRefusal,
  transferRefusal,
} from "./model";
export { TransferDialog, type TransferDialogProps, TransferSummary } from "./TransferDialog";
export { type TransferPlanner, type TransferPlannerInput, useTransferPlanner } from "./useTransferPlanner";
export { type TransferQueue, useTransferQueue } from "./useTransferQueue";
export { type MoveContext, verifiedMove } from "./verifiedMove";
