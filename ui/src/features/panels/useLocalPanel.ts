import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import {
  archiveListDir,
  type FileItem,
  type FileListPage,
  fsGetHome,
  fsList,
  fsListHead,
  fsListPage,
  openDialog,
} from "@/api";
import { toast } from "@/components/ui/toast";
import { useI18n } from "@/i18n";
import { runAtOnce, runInSlices } from "@/lib/slices";

import { parentPath } from "./model";

/** What a local panel shows: a folder, or a folder inside an archive file. */
export type LocalLocation =
  | { kind: "fs"; path: string }
  | {
      kind: "archive";
      /** The archive file's local path. */
      archivePath: string;
      /** "/"-separated folder inside the archive; "" for its root. */
      innerPath: string;
      /** The folder that going up from the archive's root returns to. */
      hostPath: string;
    };

export interface LocalPanelModel {
  /** The shown path: the folder, or the archive path, "!/" and the folder inside it; "" before the first listing. */
  path: string;
  files: FileItem[];
  /** False while `files` holds only the first rows of the folder being opened (its whole listing follows). */
  complete: boolean;
  /** Lists a folder; resolves to its rows when they were applied, else to nothing. */
  navigate: (path: string) => Promise<FileItem[] | undefined>;
  openArchive: (archivePath: string, innerPath?: string, hostPath?: string) => Promise<FileItem[] | undefined>;
  navigateUp: () => void;
  /** Lists the location again; resolves once its rows are applied (or the listing failed). */
  refresh: () => Promise<void>;
  isArchiveView: boolean;
  archivePath: string | null;
  archiveInnerPath: string | null;
}

/**
 * A folder is opened with its first `HEAD_ROWS` rows, which fill the view
 * long before a large folder's whole listing arrives; a folder with fewer
 * rows is then listed whole.
 */
export const HEAD_ROWS = 200;

/**
 * The rest of a large folder comes in pages of this many rows, each read and
 * added in a short task of its own, so that the page stays responsive while
 * 100,000 rows arrive.
 */
export const PAGE_ROWS = 5000;

/** Pages asked for at once: the next one is on its way while one is read. */
const PAGES_IN_FLIGHT = 3;

/** Where the user's picked cloud-storage folder is remembered. */
export const CLOUD_FALLBACK_KEY = "quarn.onedriveFallbackPath";
const PICKER_TITLE = "Select OneDrive folder";

export function shownPath(location: LocalLocation | null): string {
  if (!location) return "";
  return location.kind === "fs" ? location.path : `${location.archivePath}!/${location.innerPath}`;
}

/** One level up: the parent folder, the archive's host folder from its root, or the parent folder inside it. */
export function locationAbove(location: LocalLocation): LocalLocation {
  if (location.kind === "fs") return { kind: "fs", path: parentPath(location.path) };
  if (location.innerPath === "") return { kind: "fs", path: location.hostPath };
  const inner = location.innerPath.replace(/\/+$/, "");
  const cut = inner.lastIndexOf("/");
  return { ...location, innerPath: cut < 0 ? "" : inner.slice(0, cut) };
}

/**
 * A listing failure that stands for a cloud-storage folder the system keeps
 * from the application: an access refusal that names CloudStorage. Other
 * refusals ("Access denied", a bare "Operation not permitted") are plain
 * failures.
 */
export function isCloudAccessError(text: string): boolean {
  const lower = text.toLowerCase();
  const refused = lower.includes("access denied") || lower.includes("operation not permitted");
  return refused && lower.includes("cloudstorage");
}

function sameLocation(a: LocalLocation | null, b: LocalLocation | null): boolean {
  if (!a || !b || a.kind !== b.kind) return false;
  if (a.kind === "fs") return a.path === (b as typeof a).path;
  const other = b as typeof a;
  return a.archivePath === other.archivePath && a.innerPath === other.innerPath && a.hostPath === other.hostPath;
}

/** Every field of a row the same (written out: this runs for each of 100,000 rows). */
function sameRow(a: FileItem, b: FileItem): boolean {
  return (
    a.name === b.name &&
    a.size === b.size &&
    a.modified === b.modified &&
    a.isDirectory === b.isDirectory &&
    a.isSymlink === b.isSymlink &&
    a.symlinkTarget === b.symlinkTarget &&
    a.resolvedPath === b.resolvedPath &&
    a.entryPath === b.entryPath &&
    a.revision === b.revision &&
    a.permissions === b.permissions
  );
}

/** Rows compared or indexed between two pauses of `reuseRowsInSteps`. */
const REUSE_STEP = 2048;

/**
 * A fresh listing of the location already shown, keeping what did not
 * change: the previous array when every row is the same (same change token
 * and the same fields), else the previous object of each unchanged row. A
 * refresh that finds nothing new then changes nothing on screen. A job that
 * pauses after every `step` rows (see `runInSlices`).
 */
