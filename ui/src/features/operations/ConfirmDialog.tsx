import { CircleAlert, CircleCheck, Info, Loader2, Trash2 } from "lucide-react";
import type { ReactNode } from "react";

import { FilePath, SafeText } from "@/components/FileName";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { useI18n } from "@/i18n";
import { drawnPath } from "@/lib/fileNames";
import { mergeClassNames } from "@/lib/helpers";

import { deleteBarWidth, type DeleteProgressState } from "./model";

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  /** Text, or lines drawn by the caller (inline content: it sits in a paragraph). */
  message: ReactNode;
  confirmLabel?: string;
  danger?: boolean;
  busy?: boolean;
  confirmDisabled?: boolean;
  /** Said beside the buttons (why the confirm button is held back). */
  confirmNote?: string;
  progress?: DeleteProgressState | null;
  onConfirm: () => void;
  onCancel: () => void;
}

/** Asks yes or no; a delete's confirmation also shows the delete's progress. */
export function ConfirmDialog({
  open,
  title,
  message,
  confirmLabel = "OK",
  danger = false,
  busy = false,
  confirmDisabled = false,
  confirmNote,
  progress = null,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const { t } = useI18n();
  const Icon = danger ? Trash2 : Info;
  return (
    // Escape, a click outside and the close control cancel, except while busy.
    <Dialog open={open} onOpenChange={(next) => !next && !busy && onCancel()}>
      <DialogContent role="alertdialog" className="max-w-md gap-3" showCloseButton={!busy}>
        <DialogHeader className="items-center text-center sm:text-center">
          <span
            className={mergeClassNames(
              "flex h-10 w-10 items-center justify-center rounded-full",
              danger ? "bg-destructive/10 text-destructive" : "bg-primary/10 text-primary",
            )}
            aria-hidden="true"
          >
            <Icon className="h-5 w-5" />
          </span>
          <DialogTitle className="text-base">{title}</DialogTitle>
          <DialogDescription className="max-h-40 overflow-auto whitespace-pre-line break-words text-center [overflow-wrap:anywhere]">
            {message}
          </DialogDescription>
        </DialogHeader>
        {progress ? <DeleteProgressBlock progress={progress} /> : null}
        {confirmNote ? (
          <p className="text-center text-xs text-muted-foreground" data-testid="confirm-note">
            {confirmNote}
          </p>
        ) : null}
        <DialogFooter className="gap-2">
          <Button type="button" variant="outline" size="sm" disabled={busy} onClick={onCancel}>
            {t("common.cancel")}
          </Button>
          <Button
            type="button"
            size="sm"
            variant={danger ? "destructive" : "default"}
            disabled={busy || confirmDisabled}
            onClick={onConfirm}
          >
            {confirmLabel}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/** The running, finished or failed delete: heading, counts, current path, error text and a bar. */
export function DeleteProgressBlock({ progress }: { progress: DeleteProgressState }) {
  const { t } = useI18n();
  const width = deleteBarWidth(progress);
  const { status } = progress;
  const heading =
    status === "error"
      ? t("deleteStatus.error")
      : status === "done"
        ? t("deleteStatus.completed", { count: progress.completedItems })
        : t("deleteStatus.deleting");
  const Icon = status === "error" ? CircleAlert : status === "done" ? CircleCheck : Loader2;
  return (
    <div role="status" aria-label={heading} className="grid gap-1.5 rounded-md border bg-muted/40 p-3 text-sm">
      <div className="flex items-center gap-2">
        <Icon
          className={mergeClassNames(
            "h-4 w-4 shrink-0",
            status === "error" ? "text-destructive" : status === "done" ? "text-success" : "animate-spin text-primary",
          )}
          aria-hidden="true"
        />
        <span className="font-medium">{heading}</span>
        <span className="ml-auto tabular-nums text-muted-foreground">
          {progress.completedItems}/{progress.totalItems}
        </span>
      </div>
      <p className="truncate font-mono-file text-xs" title={drawnPath(progress.currentPath)} data-testid="delete-current-path">
        <FilePath path={progress.currentPath} />
      </p>
      {progress.mode === "remote" ? <p className="text-xs text-muted-foreground">{t("deleteStatus.remote")}</p> : null}
      {status === "error" && progress.error !== "" ? (
        <p className="max-h-32 overflow-auto whitespace-pre-line break-words font-mono-file text-xs text-destructive [overflow-wrap:anywhere]">
          <SafeText text={progress.error} />
        </p>
      ) : null}
      <div className="h-1.5 overflow-hidden rounded-full bg-progress-track">
        <div
          className={mergeClassNames(
            "h-full rounded-full transition-[width] duration-300",
            status === "error" ? "bg-destructive" : status === "done" ? "bg-success" : "bg-primary",
          )}
          style={{ width: `${width}%` }}
        />
      </div>
    </div>
  );
}
