/**
 * The application's own file clipboard: a JSON array in local storage of
 * copied local files, archive entries, and (from older versions) plain path
 * texts. Reading for the menus never fails: text that is not JSON, a value
 * that is not an array, and elements of a shape this version does not know
 * count as nothing, so a damaged or foreign value cannot break the page.
 * Pasting it is the one reading that reports damaged text.
 */
import { joinPath } from "@/lib/helpers";

export const FILE_CLIPBOARD_KEY = "quarn.fileClipboard.v1";

/** A local file or folder. */
export interface ClipboardFile {
  path: string;
  isDirectory: boolean;
}

/** An entry inside an archive, copied from the archive folder `stripPrefix` ("" at the root). */
export interface ClipboardArchiveEntry {
  archivePath: string;
  entryPath: string;
  name: string;
  isDirectory: boolean;
  stripPrefix: string;
}

/** A plain path text: the older form of a file entry, still read, never written. */
export type ClipboardElement = ClipboardFile | ClipboardArchiveEntry | string;

function element(value: unknown): ClipboardElement | null {
  if (typeof value === "string") return value;
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  const isDirectory = v.isDirectory === true;
  if (typeof v.archivePath === "string" && typeof v.entryPath === "string") {
    return {
      archivePath: v.archivePath,
      entryPath: v.entryPath,
      name: typeof v.name === "string" ? v.name : "",
      isDirectory,
      stripPrefix: typeof v.stripPrefix === "string" ? v.stripPrefix : "",
    };
  }
  if (typeof v.path === "string") return { path: v.path, isDirectory };
  return null;
}

/** The elements of a stored clipboard text that this version knows, in order. */
export function parseFileClipboard(text: string | null | undefined): ClipboardElement[] {
  if (typeof text !== "string") return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.map(element).filter((e): e is ClipboardElement => e !== null);
}

export function readFileClipboard(storage: Pick<Storage, "getItem"> | undefined = safeStorage()): ClipboardElement[] {
  try {
    return parseFileClipboard(storage?.getItem(FILE_CLIPBOARD_KEY));
  } catch {
    return [];
  }
}

/**
 * The stored elements for a paste. Unlike the menu's reading, a stored text
 * that is not JSON is an error here (the paste stops with it and writes
 * nothing); nothing stored is an empty clipboard.
 */
export function readFileClipboardForPaste(storage: Pick<Storage, "getItem"> | undefined = safeStorage()): ClipboardElement[] {
  const text = storage?.getItem(FILE_CLIPBOARD_KEY) ?? null;
  if (text === null) return [];
  const value: unknown = JSON.parse(text);
  return Array.isArray(value) ? parseFileClipboard(text) : [];
}

/** Replaces the stored clipboard. */
export function writeFileClipboard(
  elements: readonly ClipboardElement[],
  storage: Pick<Storage, "setItem"> | undefined = safeStorage(),
): void {
  storage?.setItem(FILE_CLIPBOARD_KEY, JSON.stringify(elements));
}

/** One step of a paste: a local copy (`isDirectory` null: ask the back end), or one extraction per archive and folder. */
export type PasteStep =
  | { kind: "copy"; from: string; to: string; isDirectory: boolean | null }
  | { kind: "extract"; archivePath: string; files: string[]; stripPrefix: string };

const isArchiveEntry = (element: ClipboardElement): element is ClipboardArchiveEntry =>
  typeof element === "object" && "archivePath" in element;

/**
 * What pasting `elements` into `folder` does, in order: the files and folders
 * one by one (each to the folder under its last path component; an element
 * without one is skipped), then the archive entries, grouped by archive and
 * archive folder in order of first appearance.
 */
export function pasteSteps(elements: readonly ClipboardElement[], folder: string): PasteStep[] {
  const copies: PasteStep[] = [];
  const groups = new Map<string, Extract<PasteStep, { kind: "extract" }>>();
  for (const element of elements) {
    if (isArchiveEntry(element)) {
      const key = JSON.stringify([element.archivePath, element.stripPrefix]);
      const group = groups.get(key);
      if (group) group.files.push(element.entryPath);
      else groups.set(key, { kind: "extract", archivePath: element.archivePath, files: [element.entryPath], stripPrefix: element.stripPrefix });
      continue;
    }
    const from = typeof element === "string" ? element : element.path;
    const name = from.split("/").filter((part) => part !== "").pop();
    if (name === undefined) continue;
    copies.push({ kind: "copy", from, to: joinPath(folder, name), isDirectory: typeof element === "string" ? null : element.isDirectory });
  }
  return [...copies, ...groups.values()];
}

/** Whether there is anything to paste. */
export function clipboardHasFiles(storage?: Pick<Storage, "getItem">): boolean {
  return readFileClipboard(storage).length > 0;
}

function safeStorage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}
