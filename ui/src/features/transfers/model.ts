/**
 * The pure decisions of transfers between the two panels: what a request
 * becomes (direction, refusals), whether the panels still show the plan,
 * free copy names, the queue's items and how progress events fold into them,
 * manifests and the remote tree of a verified move, and what the transfer
 * dialog shows. Nothing here touches the page or the back end.
 */
import type {
  FileItem,
  MoveManifestEntry,
  Protocol,
  RefusedUpload,
  TransferOptions,
  TransferProgress,
  TransferStatus,
} from "@/api";
import { normalizePath } from "@/features/operations";
import type { PanelCapabilities, PanelDescriptor, PanelMode, Side } from "@/features/panels";
import { joinPath } from "@/lib/helpers";

export type { PanelMode, Side };
export type TransferOperation = "copy" | "move";
export type TransferDirection = "archive-extract" | "local-copy" | "upload" | "download" | "remote-copy";

export const INVALID_ENTRY_NAME = "Invalid entry name";

/** What the planner reads of a panel. */
export type TransferPanel = Pick<
  PanelDescriptor,
  "mode" | "listingHostId" | "path" | "isArchiveView" | "archivePath" | "archiveInnerPath" | "files"
>;

/** What the refusal reads of a side: where it is, and whether it can take part now. */
export type TransferEnd = Pick<PanelDescriptor, "mode" | "path" | "isArchiveView" | "archivePath"> & {
  capabilities: Pick<PanelCapabilities, "ready">;
};

/** The active hosting with its status now. */
export interface TransferHost {
  id: string;
  protocol: Protocol;
  name?: string;
  status: string;
}

export interface TransferPlan {
  side: Side;
  operation: TransferOperation;
  direction: TransferDirection;
  items: FileItem[];
  files: string[];
  from: string;
  to: string;
  sourceMode: PanelMode;
  targetMode: PanelMode;
  /** The hosting's id and protocol when a side is remote. */
  host: { id: string; protocol: Protocol } | null;
  archivePath: string | null;
  archiveStripPrefix: string;
}

/** A refusal names its message: a key of the message tables, or the literal invalid-name text. */
export type PlanRefusal =
  | "invalidEntryName"
  | "dialogs.archiveReadOnly"
  | "operation.extractLocal"
  | "operation.bunnySource"
  | "dialogs.remoteNotConnected"
  | "operation.overlap";

/** Why a transfer cannot run: a refusal to say, or "nothing" when there is nothing to transfer (no items, a side without a path). */
export type TransferRefusal = PlanRefusal | "nothing";

export type PlanResult = { plan: TransferPlan } | { refusal: PlanRefusal } | null;

/** One name of one folder entry: not empty, ".", "..", and without "/" or NUL. */
export function isSingleEntryName(name: string): boolean {
  return name !== "" && name !== "." && name !== ".." && !name.includes("/") && !name.includes("\0");
}

export function directionOf(source: TransferPanel, target: TransferPanel): TransferDirection {
  if (source.isArchiveView) return "archive-extract";
  if (source.mode === "local") return target.mode === "local" ? "local-copy" : "upload";
  return target.mode === "local" ? "download" : "remote-copy";
}

/**
 * Why the items of `from` cannot go to `to`, first failing check; null when
 * they can. Every way in to a transfer asks this one rule: the toolbar, the
 * function keys and the context menu to enable their entries, the planner
 * before it plans. A server side takes part only while it is ready
 * (connected, listing the active hosting); `protocol` is the active
 * hosting's.
 */
export function transferRefusal(
  from: TransferEnd,
  to: TransferEnd,
  items: readonly FileItem[],
  operation: TransferOperation = "copy",
  protocol: string | null = null,
): TransferRefusal | null {
  if (items.length === 0 || from.path === "" || to.path === "") return "nothing";
  if (!items.every((item) => isSingleEntryName(item.name))) return "invalidEntryName";
  if (to.isArchiveView || (operation === "move" && from.isArchiveView)) return "dialogs.archiveReadOnly";
  if (from.isArchiveView && (to.mode !== "local" || !from.archivePath || items.some((item) => item.entryPath === undefined))) {
    return "operation.extractLocal";
  }
  if (operation === "move" && from.mode === "remote" && protocol === "bunnyStorage") return "operation.bunnySource";
  if (!from.capabilities.ready || !to.capabilities.ready) return "dialogs.remoteNotConnected";
  if (from.mode === to.mode && !from.isArchiveView) {
    const source = normalizePath(from.path);
    const target = normalizePath(to.path);
    const overlaps =
      source === target ||
      items.some((item) => {
        if (!item.isDirectory) return false;
        const folder = normalizePath(joinPath(from.path, item.name));
        return target === folder || target.startsWith(`${folder}/`);
      });
    if (overlaps) return "operation.overlap";
  }
  return null;
}

