import { AlertCircle, Archive, CheckCircle2, ChevronDown, ChevronRight, Copy, Download, Loader2, Upload, XCircle } from "lucide-react";
import { Fragment, useEffect, useRef, useState } from "react";

import { defaultTransferOptions, type FileItem, type Protocol, type RefusedUpload, type TransferOptions } from "@/api";
import { FileName, FilePath, MixedScriptsNote, SafeText } from "@/components/FileName";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import {
  fillPlaceholders,
  folderPluralForms,
  formatFileCount,
  formatPlural,
  type LanguageCode,
  transferAmountTexts,
  useI18n,
} from "@/i18n";
import { drawnName, drawnPath } from "@/lib/fileNames";
import { mergeClassNames } from "@/lib/helpers";

import {
  advancedOptions,
  asksAboutPrivateFiles,
  chosenCounts,
  countsAhead,
  defaultOptionsFor,
  dialogPhase,
  dialogTitleKey,
  formatBytes,
  formatDuration,
  emptyRateTrack,
  estimateRate,
  namesShown,
  notedFiles,
  type OptionKey,
  policyChoices,
  type RateEstimate,
  type RateTrack,
  summaryOf,
  type TransferDirection,
  type TransferOperation,
  type TransferQueueItem,
  trackReading,
} from "./model";

export interface TransferDialogProps {
  open: boolean;
  files: readonly string[];
  /**
   * The rows the names come from, counted as files and folders (without them every name counts as a file); their
   * modes tell whether private files are among them.
   */
  items?: readonly Pick<FileItem, "isDirectory" | "permissions">[];
  fromPath: string;
  toPath: string;
  direction: TransferDirection;
  /** The server side's protocol, where one takes part. */
  protocol?: Protocol | null;
  operation?: TransferOperation;
  transfers: readonly TransferQueueItem[];
  transferring: boolean;
  settled?: boolean;
  issue: string | null;
  /** The removal of a moved source now running: entries removed of all. */
  removal?: { done: number; total: number } | null;
  onConfirm: (options: TransferOptions) => Promise<void>;
  onCancelAll: () => void;
  onClose: () => void;
}

const OPTION_LABELS: Record<OptionKey, string> = {
  resume: "transferDialog.resume",
  preserveTimestamps: "transferDialog.preserveTimestamps",
  preservePermissions: "transferDialog.preservePermissions",
  followSymlinks: "transferDialog.followSymlinks",
  createDirs: "transferDialog.createDirs",
  verifyAfterTransfer: "transferDialog.verify",
};

const AUTO_CLOSE_MS = 2000;

