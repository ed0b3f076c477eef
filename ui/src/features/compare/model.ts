/**
 * Folder compare: the two panels' listings set side by side by name. The
 * statuses speak from one side's point of view, the reference side: the local
 * panel when the other one shows a server (whichever column it sits in), else
 * the left panel. "newer" says the reference side's copy is newer,
 * "local-only" that only the reference side has the name, "remote-only" that
 * only the other side has it. Against a server that keeps no file times, a
 * row's time says when the server received the copy, so those times are never
 * compared: a listed checksum is compared with the other copy's digest, and
 * without one equal sizes are "same-untimed".
 */
import type { ConflictPolicy, FileItem } from "@/api";

export type CompareStatus = "same" | "same-untimed" | "newer" | "older" | "size-differs" | "local-only" | "remote-only";

export type CompareSideName = "left" | "right";

/** How a side's `modified` texts are to be read. */
export type TimeBase =
  /** Wall-clock time of this computer's time zone (local listings, zip members). */
  | "local"
  /** UTC (SFTP, Bunny Storage, tar members). */
  | "utc"
  /** FTP: machine-readable (MLSD) rows, which carry a revision, are UTC; LIST rows are local time. */
  | "ftp"
  /** A server that keeps no file times (Bunny Storage): a row's time is when the server received it, never compared. */
  | "none";

export interface CompareSide {
  /** The listing as shown (hidden names already left out when they are hidden). */
  files: readonly FileItem[];
  /** What the side really is. */
  kind: "local" | "remote";
  times: TimeBase;
  /** The folder whose files can be read for their digests (a local folder, not an archive); null or absent otherwise. */
  folder?: string | null;
  /** Lower-case SHA-256 digests of this side's files as far as they are known, by name. */
  digests?: ReadonlyMap<string, string>;
}

export interface CompareStats {
  same: number;
  sameUntimed: number;
  newer: number;
  older: number;
  localOnly: number;
  remoteOnly: number;
  sizeDiffers: number;
}

export interface CompareResult {
  statusMap: ReadonlyMap<string, CompareStatus>;
  stats: CompareStats;
  /** The side the statuses speak for. */
  reference: CompareSideName;
  /** Whether one of the sides is a server (the labels say "local" and "server" only then). */
  hasServer: boolean;
}

const PARENT = "..";
const TIME_TEXT = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})/;

/**
 * A row's modification time as milliseconds since the epoch, or null when it
 * is unknown (an em dash, an empty text, or a text that is no date).
 */
export function instantOf(item: FileItem, times: TimeBase): number | null {
  const match = TIME_TEXT.exec(item.modified);
  if (!match) return null;
  const [year, month, day, hour, minute] = match.slice(1).map(Number) as [number, number, number, number, number];
  const utc = times === "utc" || (times === "ftp" && item.revision !== undefined);
  const value = utc
    ? Date.UTC(year, month - 1, day, hour, minute)
    : new Date(year, month - 1, day, hour, minute).getTime();
  return Number.isNaN(value) ? null : value;
}

const DAY_MS = 86_400_000;

/**
 * Whether a row's time is known to the day only: an FTP server's LIST line
 * gives a file more than half a year old (or dated ahead) its date without a
 * clock time, which is read as midnight UTC.
 */
function knownToTheDay(item: FileItem, times: TimeBase, instant: number): boolean {
  return times === "ftp" && item.revision === undefined && instant % DAY_MS === 0;
}

/** A file's content digest: the one its listing gives, else the one computed for its side. */
function digestOf(item: FileItem, side: CompareSide): string | undefined {
  return item.checksum ?? side.digests?.get(item.name);
}

/** How the reference copy stands against the other one. */
function decide(mine: FileItem, mineSide: CompareSide, theirs: FileItem, theirSide: CompareSide): CompareStatus {
  if (mine.isDirectory && theirs.isDirectory) return "same";
  if (mine.size !== theirs.size) return "size-differs";
  if (mineSide.times === "none" || theirSide.times === "none") {
    // The server's time is when it received the copy: the contents decide
    // where both digests are known, else the sizes alone.
    const a = digestOf(mine, mineSide);
    const b = digestOf(theirs, theirSide);
    if (a !== undefined && b !== undefined) return a === b ? "same" : "size-differs";
    return "same-untimed";
  }
  const mineTimes = mineSide.times;
  const theirTimes = theirSide.times;
  let a = instantOf(mine, mineTimes);
  let b = instantOf(theirs, theirTimes);
  // A copy whose time is unknown is neither newer nor older.
  if (a === null || b === null) return "same";
  // Where one side tells only the day, the two are compared by their days.
  if (knownToTheDay(mine, mineTimes, a) || knownToTheDay(theirs, theirTimes, b)) {
    a = Math.floor(a / DAY_MS);
    b = Math.floor(b / DAY_MS);
  }
  if (a > b) return "newer";
  if (a < b) return "older";
  return "same";
}

