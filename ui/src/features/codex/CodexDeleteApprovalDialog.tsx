import { useMemo, useRef } from "react";

import { useLookalikes } from "@/api";
import { MarkedLines } from "@/components/FileName";
import { ConfirmDialog } from "@/features/operations";
import { panelMenuLabels, useI18n } from "@/i18n";
import { pathNames } from "@/lib/fileNames";

import { type CodexDeleteApproval, deleteApprovalLines } from "./model";
import type { CodexConfirmations } from "./useCodexConfirmations";

export interface CodexDeleteApprovalDialogProps {
  confirmations: CodexConfirmations;
  /** The saved name of a hosting, or null when it is not found. */
  hostingName: (id: string) => string | null;
}

/** The second confirmation of a plan: every path its deletions would remove, each name drawn apart. */
export function CodexDeleteApprovalDialog({ confirmations, hostingName }: CodexDeleteApprovalDialogProps) {
  const { t, locale } = useI18n();
  const { deleteApproval: approval, busy, held } = confirmations;
  const shownRef = useRef<CodexDeleteApproval | null>(null);
  if (approval) shownRef.current = approval;
  const shown = shownRef.current;
  const paths = shown?.paths;
  const names = useMemo(() => [...new Set((paths ?? []).flatMap(pathNames))], [paths]);
  const looksLike = useLookalikes(names);
  const labels = panelMenuLabels[locale];
  const title = shown?.side === "remote" ? labels.deleteRemote : labels.trash;
  const lines = shown
    ? deleteApprovalLines(
        shown,
        {
          server: t("common.server"),
          local: t("common.local"),
          savedName: shown.hostingId !== null ? hostingName(shown.hostingId) : null,
        },
        locale,
        looksLike,
      )
    : [];
  return (
    <ConfirmDialog
      open={approval !== null}
      title={title}
      message={<MarkedLines lines={lines} />}
      confirmLabel={title.replace(/…$/, "")}
      danger
      busy={busy}
      confirmDisabled={held}
      confirmNote={held ? confirmations.holdNote : undefined}
      onConfirm={confirmations.approve}
      onCancel={confirmations.dismissDeletes}
    />
  );
}