export function* reuseRowsInSteps(
  previous: FileItem[],
  fresh: FileItem[],
  step: number = REUSE_STEP,
): Generator<void, FileItem[], void> {
  let work = 0;
  if (previous.length === fresh.length) {
    let same = true;
    for (let i = 0; same && i < fresh.length; i++) {
      same = sameRow(previous[i] as FileItem, fresh[i] as FileItem);
      if (++work >= step) {
        work = 0;
        yield;
      }
    }
    if (same) return previous;
  }
  const byName = new Map<string, FileItem>();
  for (const row of previous) {
    byName.set(row.name, row);
    if (++work >= step) {
      work = 0;
      yield;
    }
  }
  const kept = new Array<FileItem>(fresh.length);
  for (let i = 0; i < fresh.length; i++) {
    const row = fresh[i] as FileItem;
    const old = byName.get(row.name);
    kept[i] = old && sameRow(old, row) ? old : row;
    if (++work >= step) {
      work = 0;
      yield;
    }
  }
  return kept;
}

/** `reuseRowsInSteps` at once. */
export function reuseRows(previous: FileItem[], fresh: FileItem[]): FileItem[] {
  return runAtOnce(reuseRowsInSteps(previous, fresh));
}

interface View {
  location: LocalLocation | null;
  files: FileItem[];
  complete: boolean;
}

/**
 * A folder's whole listing in pages of one reading of it; undefined once
 * `wanted` answers false between two pages (the back end then lets the
 * reading go). A failure to read the folder is `fsList`'s; a reading the back
 * end no longer keeps is listed again whole.
 */
async function listInPages(
  path: string,
  wanted: () => boolean,
  firstPage: Promise<FileListPage> = fsListPage(path, "", 0, PAGE_ROWS),
): Promise<FileItem[] | undefined> {
  const first = await firstPage;
  const rows = first.rows;
  const { listing, total } = first;
  const ask = (offset: number, count: number) => {
    const page = fsListPage(path, listing, offset, count);
    page.catch(() => undefined); // a page no longer wanted may fail unheard
    return page;
  };
  const queue: Promise<FileListPage>[] = [];
  let next = rows.length;
  const askMore = () => {
    for (; queue.length < PAGES_IN_FLIGHT && next < total; next += PAGE_ROWS) queue.push(ask(next, PAGE_ROWS));
  };
  askMore();
  try {
    while (queue.length > 0) {
      const page = (await queue.shift()) as FileListPage;
      if (!wanted()) {
        // Asking for nothing at the end lets the reading go.
        void ask(total, 0);
        return undefined;
      }
      askMore();
      for (const row of page.rows) rows.push(row);
    }
  } catch {
    if (!wanted()) return undefined;
    return fsList(path);
  }
  return rows;
}

/**
 * A folder's listing from its first rows: fewer than `HEAD_ROWS` are the
 * whole folder; else they go to `onHead` and the whole listing follows in
 * pages, unless `onHead` or `wanted` answers that it is no longer wanted
 * (then the answer is undefined). The whole reading starts beside the first
 * rows: a large folder's takes longer than they do.
 */
async function listFromHead(
  path: string,
  onHead: (rows: FileItem[]) => boolean,
  wanted: () => boolean,
): Promise<FileItem[] | undefined> {
  const firstPage = fsListPage(path, "", 0, PAGE_ROWS);
  // Unheard when the head fails or is all of the folder; a reading that fits
  // in its first page is not kept.
  firstPage.catch(() => undefined);
  const head = await fsListHead(path, HEAD_ROWS);
  if (head.length < HEAD_ROWS) return head;
  if (!onHead(head)) return undefined;
  return listInPages(path, wanted, firstPage);
}

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

function readFallbackFolder(): string | null {
  try {
    return storage()?.getItem(CLOUD_FALLBACK_KEY) || null;
  } catch {
    return null;
  }
}

function writeFallbackFolder(path: string | null): void {
  try {
    if (path === null) storage()?.removeItem(CLOUD_FALLBACK_KEY);
    else storage()?.setItem(CLOUD_FALLBACK_KEY, path);
  } catch {
    // Without storage the picker is asked again next time.
  }
}

/**
 * The model behind a local panel: one location (a folder, or a folder inside
 * an archive) and its rows. Every load is numbered and only the newest may
 * apply its rows or report a failure; a failed load keeps what is shown.
 */