/** A panel of the planner as the refusal reads it: a server side is ready while the active hosting is connected and listed there. */
function endOf(panel: TransferPanel, host: TransferHost | null): TransferEnd {
  const ready = panel.mode !== "remote" || (host !== null && host.status === "connected" && panel.listingHostId === host.id);
  return { ...panel, capabilities: { ready } };
}

/**
 * What a request to transfer the named rows of `side` becomes: null when
 * there is nothing to do, a refusal (first failing check), or the plan.
 */
export function planTransfer(
  side: Side,
  names: readonly string[],
  operation: TransferOperation,
  source: TransferPanel,
  target: TransferPanel,
  host: TransferHost | null,
): PlanResult {
  const wanted = new Set(names);
  const items = source.files.filter((row) => row.name !== ".." && wanted.has(row.name));
  const refusal = transferRefusal(endOf(source, host), endOf(target, host), items, operation, host?.protocol ?? null);
  if (refusal === "nothing") return null;
  if (refusal !== null) return { refusal };
  const remote = source.mode === "remote" || target.mode === "remote";
  return {
    plan: {
      side,
      operation,
      direction: directionOf(source, target),
      items,
      files: items.map((item) => item.name),
      from: source.path,
      to: target.path,
      sourceMode: source.mode,
      targetMode: target.mode,
      host: remote && host ? { id: host.id, protocol: host.protocol } : null,
      archivePath: source.isArchiveView ? source.archivePath : null,
      archiveStripPrefix: source.isArchiveView ? (source.archiveInnerPath ?? "") : "",
    },
  };
}

/**
 * Whether both panels still show what the plan was made from: the same
 * places in the same modes, the same archive (or none) at the source, no
 * archive at the target, and a plan's hosting still active, connected and
 * listed by every server side.
 */
export function planStillValid(
  plan: TransferPlan,
  source: TransferPanel,
  target: TransferPanel,
  host: TransferHost | null,
): boolean {
  if (source.path !== plan.from || source.mode !== plan.sourceMode) return false;
  if ((source.isArchiveView ? source.archivePath : null) !== plan.archivePath) return false;
  if (target.path !== plan.to || target.mode !== plan.targetMode || target.isArchiveView) return false;
  if (plan.host) {
    if (!host || host.id !== plan.host.id || host.status !== "connected") return false;
    if ([source, target].some((panel) => panel.mode === "remote" && panel.listingHostId !== plan.host?.id)) return false;
  }
  return true;
}

/** The first "base_copyN.ext" not among `taken`; a leading dot starts no extension. */
export function copyName(name: string, taken: ReadonlySet<string>): string {
  const dot = name.lastIndexOf(".");
  const base = dot > 0 ? name.slice(0, dot) : name;
  const extension = dot > 0 ? name.slice(dot) : "";
  for (let n = 1; ; n += 1) {
    const candidate = `${base}_copy${n}${extension}`;
    if (!taken.has(candidate)) return candidate;
  }
}

/** The options every transfer of a move with a remote side runs with. */
export function moveOptions(options: TransferOptions): TransferOptions {
  return { ...options, mode: "binary", overwrite: "ask", resume: false, followSymlinks: false, verifyAfterTransfer: true };
}

/** What a move with a remote side does with an item whose name the target already has. */
export type ExistingNameDecision = { kind: "skip" } | { kind: "rename"; name: string } | { kind: "refuse" };

export function existingNameDecision(
  name: string,
  targetNames: ReadonlySet<string>,
  policy: TransferOptions["overwrite"],
): ExistingNameDecision | null {
  if (!targetNames.has(name)) return null;
  if (policy === "skip") return { kind: "skip" };
  if (policy === "rename") return { kind: "rename", name: copyName(name, targetNames) };
  return { kind: "refuse" };
}

// ---------------------------------------------------------------------------
// The queue

