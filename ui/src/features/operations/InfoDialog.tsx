import { Sparkles, SquareTerminal } from "lucide-react";

import { MarkedLines } from "@/components/FileName";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { useI18n } from "@/i18n";
import type { MarkedLine } from "@/lib/fileNames";

export type InfoDialogType = "ai" | "codex";

export interface InfoDialogProps {
  open: boolean;
  type: InfoDialogType;
  title: string;
  body: string;
  /** Drawn instead of `body` when given: lines whose file names are drawn apart. */
  lines?: readonly MarkedLine[];
  loading?: boolean;
  /** A line set apart above the body: something about what is shown changed. */
  notice?: string;
  actionLabel?: string;
  actionDisabled?: boolean;
  /** Said beside the action button (why it is held back). */
  actionNote?: string;
  onAction?: () => void;
  /** A second action beside the first (switching the agent's bridge off). */
  secondaryLabel?: string;
  onSecondary?: () => void;
  onClose: () => void;
}

/** A longer answer shown as text: an explanation, a checksum, the Codex context or a Codex plan. */
export function InfoDialog({
  open,
  type,
  title,
  body,
  lines,
  loading = false,
  notice,
  actionLabel,
  actionDisabled,
  actionNote,
  onAction,
  secondaryLabel,
  onSecondary,
  onClose,
}: InfoDialogProps) {
  const { t } = useI18n();
  const Icon = type === "ai" ? Sparkles : SquareTerminal;
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent className="flex max-h-[90vh] max-w-2xl flex-col gap-3" showCloseButton={false}>
        <DialogHeader className="flex-row items-center gap-3 space-y-0 text-left">
          <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-md bg-primary/10 text-primary" aria-hidden="true">
            <Icon className="h-5 w-5" />
          </span>
          <div className="grid min-w-0 gap-0.5">
            <DialogTitle className="truncate text-base" title={title}>
              {title}
            </DialogTitle>
            <DialogDescription className="text-xs">{type === "ai" ? t("settings.ai") : t("codex.title")}</DialogDescription>
          </div>
        </DialogHeader>
        {notice ? (
          <p
            role="status"
            className="rounded-md border border-amber-500/50 bg-amber-500/15 px-3 py-2 text-sm font-medium text-amber-700 dark:text-amber-400"
            data-testid="info-notice"
          >
            {notice}
          </p>
        ) : null}
        {loading ? (
          <p role="status" className="text-sm text-muted-foreground">
            {t("common.loading")}
          </p>
        ) : (
          <pre
            className="max-h-[460px] overflow-auto whitespace-pre-wrap break-words rounded-md border bg-muted/40 p-3 font-mono-file text-xs [overflow-wrap:anywhere]"
            data-testid="info-body"
          >
            {lines ? <MarkedLines lines={lines} /> : body}
          </pre>
        )}
        <DialogFooter className="items-center gap-2">
          {actionNote && actionLabel && onAction ? (
            <p className="mr-auto text-xs text-muted-foreground" data-testid="info-action-note">
              {actionNote}
            </p>
          ) : null}
          {secondaryLabel && onSecondary ? (
            <Button type="button" variant="outline" size="sm" onClick={onSecondary}>
              {secondaryLabel}
            </Button>
          ) : null}
          {actionLabel && onAction ? (
            <Button type="button" size="sm" disabled={actionDisabled} onClick={onAction}>
              {actionLabel}
            </Button>
          ) : null}
          <Button type="button" variant="outline" size="sm" onClick={onClose}>
            {t("common.close")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
