import { GitCompareArrows, X } from "lucide-react";
import { Fragment } from "react";

import { Button } from "@/components/ui/button";
import { fillPlaceholders, useI18n } from "@/i18n";
import { drawnName } from "@/lib/fileNames";
import { mergeClassNames } from "@/lib/helpers";

import { syncSummaryLabels } from "./labels";
import { type CompareResult, type CompareStats, type CompareStatus, skipReason, type SyncSummary } from "./model";
import { useCompareLabels } from "./useFolderCompare";

export interface CompareBarProps {
  result: CompareResult;
  /** What the last sync did (the comparison was made again after it). */
  summary?: SyncSummary | null;
  /** Copies the left panel's differing items across; the button is disabled without it (nothing to copy). */
  onSyncToRemote?: () => void;
  /** Copies the right panel's differing items across; the button is disabled without it (nothing to copy). */
  onSyncToLocal?: () => void;
  onClose: () => void;
}

const COUNTS: readonly { stat: keyof CompareStats; status: CompareStatus; className: string }[] = [
  { stat: "newer", status: "newer", className: "text-success" },
  { stat: "older", status: "older", className: "text-amber-600 dark:text-amber-400" },
  { stat: "sizeDiffers", status: "size-differs", className: "text-blue-600 dark:text-blue-400" },
  { stat: "localOnly", status: "local-only", className: "text-primary" },
  { stat: "remoteOnly", status: "remote-only", className: "text-destructive" },
  { stat: "same", status: "same", className: "text-muted-foreground" },
  // Only against a server that keeps no times, and only when there are such files.
  { stat: "sameUntimed", status: "same-untimed", className: "text-muted-foreground" },
];

/** One line above the panels: the comparison's counts, the two syncs and a close button. */
export function CompareBar({ result, summary = null, onSyncToRemote, onSyncToLocal, onClose }: CompareBarProps) {
  const { t } = useI18n();
  const labels = useCompareLabels(result);
  return (
    <div className="shrink-0 border-b border-toolbar-border bg-toolbar text-xs">
      <div role="status" aria-label={t("compare.title")} className="flex min-h-9 items-center gap-2 px-3 py-1" data-testid="compare-bar">
        <GitCompareArrows className="h-4 w-4 text-primary" aria-hidden="true" />
        <span className="font-semibold">{t("compare.title")}</span>
        <span className="flex min-w-0 flex-1 flex-wrap items-center gap-x-2 overflow-hidden">
          {COUNTS.filter(({ stat }) => stat !== "sameUntimed" || result.stats.sameUntimed > 0).map(({ stat, status, className }, index) => (
            <Fragment key={stat}>
              {index > 0 ? <span className="text-muted-foreground" aria-hidden="true">|</span> : null}
              <span className={mergeClassNames("whitespace-nowrap", className)} data-stat={stat}>
                <strong>{result.stats[stat]}</strong> {labels[status]}
              </span>
            </Fragment>
          ))}
        </span>
        <Button type="button" variant="outline" size="sm" className="h-7 px-2 text-xs" disabled={!onSyncToRemote} onClick={onSyncToRemote}>
          {t("compare.syncToRemote")}
        </Button>
        <Button type="button" variant="outline" size="sm" className="h-7 px-2 text-xs" disabled={!onSyncToLocal} onClick={onSyncToLocal}>
          {t("compare.syncToLocal")}
        </Button>
        <Button type="button" variant="ghost" size="icon" className="h-7 w-7" aria-label={t("common.close")} title={t("common.close")} onClick={onClose}>
          <X />
        </Button>
      </div>
      {summary ? <SyncResult summary={summary} /> : null}
    </div>
  );
}

/** One line under the counts: how many names the sync copied, and which it left alone and why. */
function SyncResult({ summary }: { summary: SyncSummary }) {
  const { locale } = useI18n();
  const texts = syncSummaryLabels[locale];
  const parts = [fillPlaceholders(texts.copied, { count: summary.copied.length })];
  if (summary.skipped.length > 0) {
    parts.push(fillPlaceholders(texts[skipReason(summary.policy)], { names: summary.skipped.map(drawnName).join(", ") }));
  }
  const line = parts.join(" · ");
  return (
    <p role="status" aria-label={texts.result} className="truncate px-3 pb-1.5 text-muted-foreground" title={line} data-testid="sync-result">
      {line}
    </p>
  );
}