export interface TransferQueueItem {
  id: string;
  fileName: string;
  from: string;
  to: string;
  progress: number;
  status: TransferStatus;
  size: number;
  bytesTransferred?: number;
  totalBytes?: number;
  currentFileName?: string;
  currentFileBytesTransferred?: number;
  currentFileTotalBytes?: number;
  completedFiles?: number;
  totalFiles?: number;
  error?: string;
  /** Files of the item written straight into the existing remote file (its mode, group or link kept that way). */
  inPlace?: string[];
  /** Remote files an upload of the item was writing into when it failed or was cancelled: their old contents are gone. */
  partlyOverwritten?: string[];
  /** Files of the item whose copies did not take their sources' modification times (the server has no way, or refused). */
  timeNotKept?: string[];
  /** Uploads of the item declined before any byte reached the server, each with its folder and reason. */
  refused?: RefusedUpload[];
  /** The item is a folder (counted as one folder, not as a file). */
  isDirectory?: boolean;
  /**
   * A step of a bigger piece of work (a download that verifies a move, the
   * first leg of a copy between two servers): shown while it runs, never
   * counted among the items the user chose.
   */
  step?: boolean;
}

/** An item a run hands to the queue: a row of a folder on one side. */
export interface QueueSource {
  name: string;
  /** The item's full path on the side it comes from. */
  path: string;
  isDirectory: boolean;
  /** The file's size as listed, when known: the total before the transfer says its own. */
  size?: number;
  /** See `TransferQueueItem.step`. */
  step?: boolean;
}

export type QueueKind = "upload" | "download";

/** The new queue rows of a run, in the items' order. */
export function newQueueItems(sources: readonly QueueSource[], folder: string, ids: readonly string[]): TransferQueueItem[] {
  return sources.map((source, index) => ({
    id: ids[index] ?? "",
    fileName: source.name,
    from: source.path,
    to: joinPath(folder, source.name),
    progress: 0,
    status: "pending",
    size: source.isDirectory ? 0 : (source.size ?? 0),
    currentFileName: source.name,
    completedFiles: 0,
    totalFiles: source.isDirectory ? undefined : 1,
    isDirectory: source.isDirectory,
    ...(source.step ? { step: true } : {}),
  }));
}

export function isFinal(item: TransferQueueItem): boolean {
  return (
    item.status === "done" ||
    item.status === "skipped" ||
    item.status === "cancelled" ||
    (item.status === "error" && item.error !== undefined)
  );
}

/**
 * Folds one progress event into the queue. Only rows the queue started are
 * updated; an event for any other id (another part of the program's transfer,
 * a late event after a reset) adds nothing, so every row has an owner that
 * ends it. Final rows keep their state; only a note about one of their files
 * (written in place, partly overwritten, time not kept) still joins them,
 * whichever came first.
 * The list is returned unchanged (same array) when nothing changed.
 */
export function applyProgress(items: readonly TransferQueueItem[], event: TransferProgress): readonly TransferQueueItem[] {
  const index = items.findIndex((item) => item.id === event.transferId);
  if (index < 0) return items;
  const item = items[index];
  if (!item) return items;
  if (isFinal(item)) {
    const noted = withNotes(item, item, event);
    if (noted === item) return items;
    const copy = [...items];
    copy[index] = noted;
    return copy;
  }
  const next: TransferQueueItem = {
    ...item,
    progress: event.progress,
    status: event.status,
    bytesTransferred: event.bytesTransferred,
    totalBytes: event.totalBytes,
    size: event.totalBytes !== 0 ? event.totalBytes : item.size,
  };
  if (event.fileName !== "") next.fileName = event.fileName;
  if (event.currentFileName != null) next.currentFileName = event.currentFileName;
  if (event.currentFileBytesTransferred != null) next.currentFileBytesTransferred = event.currentFileBytesTransferred;
  if (event.currentFileTotalBytes != null) next.currentFileTotalBytes = event.currentFileTotalBytes;
  if (event.completedFiles != null) next.completedFiles = event.completedFiles;
  if (event.totalFiles != null) next.totalFiles = event.totalFiles;
  const copy = [...items];
  copy[index] = withNotes(item, next, event);
  return copy;
}

