/**
 * The pure decisions behind the file operations and the small dialogs: where
 * a change was asked for and whether the panel is still there, whether a row
 * changed since the user saw it, the delete progress bar, and the reading of
 * what the user types into the prompts. Nothing here touches the page or the
 * back end.
 */
import type { FileItem, Protocol } from "@/api";
import type { LanguageCode } from "@/i18n";
import { drawnName } from "@/lib/fileNames";
import { joinPath, requireSingleName } from "@/lib/helpers";

export type Side = "left" | "right";
export type PanelMode = "local" | "remote";

const PARENT = "..";

// ---------------------------------------------------------------------------
// Where a change was asked for

/** What the operations read of a panel; the window's descriptors carry more. */
export interface OperationPanel {
  mode: PanelMode;
  /** The hosting whose listing a server panel shows; null while it loads. */
  listingHostId: string | null;
  path: string;
  isArchiveView: boolean;
  files: FileItem[];
  selection: { selected: ReadonlySet<string>; clear: () => void };
  refresh: () => void;
}

/** The active hosting as the re-checks read it. */
export interface ActiveHosting {
  id: string;
  protocol: Protocol;
  /** Its connection status now. */
  connected: boolean;
}

/** The place a rename, new folder or delete was asked for. */
export interface LocationSnapshot {
  panel: Side;
  mode: PanelMode;
  path: string;
  /** The active hosting of a server panel; absent for a local one. */
  remoteHostingId?: string;
}

/**
 * The place a change on `panel` would be made, or null when it cannot be
 * made there: inside an archive, before the first listing, or on a server
 * panel that is not connected or not showing the active hosting's listing.
 */
export function takeSnapshot(side: Side, panel: OperationPanel, host: ActiveHosting | null): LocationSnapshot | null {
  if (panel.isArchiveView || panel.path === "") return null;
  if (panel.mode === "remote") {
    if (!host || panel.listingHostId !== host.id || !host.connected) return null;
    return { panel: side, mode: "remote", path: panel.path, remoteHostingId: host.id };
  }
  return { panel: side, mode: "local", path: panel.path };
}

/** Whether the panel still shows the place of the snapshot (same mode, path and hosting, still connected). */
export function stillAt(snapshot: LocationSnapshot, panel: OperationPanel, host: ActiveHosting | null): boolean {
  if (panel.mode !== snapshot.mode || panel.path !== snapshot.path || panel.isArchiveView) return false;
  if (panel.mode === "local") return true;
  const id = snapshot.remoteHostingId;
  return id !== undefined && host !== null && host.id === id && panel.listingHostId === id && host.connected;
}

/**
 * Whether a row differs from the row the user saw: gone, another change
 * token, kind, link flag, size, time or link target.
 */
export function rowChanged(seen: FileItem, fresh: FileItem | undefined): boolean {
  if (!fresh) return true;
  if (seen.revision !== undefined && fresh.revision !== seen.revision) return true;
  if (fresh.isDirectory !== seen.isDirectory) return true;
  if ((fresh.isSymlink ?? false) !== (seen.isSymlink ?? false)) return true;
  if (fresh.size !== seen.size || fresh.modified !== seen.modified) return true;
  return (fresh.isSymlink ?? false) && fresh.symlinkTarget !== seen.symlinkTarget;
}

/** A name a delete may be asked for: not empty, not "." or "..", no "/" or NUL. */
export function isDeletableName(name: string): boolean {
  return name !== "" && name !== "." && name !== PARENT && !/[/\0]/.test(name);
}

/** The last non-empty "/"-separated part of a path; the path itself when it has none, "/" for an empty one. */
export function lastName(path: string): string {
  if (path === "") return "/";
  const parts = path.split("/").filter((part) => part !== "");
  return parts.length > 0 ? (parts[parts.length - 1] as string) : path;
}

// ---------------------------------------------------------------------------
// Delete progress

export type DeleteStatus = "pending" | "deleting" | "done" | "error";

export interface DeleteProgressState {
  id: string;
  mode: PanelMode;
  rootPath: string;
  currentPath: string;
  currentName: string;
  completedItems: number;
  totalItems: number;
  status: DeleteStatus;
  startedAt: number;
  error: string;
}

/** The whole percent done: by items when there is a total, else all or nothing. */
export function deletePercent(progress: Pick<DeleteProgressState, "status" | "completedItems" | "totalItems">): number {
  if (progress.totalItems > 0) return Math.min(100, Math.round((progress.completedItems / progress.totalItems) * 100));
  return progress.status === "done" ? 100 : 0;
}

