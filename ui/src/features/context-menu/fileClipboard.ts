/**
 * The application's own file clipboard: a JSON array in local storage of
 * copied local files, archive entries, and (from older versions) plain path
 * texts. Reading never fails: text that is not JSON, a value that is not an
 * array, and elements of a shape this version does not know count as
 * nothing, so a damaged or foreign value cannot break the page.
 */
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