/** `next` with the event's notes about its files added to those `item` has (`next` itself when none is new). */
function withNotes(item: TransferQueueItem, next: TransferQueueItem, event: TransferProgress): TransferQueueItem {
  const name = event.currentFileName ?? event.fileName;
  const add = (names: readonly string[] | undefined, said: string | false | undefined) =>
    said && !names?.includes(said) ? [...(names ?? []), said] : undefined;
  const inPlace = add(item.inPlace, event.inPlace && name);
  const timeNotKept = add(item.timeNotKept, event.timeNotKept && name);
  const partlyOverwritten = add(item.partlyOverwritten, event.partlyOverwritten);
  const said = event.refused;
  const refused = said && !item.refused?.some((r) => r.path === said.path) ? [...(item.refused ?? []), said] : undefined;
  if (!inPlace && !timeNotKept && !partlyOverwritten && !refused) return next;
  return {
    ...next,
    ...(inPlace ? { inPlace } : {}),
    ...(timeNotKept ? { timeNotKept } : {}),
    ...(partlyOverwritten ? { partlyOverwritten } : {}),
    ...(refused ? { refused } : {}),
  };
}

/** The row's outcome once its command has ended. */
export function settleItem(
  item: TransferQueueItem,
  outcome: { answer: unknown } | { failure: string; cancelled: boolean },
): TransferQueueItem {
  if ("answer" in outcome) {
    const status = outcome.answer === false ? "skipped" : "done";
    // A folder that is done went through every file it counted, whichever progress event came last.
    const completedFiles = status === "done" && item.totalFiles !== undefined ? item.totalFiles : item.completedFiles;
    return { ...item, status, progress: 100, error: undefined, completedFiles };
  }
  if (outcome.cancelled || outcome.failure.includes("Transfer cancelled")) {
    return { ...item, status: "cancelled", error: undefined };
  }
  return { ...item, status: "error", error: outcome.failure };
}

/** What a copy did, name by name: the items it wrote and those its conflict policy left alone. */
export interface CopyOutcome {
  copied: string[];
  skipped: string[];
}

/**
 * The outcome of the queue's rows (the first legs of a copy by way of a
 * temporary folder left out), in the order of the plan's names.
 */
export function queueOutcome(names: readonly string[], rows: readonly TransferQueueItem[]): CopyOutcome {
  const status = new Map<string, TransferQueueItem["status"]>();
  for (const row of rows) if (!row.step && !status.has(row.fileName)) status.set(row.fileName, row.status);
  return {
    copied: names.filter((name) => status.get(name) === "done"),
    skipped: names.filter((name) => status.get(name) === "skipped"),
  };
}

/** Cancel all: every pending row that is not running becomes cancelled. */
export function cancelPending(items: readonly TransferQueueItem[], executing: ReadonlySet<string>): TransferQueueItem[] {
  return items.map((item) =>
    item.status === "pending" && !executing.has(item.id) ? { ...item, status: "cancelled" } : item,
  );
}

/** A new transfer keeps only the rows still pending or transferring. */
export function keepUnfinished(items: readonly TransferQueueItem[]): TransferQueueItem[] {
  return items.filter((item) => item.status === "pending" || item.status === "transferring");
}

// ---------------------------------------------------------------------------
// Verified move: manifests and the remote tree

/** Relative path ("" for the item itself) to its entry; only kind and digest are compared. */
export type Manifest = Record<string, Pick<MoveManifestEntry, "directory" | "digest">>;

/** Same keys, and every key with the same kind and digest. */
export function manifestsEqual(a: Manifest, b: Manifest): boolean {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => {
    const other = b[key];
    const own = a[key];
    return own !== undefined && other !== undefined && other.directory === own.directory && other.digest === own.digest;
  });
}

/** The remote folder that holds `path` ("/" for a top-level entry). */
export function remoteParent(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut <= 0 ? "/" : path.slice(0, cut);
}

export function remoteBaseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** An entry's key in the manifest of the moved item: "" for the item itself. */
export function relativeKey(root: string, path: string): string {
  return path === root ? "" : path.slice(root.length + 1);
}

const UNKNOWN_TIME = "\u2014";

/** Whether a listing row of a file carries a usable modification time. */
export function hasKnownTime(row: FileItem): boolean {
  return typeof row.modified === "string" && row.modified !== "" && row.modified !== UNKNOWN_TIME;
}

export type TreeMismatch = { path: string } | null;