const STAT_OF: Record<CompareStatus, keyof CompareStats> = {
  same: "same",
  "same-untimed": "sameUntimed",
  newer: "newer",
  older: "older",
  "size-differs": "sizeDiffers",
  "local-only": "localOnly",
  "remote-only": "remoteOnly",
};

/** Compares the two listings by name; ".." takes no part. */
export function compareListings(left: CompareSide, right: CompareSide): CompareResult {
  const reference: CompareSideName = left.kind === "remote" && right.kind === "local" ? "right" : "left";
  const [mine, theirs] = reference === "left" ? [left, right] : [right, left];

  const others = new Map<string, FileItem>();
  for (const item of theirs.files) if (item.name !== PARENT) others.set(item.name, item);

  const statusMap = new Map<string, CompareStatus>();
  for (const item of mine.files) {
    if (item.name === PARENT) continue;
    const other = others.get(item.name);
    if (other) {
      others.delete(item.name);
      statusMap.set(item.name, decide(item, mine, other, theirs));
    } else {
      statusMap.set(item.name, "local-only");
    }
  }
  for (const name of others.keys()) statusMap.set(name, "remote-only");

  const stats: CompareStats = { same: 0, sameUntimed: 0, newer: 0, older: 0, localOnly: 0, remoteOnly: 0, sizeDiffers: 0 };
  for (const status of statusMap.values()) stats[STAT_OF[status]] += 1;
  return { statusMap, stats, reference, hasServer: left.kind === "remote" || right.kind === "remote" };
}

/**
 * The names of `from`'s listing that a one-click sync copies to the other
 * side: its copy is newer, only it has the name, or the copies differ. Copies
 * that are the same, by time or by content and size, are never offered.
 */
export function syncNames(result: CompareResult, from: CompareSideName, listing: readonly FileItem[]): string[] {
  const wanted: readonly CompareStatus[] =
    from === result.reference ? ["newer", "local-only", "size-differs"] : ["older", "remote-only", "size-differs"];
  const names: string[] = [];
  for (const item of listing) {
    const status = result.statusMap.get(item.name);
    if (item.name !== PARENT && status !== undefined && wanted.includes(status)) names.push(item.name);
  }
  return names;
}

/** What a sync did: the names it copied and those it left alone, with the policy that left them. */
export interface SyncSummary {
  policy: ConflictPolicy;
  copied: readonly string[];
  skipped: readonly string[];
}

/** Why a sync left a name alone, by the policy it ran with. */
export type SkipReason = "notNewer" | "exists" | "other";

export function skipReason(policy: ConflictPolicy): SkipReason {
  if (policy === "overwrite-older") return "notNewer";
  if (policy === "skip") return "exists";
  return "other";
}

/** The message key of each status's label, by what the sides really are. */
export function compareLabelKeys(result: Pick<CompareResult, "hasServer">): Record<CompareStatus, string> {
  return {
    newer: "compare.newer",
    older: "compare.older",
    "size-differs": "compare.differs",
    "local-only": result.hasServer ? "compare.localOnly" : "compare.leftOnly",
    "remote-only": result.hasServer ? "compare.remoteOnly" : "compare.rightOnly",
    same: "compare.same",
    "same-untimed": "compare.sameUntimed",
  };
}

/**
 * The files of the sides whose digests the comparison still needs: a pair of
 * equal sizes where one side keeps no times and its listing gives a checksum,
 * and the other copy lies in a readable folder and has no digest yet. Answered
 * as [side, name] pairs, "left" or "right" by the side that is to be read.
 */
export function digestsWanted(left: CompareSide, right: CompareSide): { side: CompareSideName; name: string }[] {
  const wanted: { side: CompareSideName; name: string }[] = [];
  const scan = (readable: CompareSide, name: CompareSideName, listed: CompareSide) => {
    if (!readable.folder || listed.times !== "none") return;
    const checksums = new Map<string, FileItem>();
    for (const item of listed.files) if (!item.isDirectory && item.checksum !== undefined) checksums.set(item.name, item);
    if (checksums.size === 0) return;
    for (const item of readable.files) {
      const other = checksums.get(item.name);
      if (!other || item.isDirectory || item.size !== other.size) continue;
      if (item.checksum === undefined && !readable.digests?.has(item.name)) wanted.push({ side: name, name: item.name });
    }
  };
  scan(left, "left", right);
  scan(right, "right", left);
  return wanted;
}

/** How a panel's times are read: by where it is and, for a server, by its protocol. */
export function timeBaseOf(
  location: "local" | "archive" | "remote",
  details: { protocol?: string | null; archivePath?: string | null } = {},
): TimeBase {
  if (location === "remote") {
    if (details.protocol === "bunnyStorage") return "none";
    return details.protocol === "ftp" || details.protocol === "ftps" ? "ftp" : "utc";
  }
  if (location === "archive") return /\.(tar|tar\.gz|tgz)$/i.test(details.archivePath ?? "") ? "utc" : "local";
  return "local";
}