export function useLocalPanel(): LocalPanelModel {
  const { t } = useI18n();
  const text = useRef(t);
  text.current = t;

  const [view, setView] = useState<View>({ location: null, files: [], complete: true });
  const shownView = useRef(view);
  shownView.current = view;
  // What was shown before the first rows of a folder still being listed; a failure brings it back.
  const beforeHead = useRef<{ location: LocalLocation | null; view: View } | null>(null);
  const counter = useRef(0);
  const current = useRef<LocalLocation | null>(null);
  const requested = useRef<LocalLocation | null>(null);
  const alive = useRef(true);

  const load = useCallback(async (location: LocalLocation, fallback: boolean): Promise<FileItem[] | undefined> => {
    requested.current = location;
    const n = ++counter.current;
    const newest = () => alive.current && counter.current === n;
    // Not for a folder already shown whole: a refresh keeps all its rows until the new ones come.
    const again = sameLocation(current.current, location) && shownView.current.complete;
    const showHead = (head: FileItem[]) => {
      if (!newest()) return false;
      beforeHead.current ??= { location: current.current, view: shownView.current };
      current.current = location;
      setView({ location, files: head, complete: false });
      return true;
    };
    try {
      const rows =
        location.kind === "archive"
          ? await archiveListDir(location.archivePath, location.innerPath)
          : again
            ? await listInPages(location.path, newest)
            : await listFromHead(location.path, showHead, newest);
      if (!newest() || !rows) return undefined;
      const shown = again
        ? await runInSlices(reuseRowsInSteps(shownView.current.files, rows), {
            get cancelled() {
              return !newest();
            },
          })
        : rows;
      if (!newest() || !shown) return undefined;
      current.current = location;
      beforeHead.current = null;
      setView({ location, files: shown, complete: true });
      return shown;
    } catch (error) {
      if (!newest()) return undefined;
      const shownBefore = beforeHead.current;
      if (shownBefore) {
        beforeHead.current = null;
        current.current = shownBefore.location;
        setView(shownBefore.view);
      }
      const message = String(error);
      if (fallback && location.kind === "fs" && isCloudAccessError(message)) {
        await cloudFallback(n, message);
        return undefined;
      }
      toast.error(text.current("toasts.folderOpenFailed"), { description: message });
      return undefined;
    } finally {
      if (counter.current === n) requested.current = current.current;
    }

    // A folder the system withholds: the folder the user picked once, else the picker.
    async function cloudFallback(failed: number, message: string): Promise<void> {
      const stored = readFallbackFolder();
      if (stored) {
        const rows = await load({ kind: "fs", path: stored }, false);
        if (!alive.current || counter.current !== failed + 1) return;
        if (rows) {
          toast.info(text.current("toasts.onedriveOpenedStored"));
          return;
        }
        writeFallbackFolder(null);
      }
      const mark = counter.current;
      try {
        const home = await fsGetHome();
        // The sync clients keep their folders in the home folder here.
        const picked = await openDialog({ title: PICKER_TITLE, directory: true, multiple: false, defaultPath: home });
        if (!alive.current || counter.current !== mark) return;
        const folder = Array.isArray(picked) ? picked[0] : picked;
        if (folder) {
          writeFallbackFolder(folder);
          if (await load({ kind: "fs", path: folder }, false)) {
            toast.info(text.current("toasts.onedriveOpenedPicker"));
          }
          return;
        }
      } catch (error) {
        if (alive.current && counter.current === mark) {
          toast.error(text.current("toasts.onedrivePickFailed"), { description: String(error) });
        }
        return;
      }
      if (alive.current && counter.current === failed) {
        toast.error(text.current("toasts.folderOpenFailed"), { description: message });
      }
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    fsGetHome().then(
      (home) => {
        if (alive.current && counter.current === 0) void load({ kind: "fs", path: home }, true);
      },
      () => undefined,
    );
    return () => {
      alive.current = false;
    };
  }, [load]);

  const navigate = useCallback((path: string) => load({ kind: "fs", path }, true), [load]);

  const openArchive = useCallback(
    (archivePath: string, innerPath = "", hostPath?: string) =>
      load({ kind: "archive", archivePath, innerPath, hostPath: hostPath ?? parentPath(archivePath) }, true),
    [load],
  );

  const navigateUp = useCallback(() => {
    if (current.current) void load(locationAbove(current.current), true);
  }, [load]);

  const refresh = useCallback(async () => {
    if (current.current && requested.current === current.current) await load(current.current, true);
  }, [load]);

  const { location, files, complete } = view;
  return useMemo(
    () => ({
      path: shownPath(location),
      files,
      complete,
      navigate,
      openArchive,
      navigateUp,
      refresh,
      isArchiveView: location?.kind === "archive",
      archivePath: location?.kind === "archive" ? location.archivePath : null,
      archiveInnerPath: location?.kind === "archive" ? location.innerPath : null,
    }),
    [location, files, complete, navigate, openArchive, navigateUp, refresh],
  );
}
