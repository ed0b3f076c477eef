import { useRef } from "react";

import { ConfirmDialog } from "@/features/operations";
import { panelMenuLabels, useI18n } from "@/i18n";

import type { CodexDeleteApproval } from "./model";
import type { CodexConfirmations } from "./useCodexConfirmations";

export interface CodexDeleteApprovalDialogProps {
  confirmations: CodexConfirmations;
  /** The saved name of a hosting, or null when it is not found. */
  hostingName: (id: string) => string | null;
}

/** The second confirmation of a plan: every path its deletions would remove. */
export function CodexDeleteApprovalDialog({ confirmations, hostingName }: CodexDeleteApprovalDialogProps) {
  const { t, locale } = useI18n();
  const { deleteApproval: approval, busy } = confirmations;
  const shownRef = useRef<CodexDeleteApproval | null>(null);
  if (approval) shownRef.current = approval;
  const shown = shownRef.current;
  const labels = panelMenuLabels[locale];
  const title = shown?.side === "remote" ? labels.deleteRemote : labels.trash;
  const where =
    shown?.side === "remote"
      ? [t("common.server"), shown.hostingId !== null ? hostingName(shown.hostingId) : null, shown.hostingId]
          .filter((part): part is string => part !== null && part !== "")
          .join(" \u00b7 ")
      : t("common.local");
  return (
    <ConfirmDialog
      open={approval !== null}
      title={title}
      message={[where, ...(shown?.paths ?? [])].join("\n")}
      confirmLabel={title.replace(/…$/, "")}
      danger
      busy={busy}
      onConfirm={confirmations.approve}
      onCancel={confirmations.dismissDeletes}
    />
  );
}