/**
 * Whether the manifest of the downloaded source describes exactly the remote
 * tree that will be deleted: the same number of entries, every entry under
 * its relative key with the same kind, and every file with a known time.
 * Answers the first path that does not fit (the root for a count mismatch).
 */
export function treeMismatch(root: string, tree: ReadonlyMap<string, FileItem>, manifest: Manifest): TreeMismatch {
  if (Object.keys(manifest).length !== tree.size) return { path: root };
  for (const [path, row] of tree) {
    const entry = manifest[relativeKey(root, path)];
    if (!entry || entry.directory !== row.isDirectory || (!row.isDirectory && !hasKnownTime(row))) return { path };
  }
  return null;
}

/** Whether a fresh listing row of a remote entry differs from the row its tree recorded. */
export function remoteEntryChanged(seen: FileItem, fresh: FileItem | undefined): boolean {
  if (!fresh || fresh.isSymlink !== false || fresh.isDirectory !== seen.isDirectory) return true;
  if (seen.isDirectory) return false;
  if (seen.revision !== undefined && fresh.revision !== seen.revision) return true;
  return fresh.size !== seen.size || fresh.modified !== seen.modified;
}

// ---------------------------------------------------------------------------
// The transfer dialog

export function defaultOptionsFor(operation: TransferOperation, defaults: TransferOptions): TransferOptions {
  return operation === "move"
    ? { ...defaults, overwrite: "rename", mode: "binary", followSymlinks: false }
    : { ...defaults, mode: "auto" };
}

export type DialogTitleKey =
  | "functionKeys.move"
  | "toolbar.upload"
  | "toolbar.download"
  | "transferDialog.extract"
  | "transferDialog.copy";

export function dialogTitleKey(direction: TransferDirection, operation: TransferOperation): DialogTitleKey {
  if (operation === "move") return "functionKeys.move";
  if (direction === "upload") return "toolbar.upload";
  if (direction === "download") return "toolbar.download";
  if (direction === "archive-extract") return "transferDialog.extract";
  return "transferDialog.copy";
}

export type PolicyChoice = { value: TransferOptions["overwrite"]; label: string };

/** The conflict policies offered, in order; none for an extraction. */
export function policyChoices(direction: TransferDirection, operation: TransferOperation): PolicyChoice[] {
  if (direction === "archive-extract") return [];
  if (operation === "move") {
    return [
      { value: "ask", label: "transferStatus.stopOnConflict" },
      { value: "skip", label: "transferDialog.skip" },
      { value: "rename", label: "transferDialog.rename" },
    ];
  }
  return [
    { value: "overwrite-older", label: "transferDialog.overwriteOlder" },
    { value: "overwrite", label: "transferDialog.overwrite" },
    { value: "skip", label: "transferDialog.skip" },
    { value: "rename", label: "transferDialog.rename" },
  ];
}

export type OptionKey = "resume" | "preserveTimestamps" | "preservePermissions" | "followSymlinks" | "createDirs" | "verifyAfterTransfer";

/** The check boxes of the advanced section, in order; none when the section is not offered. */
export function advancedOptions(direction: TransferDirection, operation: TransferOperation): OptionKey[] {
  if (direction === "archive-extract" || (operation === "move" && direction !== "local-copy")) return [];
  const local = direction === "local-copy";
  const keys: OptionKey[] = [];
  if (local) keys.push("resume", "preserveTimestamps", "preservePermissions");
  if (operation === "copy" && (local || direction === "upload" || direction === "remote-copy")) keys.push("followSymlinks");
  keys.push("createDirs");
  if (local) keys.push("verifyAfterTransfer");
  return keys;
}

/** The names line: up to 8 names all, else 6 and how many more. */
/** The names the dialog shows (all of up to 8, else the first 6) and how many it leaves out. */
export function namesShown(files: readonly string[]): { names: readonly string[]; more: number } {
  return files.length <= 8 ? { names: files, more: 0 } : { names: files.slice(0, 6), more: files.length - 6 };
}

export function namesLine(files: readonly string[], moreFiles: string): string {
  const { names, more } = namesShown(files);
  return more === 0 ? names.join(" · ") : `${names.join(" · ")} · +${more} ${moreFiles}`;
}

/** What the user chose, counted as files and folders. */
/**
 * Whether a row is a file that no one but its owner may read: its listed
 * mode (the whole mode in octal, as local and SFTP rows give it) grants its
 * group and others no reading.
 */