/** The bar's width in percent: a running delete always shows some bar, an error a sliver. */
export function deleteBarWidth(progress: Pick<DeleteProgressState, "status" | "completedItems" | "totalItems">): number {
  const percent = deletePercent(progress);
  if (progress.status === "error") return Math.max(2, percent);
  if (progress.status === "done") return percent;
  return Math.max(6, percent);
}

// ---------------------------------------------------------------------------
// Properties

/** A size as the properties dialog writes it: B, then KB, MB with one decimal, GB with two. */
export function formatPropertySize(bytes: number): string {
  const KIB = 1024;
  if (bytes === 0) return "0 B";
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < KIB * KIB) return `${(bytes / KIB).toFixed(1)} KB`;
  if (bytes < KIB * KIB * KIB) return `${(bytes / (KIB * KIB)).toFixed(1)} MB`;
  return `${(bytes / (KIB * KIB * KIB)).toFixed(2)} GB`;
}

/** "Folder"; for a name with a non-empty last "."-part, that part in capitals and "file"; else "File". */
export function propertyType(item: Pick<FileItem, "name" | "isDirectory">, labels: { folder: string; file: string }): string {
  if (item.isDirectory) return labels.folder;
  const dot = item.name.lastIndexOf(".");
  const extension = dot >= 0 ? item.name.slice(dot + 1) : "";
  return extension !== "" ? `${extension.toUpperCase()} ${labels.file.toLowerCase()}` : labels.file;
}

/**
 * A listing's permission text as Properties shows it: an octal mode (a
 * server's whole mode, file-type bits included, such as "100644") as its
 * permission digits and their letters, "644 (rw-r--r--)", with set-user,
 * set-group and sticky bits as a fourth digit and "s"/"t" letters
 * ("4755 (rwsr-xr-x)"); any other text ("dir", "unknown") as it is.
 */
export function formatPermissions(text: string): string {
  if (!/^[0-7]{1,7}$/.test(text)) return text;
  const mode = Number.parseInt(text, 8) & 0o7777;
  const special = mode >> 9;
  const letters = [6, 3, 0].map((shift, i) => {
    const bits = (mode >> shift) & 7;
    const flag = (special >> (2 - i)) & 1;
    const execute = i === 2 ? ["-", "x", "T", "t"] : ["-", "x", "S", "s"];
    return `${bits & 4 ? "r" : "-"}${bits & 2 ? "w" : "-"}${execute[(bits & 1) + flag * 2]}`;
  });
  const digits = mode.toString(8).padStart(3, "0");
  return `${digits} (${letters.join("")})`;
}

// ---------------------------------------------------------------------------
// What the prompts read

const MIB = 1024 * 1024;

/**
 * The part size of a split in bytes: the text's leading whole number (a sign
 * counts) in MiB; no number or 0 gives 10 MiB, and at least 1 MiB is used.
 */
export function splitChunkBytes(text: string): number {
  const match = /^[+-]?\d+/.exec(text);
  let mib = match ? Number.parseInt(match[0], 10) : 0;
  if (mib === 0 || Number.isNaN(mib)) mib = 10;
  return Math.max(1, mib) * MIB;
}

/** The ending that select-by-extension matches: lower case, with a "." in front. */
export function extensionSuffix(text: string): string {
  const lower = text.toLowerCase();
  return lower.startsWith(".") ? lower : `.${lower}`;
}

/** The listed names (".." left out) whose lower-cased form ends with the typed extension. */
export function namesWithExtension(files: readonly Pick<FileItem, "name">[], text: string): Set<string> {
  const suffix = extensionSuffix(text);
  const names = new Set<string>();
  for (const { name } of files) if (name !== PARENT && name.toLowerCase().endsWith(suffix)) names.add(name);
  return names;
}

const natural = new Intl.Collator(undefined, { numeric: true });

/** Names in natural order: the locale's order with numbers compared by value. */
export function naturalOrder(names: readonly string[]): string[] {
  return [...names].sort((a, b) => natural.compare(a, b));
}

/** A name's extension with its dot: the text from the last "." on, or "" without a dot (".env" keeps all of itself). */
function extensionWithDot(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? name.slice(dot) : "";
}

export interface BatchRenamePlan {
  from: string[];
  to: string[];
}

/**
 * The names of a batch rename with `prefix`: the names in natural order, the
 * i-th (from 1) becoming prefix, i and its extension. Refused when the prefix
 * is no single name, or a new name is taken by a listed item that is not
 * being renamed.
 */