/** Confirms, configures and watches one transfer between the panels. */
export function TransferDialog({
  open,
  files,
  items,
  fromPath,
  toPath,
  direction,
  protocol = null,
  operation = "copy",
  transfers,
  transferring,
  settled = true,
  issue,
  removal = null,
  onConfirm,
  onCancelAll,
  onClose,
}: TransferDialogProps) {
  const { t, locale } = useI18n();
  const [options, setOptions] = useState<TransferOptions>(() => defaultOptionsFor(operation, defaultTransferOptions));
  const [expanded, setExpanded] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const { finished, failed } = dialogPhase(transfers, transferring, settled);
  const busy = confirming || (transferring && !finished);

  // Back to the defaults whenever what is being transferred changes, or a transfer has just ended.
  const filesKey = files.join("\0");
  const wasTransferring = useRef(transferring);
  useEffect(() => {
    const justEnded = wasTransferring.current && !transferring;
    wasTransferring.current = transferring;
    if (!open || (transferring && !justEnded)) return;
    setOptions(defaultOptionsFor(operation, defaultTransferOptions));
    setExpanded(false);
  }, [open, direction, operation, filesKey, fromPath, toPath, transferring]);

  const close = useRef(onClose);
  close.current = onClose;
  // A copy whose time was not kept is said in the summary, which stays until closed.
  const timesNoted = transfers.some((item) => (item.timeNotKept?.length ?? 0) > 0);
  useEffect(() => {
    if (!open || !finished || failed || timesNoted) return undefined;
    const timer = setTimeout(() => close.current(), AUTO_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [open, finished, failed, timesNoted, transfers]);

  const confirm = async () => {
    if (busy) return;
    setConfirming(true);
    try {
      await onConfirm(options);
    } catch {
      // The planner reports its own failures.
    } finally {
      setConfirming(false);
    }
  };

  const title = t(dialogTitleKey(direction, operation));
  const Icon =
    direction === "upload" ? Upload : direction === "download" ? Download : direction === "archive-extract" ? Archive : Copy;
  const policies = policyChoices(direction, operation);
  const checks = advancedOptions(direction, operation);
  const asksPrivate = asksAboutPrivateFiles(direction, protocol, items);
  const sharing = options.sharePrivateFiles === true;
  const locked = busy || transferring;

  return (
    <Dialog open={open} onOpenChange={(next) => !next && !busy && onClose()}>
      <DialogContent
        className="flex max-h-[90vh] max-w-lg flex-col gap-3"
        onEscapeKeyDown={(event) => busy && event.preventDefault()}
        onPointerDownOutside={(event) => busy && event.preventDefault()}
      >
        <DialogHeader className="flex-row items-center gap-3 space-y-0 text-left">
          <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-md bg-primary text-primary-foreground" aria-hidden="true">
            <Icon className="h-5 w-5" />
          </span>
          <DialogTitle className="truncate text-base">{title}</DialogTitle>
          <span className="shrink-0 rounded-full bg-muted px-2 py-0.5 text-xs text-muted-foreground">
            {chosenItemsText(locale, items ? chosenCounts(items) : { files: files.length, folders: 0 })}
          </span>
          <DialogDescription className="sr-only">{`${fromPath} → ${toPath}`}</DialogDescription>
        </DialogHeader>

        {issue ? (
          <div role="alert" className="max-h-24 overflow-auto rounded-md border border-destructive/40 bg-destructive/10 p-2 text-sm text-destructive">
            <SafeText text={issue} />
          </div>
        ) : null}

        <div className="grid grid-cols-[auto_1fr] items-center gap-x-3 gap-y-1 text-xs">
          <span className="text-muted-foreground">{t("transferStatus.from")}</span>
          <span className="truncate rounded bg-muted px-2 py-1 font-mono-file" title={drawnPath(fromPath)}>
            <FilePath path={fromPath} />
          </span>
          <span className="text-muted-foreground">{t("transferStatus.to")}</span>
          <span className="truncate rounded bg-muted px-2 py-1 font-mono-file" title={drawnPath(toPath)}>
            <FilePath path={toPath} />
          </span>
        </div>

        <p className="max-h-[52px] overflow-hidden break-all font-mono-file text-xs text-muted-foreground" data-testid="transfer-names">
          <NamesLine files={files} moreFiles={t("transferDialog.moreFiles")} />
        </p>
        <MixedScriptsNote paths={files} className="grid max-h-24 gap-1 overflow-auto text-muted-foreground" />

        {policies.length > 0 ? (
          <section className="grid gap-1.5" aria-label={t("transferDialog.overwriteExisting")}>
            <span className="text-xs font-medium">{t("transferDialog.overwriteExisting")}</span>
            <div className="flex flex-wrap gap-1.5" role="radiogroup" aria-label={t("transferDialog.overwriteExisting")}>
              {policies.map((choice) => (
                <Button
                  key={choice.value}
                  type="button"
                  size="sm"
                  role="radio"
                  aria-checked={options.overwrite === choice.value}
                  variant={options.overwrite === choice.value ? "default" : "outline"}
                  disabled={locked}
                  onClick={() => setOptions((o) => ({ ...o, overwrite: choice.value }))}
                >
                  {t(choice.label)}
                </Button>
              ))}
            </div>
          </section>
        ) : null}

        {asksPrivate ? (
          <section className="grid gap-1.5" aria-label={t("transferDialog.privateFiles")} data-testid="private-files">
            <span className="text-xs font-medium">{t("transferDialog.privateFiles")}</span>
            <div className="flex flex-wrap gap-1.5" role="radiogroup" aria-label={t("transferDialog.privateFiles")}>
              {[false, true].map((share) => (
                <Button
                  key={String(share)}
                  type="button"
                  size="sm"
                  role="radio"
                  aria-checked={sharing === share}
                  variant={sharing === share ? "default" : "outline"}
                  disabled={locked}
                  onClick={() => setOptions((o) => ({ ...o, sharePrivateFiles: share }))}
                >
                  {t(share ? "transferDialog.sharePrivate" : "transferDialog.keepPrivate")}
                </Button>
              ))}
            </div>
          </section>
        ) : null}

        {checks.length > 0 ? (
          <section className="grid gap-1.5">
            <button
              type="button"
              className="flex items-center gap-1 self-start text-xs font-medium"
              aria-expanded={expanded}
              disabled={locked}
              onClick={() => setExpanded((e) => !e)}
            >
              {expanded ? <ChevronDown className="h-3.5 w-3.5" /> : <ChevronRight className="h-3.5 w-3.5" />}
              {t("transferDialog.advancedOptions")}
            </button>
            {expanded ? (
              <fieldset className="grid gap-1 pl-4 text-xs" aria-label={t("transferDialog.options")}>
                <legend className="sr-only">{t("transferDialog.options")}</legend>
                {checks.map((key) => (
                  <label key={key} className="flex items-center gap-2">
                    <input
                      type="checkbox"
                      checked={options[key]}
                      disabled={locked}
                      onChange={(event) => setOptions((o) => ({ ...o, [key]: event.target.checked }))}
                    />
                    {t(OPTION_LABELS[key])}
                  </label>
                ))}
              </fieldset>
            ) : null}
          </section>
        ) : null}

        {transferring ? <TransferSummary transfers={transfers} settled={settled} ahead={countsAhead(direction, protocol)} /> : null}
        {transferring && removal ? <RemovalProgress done={removal.done} total={removal.total} /> : null}

        <DialogFooter className="gap-2">
          {!transferring ? (
            <>
              <Button type="button" variant="outline" size="sm" onClick={onClose} disabled={busy}>
                {t("common.cancel")}
              </Button>
              <Button type="button" size="sm" onClick={() => void confirm()} disabled={busy}>
                {title}
              </Button>
            </>
          ) : !finished ? (
            <Button type="button" variant="destructive" size="sm" onClick={onCancelAll}>
              {t("transferStatus.cancelAll")}
            </Button>
          ) : (
            <Button type="button" variant="outline" size="sm" onClick={onClose}>
              {t("common.close")}
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/** The removal of a moved source: entries removed of all, with its own bar. */
function RemovalProgress({ done, total }: { done: number; total: number }) {
  const { t } = useI18n();
  const text = t("transferStatus.removingSources", { done, total });
  return (
    <section className="grid gap-1.5 rounded-md border p-2 text-xs" aria-label={text}>
      <div className="flex items-center gap-2" role="status" data-testid="move-removal">
        <Loader2 className="h-4 w-4 animate-spin" aria-hidden="true" />
        <span className="tabular-nums">{text}</span>
      </div>
      <progress className="h-1.5 w-full accent-primary" max={Math.max(total, 1)} value={done} aria-label={text} />
    </section>
  );
}

/** The names being transferred, each drawn on its own, then how many more there are. */
function NamesLine({ files, moreFiles }: { files: readonly string[]; moreFiles: string }) {
  const { names, more } = namesShown(files);
  return (
    <>
      {names.map((name, i) => (
        <Fragment key={i}>
          {i > 0 ? " · " : null}
          <FileName name={name} className="whitespace-pre-wrap" markMixedScripts />
        </Fragment>
      ))}
      {more > 0 ? ` · +${more} ${moreFiles}` : null}
    </>
  );
}

/** Files the summary says one thing of: how many and what ("500 files: modification time not kept"), then their sorted list. */
function FileNotes({ names, note, testId }: { names: readonly string[]; note: string; testId: string }) {
  const { locale } = useI18n();
  if (names.length === 0) return null;
  const listed = notedFiles(names, locale);
  const heading = `${formatFileCount(locale, listed.length)}: ${note}`;
  return (
    <section className="grid gap-0.5 text-muted-foreground" data-testid={testId} aria-label={heading}>
      <p className="font-medium" data-testid={`${testId}-count`}>
        {heading}
      </p>
      <ul className="max-h-24 overflow-auto pl-3">
        {listed.map((name) => (
          <li key={name}>
            <FileName name={name} className="whitespace-pre-wrap" />
          </li>
        ))}
      </ul>
    </section>
  );
}

/** The uploads declined before any byte: how many, each with its folder and why, and what the person can do. */
function RefusedNotes({ refused }: { refused: readonly RefusedUpload[] }) {
  const { t } = useI18n();
  if (refused.length === 0) return null;
  const heading = t("transferStatus.refusedCount", { count: refused.length });
  const reasonKey = (r: RefusedUpload) =>
    r.reason === "privateNewFile"
      ? r.unseen
        ? "transferStatus.refusedPrivateNewFileUnseen"
        : "transferStatus.refusedPrivateNewFile"
      : r.unseen
        ? "transferStatus.refusedPrivateFileUnseen"
        : "transferStatus.refusedPrivateFile";
  return (
    <section className="grid gap-0.5 text-destructive" data-testid="transfer-refused" aria-label={heading}>
      <p className="font-medium" data-testid="transfer-refused-count">
        {heading}
      </p>
      <ul className="max-h-24 overflow-auto pl-3">
        {refused.map((r) => (
          <li key={r.path}>
            <SafeText text={t(reasonKey(r), { path: r.path, folder: r.folder })} />
          </li>
        ))}
      </ul>
      <p className="text-muted-foreground" data-testid="transfer-refused-advice">
        {t("transferStatus.refusedAdvice")}
      </p>
    </section>
  );
}

/** What the user chose: "2 files", "3 folders", "1 folder, 1 file". */
function chosenItemsText(locale: LanguageCode, { files, folders }: { files: number; folders: number }): string {
  if (folders === 0) return formatFileCount(locale, files);
  const folderText = formatPlural(locale, folders, folderPluralForms[locale]);
  return files === 0 ? folderText : `${folderText}, ${formatFileCount(locale, files)}`;
}

/** What was done: the files moved, or the folders when they held none. */
function doneItemsText(locale: LanguageCode, movedFiles: number, doneFolders: number): string {
  if (movedFiles === 0 && doneFolders > 0) return formatPlural(locale, doneFolders, folderPluralForms[locale]);
  return formatFileCount(locale, movedFiles);
}

const REDRAW_EVERY_MS = 500;

/**
 * The speed and time left of `bytes` of `total` while `running`: each change
 * of the count is read when it comes, and the estimate is drawn again twice
 * a second between changes.
 */
function useRate(bytes: number, total: number | null, running: boolean, ahead: boolean): RateEstimate {
  const [track, setTrack] = useState<RateTrack>(emptyRateTrack);
  const [now, setNow] = useState(() => performance.now());
  useEffect(() => {
    if (!running) {
      setTrack(emptyRateTrack);
      return;
    }
    setTrack((t) => trackReading(t, { at: performance.now(), bytes }));
  }, [bytes, running]);
  useEffect(() => {
    if (!running) return undefined;
    const timer = window.setInterval(() => setNow(performance.now()), REDRAW_EVERY_MS);
    return () => window.clearInterval(timer);
  }, [running]);
  const last = track.changes[track.changes.length - 1];
  return estimateRate(track, Math.max(now, last?.at ?? now), total, ahead);
}

/**
 * The live summary of the queue: counts, bytes with speed and time left, the current file with its bar, the errors
 * and notes. `ahead`: the count may run ahead of the server (see `countsAhead`).
 */
export function TransferSummary({
  transfers,
  settled,
  ahead = false,
}: {
  transfers: readonly TransferQueueItem[];
  settled: boolean;
  ahead?: boolean;
}) {
  const { t, locale } = useI18n();
  const amount = transferAmountTexts[locale];
  const s = summaryOf(transfers, settled);
  const { speed: rate, secondsLeft: left } = useRate(s.bytesDone, s.bytesTotal, s.running, ahead);
  const amounts = [
    s.bytesTotal === null ? formatBytes(s.bytesDone) : fillPlaceholders(amount.bytesOf, { done: formatBytes(s.bytesDone), total: formatBytes(s.bytesTotal) }),
    ...(s.running && rate !== null ? [`${formatBytes(rate)}/s`] : []),
    ...(s.running && left !== null ? [fillPlaceholders(amount.timeLeft, { time: formatDuration(left) })] : []),
  ].join(" · ");
  if (!s.running && s.total === 0) return null;
  const StatusIcon = s.icon === "running" ? Loader2 : s.icon === "error" ? AlertCircle : s.icon === "cancelled" ? XCircle : CheckCircle2;
  const currentName = s.current ? (s.current.currentFileName ?? s.current.fileName) : "";
  const errors = transfers.filter((item) => item.status === "error");
  const inPlace = transfers.flatMap((item) => item.inPlace ?? []);
  const overwritten = transfers.flatMap((item) => item.partlyOverwritten ?? []);
  const timeNotKept = transfers.flatMap((item) => item.timeNotKept ?? []);
  const refused = transfers.flatMap((item) => item.refused ?? []);
  return (
    <section className="grid gap-1.5 rounded-md border p-2 text-xs" aria-label={t("transferStatus.transferring")}>
      <div className="flex flex-wrap items-center gap-2" role="status">
        <StatusIcon className={mergeClassNames("h-4 w-4", s.icon === "running" && "animate-spin")} aria-hidden="true" />
        <span>
          {s.running
            ? t("transferStatus.transferring")
            : fillPlaceholders(amount.completedItems, { items: doneItemsText(locale, s.movedFiles, s.doneFolders) })}
        </span>
        {s.skipped > 0 ? <span>{t("transferStatus.skipped", { count: s.skipped })}</span> : null}
        {s.cancelled > 0 ? <span>{t("transferStatus.cancelled", { count: s.cancelled })}</span> : null}
        {s.errors > 0 ? <span className="text-destructive">{t("transferStatus.errors", { count: s.errors })}</span> : null}
      </div>
      {s.bytesDone > 0 || s.running ? (
        <div className="tabular-nums text-muted-foreground" data-testid="transfer-bytes">
          {amounts}
        </div>
      ) : null}
      {s.running ? (
        <>
          <div className="flex items-center gap-2">
            <FileName name={currentName} className="min-w-0 flex-1 truncate whitespace-pre font-mono-file" title={drawnName(currentName)} />
            <span className="shrink-0 tabular-nums" data-testid="transfer-count">{`${s.ended}/${s.total}`}</span>
          </div>
          <progress
            className="h-1.5 w-full accent-primary"
            max={s.barMax}
            {...(s.barValue === null ? {} : { value: s.barValue })}
            aria-label={t("transferStatus.transferring")}
            aria-valuetext={amounts}
          />
        </>
      ) : null}
      {errors.length > 0 ? (
        <ul className="max-h-24 overflow-auto text-destructive">
          {errors.map((item) => (
            <li key={item.id}>
              <FileName name={item.fileName} className="whitespace-pre-wrap" />
              {" · "}
              <SafeText
                text={
                  item.refused?.length
                    ? t("transferStatus.refusedCount", { count: item.refused.length })
                    : (item.error ?? t("transferStatus.error"))
                }
              />
            </li>
          ))}
        </ul>
      ) : null}
      {overwritten.length > 0 ? (
        <ul className="max-h-24 overflow-auto text-destructive" data-testid="transfer-partly-overwritten">
          {overwritten.map((path, i) => (
            <li key={`${i}:${path}`}>{t("transferStatus.partlyOverwritten", { path })}</li>
          ))}
        </ul>
      ) : null}
      <RefusedNotes refused={refused} />
      <FileNotes names={inPlace} note={t("transferStatus.inPlace")} testId="transfer-in-place" />
      <FileNotes names={timeNotKept} note={t("transferStatus.timeNotKept")} testId="transfer-time-not-kept" />
    </section>
  );
}