export function isPrivateFile(item: Pick<FileItem, "isDirectory" | "permissions">): boolean {
  if (item.isDirectory || !item.permissions || !/^[0-7]+$/.test(item.permissions)) return false;
  return (Number.parseInt(item.permissions, 8) & 0o044) === 0;
}

/**
 * Whether the transfer dialog asks what becomes of private files: a
 * transfer that puts files on a server that keeps modes (FTP, FTPS, SFTP),
 * whose sources may hold a file only its owner may read (one listed so, a
 * folder, or a copy between two servers, whose copies pass through private
 * local files). The safe answer (keep them private) is the default.
 */
export function asksAboutPrivateFiles(
  direction: TransferDirection,
  protocol: Protocol | null,
  items: readonly Pick<FileItem, "isDirectory" | "permissions">[] | undefined,
): boolean {
  if (protocol !== "ftp" && protocol !== "ftps" && protocol !== "sftp") return false;
  if (direction === "remote-copy") return true;
  if (direction !== "upload") return false;
  return (items ?? []).some((item) => item.isDirectory || isPrivateFile(item));
}

export function chosenCounts(items: readonly Pick<FileItem, "isDirectory">[]): { files: number; folders: number } {
  const folders = items.filter((item) => item.isDirectory).length;
  return { files: items.length - folders, folders };
}

export interface SummaryState {
  running: boolean;
  /** Items the user chose that are done, as files and folders. */
  done: number;
  doneFiles: number;
  doneFolders: number;
  /** The files moved by the items that are done: a file is one, a folder every file it went through. */
  movedFiles: number;
  skipped: number;
  cancelled: number;
  errors: number;
  ended: number;
  total: number;
  current: TransferQueueItem | null;
  /** The bar's maximum and value: the bytes of the whole transfer, as its text says; null value for an indeterminate bar. */
  barMax: number;
  barValue: number | null;
  /** Bytes of the chosen items moved so far, and their total (null while a folder's size is not known yet). */
  bytesDone: number;
  bytesTotal: number | null;
  icon: "running" | "error" | "cancelled" | "success";
}

/**
 * The summary counts the items the user chose: a folder is one folder, and
 * the steps of a move's verification or of a copy between servers are not
 * items. A failed or cancelled step still counts as such, since its item
 * failed with it.
 */
export function summaryOf(items: readonly TransferQueueItem[], settled: boolean): SummaryState {
  const chosen = items.filter((item) => item.step !== true);
  const count = (list: readonly TransferQueueItem[], status: TransferStatus) => list.filter((item) => item.status === status).length;
  const doneItems = chosen.filter((item) => item.status === "done");
  const doneFolders = doneItems.filter((item) => item.isDirectory === true).length;
  const done = doneItems.length;
  const skipped = count(chosen, "skipped");
  const cancelled = count(items, "cancelled");
  const errors = count(items, "error");
  const running = count(items, "transferring") > 0 || count(items, "pending") > 0 || !settled;
  const current = items.find((item) => item.status === "transferring") ?? null;
  const movedFiles = doneItems.reduce((sum, item) => sum + (item.completedFiles ?? (item.isDirectory === true ? 0 : 1)), 0);
  let bytesDone = 0;
  let bytesTotal: number | null = 0;
  for (const item of chosen) {
    const size = item.totalBytes !== undefined && item.totalBytes > 0 ? item.totalBytes : item.size;
    if (item.status === "done") bytesDone += size;
    else if (item.status === "transferring") bytesDone += item.bytesTransferred ?? 0;
    if (item.status === "skipped" || item.status === "cancelled") continue;
    if (item.isDirectory === true && item.totalBytes === undefined && item.status === "pending") bytesTotal = null;
    else if (bytesTotal !== null) bytesTotal += size;
  }
  const knownTotal = bytesTotal !== null && bytesTotal > 0 ? bytesTotal : null;
  return {
    running,
    done,
    doneFiles: done - doneFolders,
    doneFolders,
    movedFiles,
    skipped,
    cancelled,
    errors,
    ended: done + skipped + count(chosen, "cancelled") + count(chosen, "error"),
    total: chosen.length,
    current,
    barMax: knownTotal ?? 1,
    barValue: knownTotal === null ? null : Math.min(bytesDone, knownTotal),
    bytesDone,
    bytesTotal: knownTotal,
    icon: running ? "running" : errors > 0 ? "error" : cancelled > 0 ? "cancelled" : "success",
  };
}