export function batchRenamePlan(prefix: string, names: readonly string[], listed: readonly string[]): BatchRenamePlan {
  const stem = requireSingleName(prefix);
  const from = naturalOrder(names);
  const to = from.map((name, i) => `${stem}${i + 1}${extensionWithDot(name)}`);
  const renamed = new Set(from);
  const taken = new Set(listed);
  const clash = to.find((name) => taken.has(name) && !renamed.has(name));
  if (clash !== undefined) throw new Error(`Rename target already exists: ${drawnName(clash)}`);
  return { from, to };
}

const ARCHIVE_ENDING = /\.(zip|tar|tar\.gz|tgz)$/i;

/** The name a new archive is offered under: one source's name without an archive ending, else "archive"; then ".zip". */
export function defaultArchiveName(sourcePaths: readonly string[]): string {
  if (sourcePaths.length !== 1) return "archive.zip";
  const stem = (sourcePaths[0] as string).replace(ARCHIVE_ENDING, "");
  return `${stem === "" ? "archive" : stem}.zip`;
}

/** The typed archive name as one name, with ".zip" added unless it ends so (any case). */
export function archiveFileName(text: string): string {
  const name = requireSingleName(text);
  return /\.zip$/i.test(name) ? name : `${name}.zip`;
}

/** The date text offered for an item: its own time, or a fixed one when it has none. */
export function defaultDateText(modified: string | undefined): string {
  const text = (modified ?? "").trim();
  return text === "" || text === "\u2014" ? "2026-05-31 12:00" : text;
}

/**
 * The mode a permissions prompt offers for these rows: their permission bits
 * (at least three octal digits, "600"), when every row carries an octal mode
 * and they all agree; else the empty text, so that confirming never sets a
 * mode nobody chose.
 */
export function currentModeText(rows: readonly Pick<FileItem, "permissions">[]): string {
  let offered: string | null = null;
  for (const row of rows) {
    const text = row.permissions ?? "";
    if (!/^[0-7]{1,11}$/.test(text)) return "";
    const mode = (Number.parseInt(text, 8) & 0o7777).toString(8).padStart(3, "0");
    if (offered !== null && offered !== mode) return "";
    offered = mode;
  }
  return offered ?? "";
}

/**
 * A path written the one way: backslashes become "/", runs of "/" one, no
 * "/" at the end; nothing left is "/".
 */
export function normalizePath(path: string): string {
  const single = path.replace(/\\/g, "/").replace(/\/+/g, "/");
  const trimmed = single.length > 1 ? single.replace(/\/$/, "") : single;
  return trimmed === "" ? "/" : trimmed;
}

/** Whether `target` is the folder `folder` or lies inside it (both normalised). */
export function isInsideFolder(target: string, folder: string): boolean {
  const t = normalizePath(target);
  const f = normalizePath(folder);
  return t === f || t.startsWith(f === "/" ? "/" : `${f}/`);
}

/** Refusals of the target-folder prompts, in the window's languages. */
export interface TargetFolderTexts {
  absoluteFolder: string;
}

export const targetFolderTexts: Record<LanguageCode, TargetFolderTexts> = {
  cs: { absoluteFolder: "Zadejte úplnou cestu k cílové složce, začínající znakem /." },
  en: { absoluteFolder: "Enter the full path of the target folder, starting with /." },
  de: { absoluteFolder: "Geben Sie den vollständigen Pfad des Zielordners ein, beginnend mit /." },
  sk: { absoluteFolder: "Zadajte úplnú cestu k cieľovému priečinku, začínajúcu znakom /." },
  pl: { absoluteFolder: "Podaj pełną ścieżkę folderu docelowego, zaczynającą się od /." },
  es: { absoluteFolder: "Escriba la ruta completa de la carpeta de destino, empezando por /." },
};

/**
 * The folder a copy, move or extraction goes to: only an absolute path is
 * taken. A relative text or "~" would otherwise be read against the folder
 * the application happens to run in, so it is refused with `refusal`.
 */
export function targetFolder(text: string, refusal: string): string {
  const folder = text.trim();
  if (!folder.startsWith("/")) throw new Error(refusal);
  return folder;
}

/** The paths of the parts of a join: the names in natural order inside `folder`. */
export function combineParts(folder: string, names: readonly string[]): string[] {
  return naturalOrder(names).map((name) => joinPath(folder, name));
}