/** One reading of the bytes moved so far, at a time in milliseconds. */
export interface RateSample {
  at: number;
  bytes: number;
}

/**
 * What the speed is read from: the readings at which the count of bytes
 * changed. A server takes an upload as its buffers open, which may be in
 * bursts seconds apart (one that reads a steady 64 KiB/s may take a third of
 * a megabyte every five seconds), so the speed is measured between such
 * changes rather than between clock ticks. The first burst fills the buffers
 * between this computer and the server at once: from then on the count leads
 * what the server itself has read, and that lead is no speed.
 */
export interface RateTrack {
  /** The first reading of this run. */
  start: RateSample | null;
  /** The first reading that moved bytes. */
  moved: RateSample | null;
  /** The last reading of the opening burst, once a pause after it showed where it ended. */
  opening: RateSample | null;
  /** The readings where the count changed (the first reading too), oldest first. */
  changes: readonly RateSample[];
}

export const emptyRateTrack: RateTrack = { start: null, moved: null, opening: null, changes: [] };

/**
 * How far back the speed looks at least: long enough that a server taking its
 * bytes in one-second bursts, or acknowledging them in steps of its buffers a
 * second or two apart, moves the reading by a tenth at most.
 */
export const RATE_WINDOW_MS = 10_000;
/** How far back a stalled transfer's speed looks: a wait is weighed against the last seconds of moving. */
const STALL_WINDOW_MS = 5000;
/** The longest it looks back, and how long readings are kept. */
const RATE_WINDOW_MAX_MS = 60_000;
const RATE_HISTORY_MS = 120_000;
/** A pause of this long, within the first seconds of moving, ends the opening burst. */
const OPENING_PAUSE_MS = 1000;
const OPENING_WITHIN_MS = 3000;
/** A gap between changes shorter than this is no pause. */
const MIN_GAP_MS = 1000;

/** The track with one more reading; a drop in bytes (a new run) starts over. */
export function trackReading(track: RateTrack, reading: RateSample): RateTrack {
  const last = track.changes[track.changes.length - 1];
  if (!track.start || !last || reading.bytes < last.bytes) {
    return { start: reading, moved: null, opening: null, changes: [reading] };
  }
  if (reading.bytes === last.bytes) return track;
  const moved = track.moved ?? reading;
  let opening = track.opening;
  if (
    !opening &&
    track.moved &&
    reading.at - last.at >= OPENING_PAUSE_MS &&
    last.at - track.moved.at <= OPENING_WITHIN_MS
  ) {
    opening = last;
  }
  // Readings before the opening burst's end, and those out of reach, go.
  const all = [...track.changes, reading];
  const kept = all.slice(opening ? Math.max(0, all.indexOf(opening)) : 0);
  return { start: track.start, moved, opening, changes: kept.filter((c) => reading.at - c.at <= RATE_HISTORY_MS) };
}

/**
 * Whether a transfer's count may run ahead of the far side: one that sends to
 * a server counts what the server acknowledged, except an FTP upload, whose
 * count leaves out what the server's system took in but its program has not
 * read yet.
 */
export function countsAhead(direction: TransferDirection, protocol: Protocol | null = null): boolean {
  if (direction === "upload" && (protocol === "ftp" || protocol === "ftps")) return false;
  return direction === "upload" || direction === "remote-copy";
}

export interface RateEstimate {
  /** Bytes per second, or null until it can be said. */
  speed: number | null;
  /** Whole seconds left, at least 1 while the transfer runs; null when it cannot be said. */
  secondsLeft: number | null;
}

/**
 * The speed and the time left at `now` (milliseconds, the clock of the
 * readings), for `total` bytes when known. `ahead`: the count may run ahead
 * of the far side by what buffers on the way hold (an upload counts what
 * the server acknowledged, not what it read); a download counts what
 * arrived.
 *
 * The speed is the bytes between two changes of the count over the time
 * between them: the last change, and the last one at least a window before it
 * (10 s, or twice the longest gap between changes where the server takes its
 * bytes in bursts); for an upload never before the end of the opening burst,
 * whose bytes fill buffers rather than reach the server (no speed is said
 * until that end is known). Once the count has stood still
 * longer than its longest gap (and before it reached the total), that wait
 * counts too, weighed against the last 5 s of moving as well, so a stalled
 * transfer slows down soon rather than stopping dead or keeping its old speed.
 *
 * The time left follows the server's own count: the bytes counted less what
 * the opening burst put ahead of the server, going on at that speed since
 * the last change (once the count has reached the total, for as long as the
 * server reads what its buffers hold).
 */
export function estimateRate(track: RateTrack, now: number, total: number | null, ahead: boolean): RateEstimate {
  const none: RateEstimate = { speed: null, secondsLeft: null };
  const { start, moved } = track;
  const latest = track.changes[track.changes.length - 1];
  if (!start || !moved || !latest) return none;
  let from = ahead ? track.opening : moved;
  if (!from) {
    // Until the opening burst has shown where it ends (or that there was
    // none), its rate is that of filling buffers.
    const pausing = now - latest.at >= OPENING_PAUSE_MS && latest.at - moved.at <= OPENING_WITHIN_MS;
    if (pausing || now - moved.at < OPENING_WITHIN_MS + OPENING_PAUSE_MS) return none;
    from = moved;
  }
  const at = track.changes.indexOf(from);
  const changes = at >= 0 ? track.changes.slice(at) : track.changes.filter((c) => c.at > from.at);
  const last = changes[changes.length - 1];
  if (!last || changes.length < 2) return none;
  let longestGap = MIN_GAP_MS;
  for (let i = 1; i < changes.length; i += 1) longestGap = Math.max(longestGap, changes[i]!.at - changes[i - 1]!.at);
  // The last change at least `window` before the last one (else the first).
  const firstWithin = (window: number) => {
    let first = changes[0]!;
    for (const c of changes) {
      if (c.at > last.at - window) break;
      first = c;
    }
    return first;
  };
  const window = Math.min(RATE_WINDOW_MAX_MS, Math.max(RATE_WINDOW_MS, 2 * longestGap));
  const first = firstWithin(window);
  const span = last.at - first.at;
  if (span < MIN_GAP_MS) return none;
  const since = Math.max(0, now - last.at);
  // Once every byte is counted, the count stands still while the server reads on.
  const drained = total !== null && last.bytes >= total;
  const waited = drained ? 0 : Math.max(0, since - longestGap);
  let speed = ((last.bytes - first.bytes) * 1000) / (span + waited);
  if (waited > 0) {
    const recent = firstWithin(Math.min(window, Math.max(STALL_WINDOW_MS, 2 * longestGap)));
    const recentSpan = last.at - recent.at;
    if (recentSpan >= MIN_GAP_MS) speed = Math.min(speed, ((last.bytes - recent.bytes) * 1000) / (recentSpan + waited));
  }
  if (total === null) return { speed, secondsLeft: null };
  const lead =
    ahead && track.opening ? Math.max(0, track.opening.bytes - start.bytes - (speed * (track.opening.at - moved.at)) / 1000) : 0;
  const going = drained ? since : Math.min(since, longestGap);
  const left = (total - (last.bytes - lead) - (speed * going) / 1000) / speed;
  if (drained && left <= 0) return { speed, secondsLeft: null };
  return { speed, secondsLeft: Math.max(1, Math.ceil(left)) };
}

/** Bytes with one decimal in the largest unit that keeps the number above 1. */
export function formatBytes(bytes: number): string {
  const units = ["KB", "MB", "GB", "TB"];
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

/** A time span in the units a clock shows: "45 s", "3 min 05 s", "1 h 02 min". */
export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${String(s % 60).padStart(2, "0")} s`;
  return `${Math.floor(s / 3600)} h ${String(Math.floor((s % 3600) / 60)).padStart(2, "0")} min`;
}

/** The dialog's finished and failed flags. */
export function dialogPhase(items: readonly TransferQueueItem[], transferring: boolean, settled: boolean) {
  const finished = transferring && settled && !items.some((i) => i.status === "pending" || i.status === "transferring");
  const failed = items.some((i) => i.status === "error" || i.status === "cancelled");
  return { finished, failed };
}

/**
 * The files a summary says one thing of, as it lists them: each once, in
 * the order of the language's collation with numbers by value ("file2"
 * before "file10"), equal texts of different spelling by their code points.
 */
export function notedFiles(names: readonly string[], locale: string): string[] {
  const collator = new Intl.Collator(locale, { numeric: true });
  return [...new Set(names)].sort((a, b) => collator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0));
}
