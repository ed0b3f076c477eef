/**
 * The file panel's pure decisions: row kinds and texts, the order of rows,
 * column widths, the keyboard model, selection changes and the footer.
 * Components call these; nothing here touches the page or the back end.
 */
import type { FileItem } from "@/api";

export type Side = "left" | "right";

/** A row as the panel reads it. */
export type PanelRow = Pick<FileItem, "name" | "size" | "modified" | "isDirectory"> & Partial<FileItem>;

export const PARENT_NAME = "..";

/** The row put in front of a listing that has no ".." of its own. */
export const PARENT_ROW: FileItem = Object.freeze({ name: PARENT_NAME, isDirectory: true, size: 0, modified: "" });

/** A dot-file: the name begins with "." and is not "..". */
export function isHiddenName(name: string): boolean {
  return name.startsWith(".") && name !== PARENT_NAME;
}

/** The listing without dot-files unless they are shown. */
export function visibleFiles<T extends { name: string }>(files: T[], showHidden: boolean): T[] {
  if (showHidden) return files;
  const kept = files.filter((f) => !isHiddenName(f.name));
  return kept.length === files.length ? files : kept;
}

/** The rows with the parent row in front, unless the path is "/" or empty or a ".." is listed. */
export function withParentRow<T extends PanelRow>(files: T[], path: string): (T | FileItem)[] {
  if (path === "/" || path === "" || files.some((f) => f.name === PARENT_NAME)) return files;
  return [PARENT_ROW, ...files];
}

// ---------------------------------------------------------------------------
// Kinds, type and size texts

export type FileKind =
  | "parent"
  | "folder"
  | "archive"
  | "image"
  | "audio"
  | "video"
  | "text"
  | "code"
  | "data"
  | "sheet"
  | "font"
  | "config"
  | "key"
  | "file";

const KIND_OF_EXTENSION = new Map<string, FileKind>();
const EXTENSIONS: [FileKind, string][] = [
  ["archive", "zip tgz gz tar bz2 xz 7z rar"],
  ["image", "png jpg jpeg gif webp avif svg ico bmp heic tiff"],
  ["audio", "wav mp3 ogg aac flac m4a"],
  ["video", "mov mp4 webm mkv avi"],
  ["text", "txt md mdx pdf log rtf doc docx odt ppt pptx"],
  [
    "code",
    "html htm js ts tsx jsx mjs cjs css scss sass rs go java py rb sh zsh bash fish swift sql xml php svelte vue cpp c h hpp lua ps1 dart kt",
  ],
  ["data", "json yaml yml toml"],
  ["sheet", "csv tsv xls xlsx ods"],
  ["font", "woff woff2 ttf otf eot"],
  ["config", "ini cfg conf lock lockb"],
  ["key", "pem key pub p12"],
];
for (const [kind, list] of EXTENSIONS) for (const ext of list.split(" ")) KIND_OF_EXTENSION.set(ext, kind);

/** The text after the last "." when that dot is neither the first nor the last character; else "". */
function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1) : "";
}

/** The kind that picks a row's glyph and its colour. */
export function fileKind(row: Pick<PanelRow, "name" | "isDirectory">): FileKind {
  if (row.name === PARENT_NAME) return "parent";
  if (row.isDirectory) return "folder";
  const lower = row.name.toLowerCase();
  if (lower.startsWith(".env") || lower.startsWith(".git") || lower === ".editorconfig" || lower === "dockerfile") {
    return "config";
  }
  if (lower === "license" || lower === "readme") return "text";
  return KIND_OF_EXTENSION.get(extensionOf(lower)) ?? "file";
}

export interface TypeLabels {
  /** "Folder" in the interface language. */
  folder: string;
  /** "File" in the interface language. */
  file: string;
}

/** The type column: "" for "..", the folder word, the upper-case extension, or the file word. */
export function typeText(row: Pick<PanelRow, "name" | "isDirectory">, labels: TypeLabels): string {
  if (row.name === PARENT_NAME) return "";
  if (row.isDirectory) return labels.folder;
  const ext = extensionOf(row.name);
  return ext === "" ? labels.file : ext.toUpperCase();
}

/** Bytes as the panel shows them: B, KB with one decimal, MB with one decimal (no larger unit). */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

/** The size column: an em dash for folders. */
export function sizeText(row: Pick<PanelRow, "size" | "isDirectory">): string {
  return row.isDirectory ? "\u2014" : formatSize(row.size);
}

// ---------------------------------------------------------------------------
// Order

export type SortKey = "name" | "type" | "size" | "modified";
export const SORT_KEYS: readonly SortKey[] = ["name", "type", "size", "modified"];

const FULL_TIME = /^(\d{4}-\d{2}-\d{2}) \d{2}:\d{2}$/;
/** A time a service gave as it is ("2026-12-15T01:02:03.456", with or without a zone). */
const SERVICE_TIME = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2})(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:?\d{2})?$/i;

/** What a cell draws in place of the part of its text that does not fit. */
export const CUT_MARK = "\u2026";

/**
 * A row's time as its column draws it, with a tooltip where the drawing is
 * not the whole text: "YYYY-MM-DD HH:MM" as it is (only its day and an
 * ellipsis when `dayOnly`, the column being too narrow); a time a service
 * gave in its own form ("2026-12-15T01:02:03.456", a Bunny Storage time
 * without a zone) drawn the same way, its own text the tooltip; any other
 * text as it is, itself the tooltip.
 */
export function drawnTime(modified: string, dayOnly: boolean): { text: string; title?: string } {
  const full = FULL_TIME.exec(modified);
  if (full) return dayOnly ? { text: `${full[1]}${CUT_MARK}`, title: modified } : { text: modified };
  const service = SERVICE_TIME.exec(modified);
  if (service) return { text: dayOnly ? `${service[1]}${CUT_MARK}` : `${service[1]} ${service[2]}`, title: modified };
  return modified === "" || modified === "\u2014" ? { text: modified } : { text: modified, title: modified };
}

export interface SortState {
  sortBy: SortKey;
  sortAsc: boolean;
}

export const DEFAULT_SORT: SortState = { sortBy: "name", sortAsc: true };

/** The runtime's default collation (not the interface language). */
const defaultCollator = new Intl.Collator();

/** The panel order of two rows given by their indexes in `rows` (see `sortRows`). */
function rowOrder<T extends PanelRow>(
  rows: readonly T[],
  ranks: readonly number[],
  types: readonly string[] | null,
  sort: SortState,
  collator: Intl.Collator,
): (a: number, b: number) => number {
  const sign = sort.sortAsc ? 1 : -1;
  const compareNames = collator.compare;
  return (a, b) => {
    const ra = ranks[a] as number;
    const rb = ranks[b] as number;
    if (ra !== rb) return ra - rb;
    if (ra === 0) return 0;
    const x = rows[a] as T;
    const y = rows[b] as T;
    switch (sort.sortBy) {
      case "name":
        return sign * compareNames(x.name, y.name);
      case "type":
        return sign * (compareNames(types?.[a] ?? "", types?.[b] ?? "") || compareNames(x.name, y.name));
      case "size":
        return sign * (x.size - y.size);
      case "modified":
        return sign * (x.modified < y.modified ? -1 : x.modified > y.modified ? 1 : 0);
    }
  };
}

const rankOf = (row: PanelRow) => (row.name === PARENT_NAME ? 0 : row.isDirectory ? 1 : 2);

/**
 * The rows in panel order, stably: ".." first, folders before files in both
 * directions, then by the sort key (negated when descending); type ties go
 * by name in the same direction. The input is not changed.
 */
export function sortRows<T extends PanelRow>(
  rows: readonly T[],
  sort: SortState,
  labels: TypeLabels,
  collator: Intl.Collator = defaultCollator,
): T[] {
  const ranks = rows.map(rankOf);
  const types = sort.sortBy === "type" ? rows.map((row) => typeText(row, labels)) : null;
  const order = rows.map((_, i) => i);
  order.sort(rowOrder(rows, ranks, types, sort, collator));
  return order.map((i) => rows[i] as T);
}

/** Rows or comparisons handled between two pauses of `sortRowsInSteps`. */
export const SORT_STEP = 2048;

/**
 * `sortRows` as a job that pauses (yields) after every `step` rows or
 * comparisons and answers the same rows when done, so that a long listing is
 * sorted between frames. A merge sort of the runs already in order: a
 * listing that comes nearly sorted costs little more than one pass.
 */
export function* sortRowsInSteps<T extends PanelRow>(
  rows: readonly T[],
  sort: SortState,
  labels: TypeLabels,
  collator: Intl.Collator = defaultCollator,
  step: number = SORT_STEP,
): Generator<void, T[], void> {
  const n = rows.length;
  let work = 0;
  const ranks = new Array<number>(n);
  const types = sort.sortBy === "type" ? new Array<string>(n) : null;
  for (let i = 0; i < n; i++) {
    const row = rows[i] as T;
    ranks[i] = rankOf(row);
    if (types) types[i] = typeText(row, labels);
    if (++work >= step) {
      work = 0;
      yield;
    }
  }
  const order = rowOrder(rows, ranks, types, sort, collator);
  const compare = (a: number, b: number) => {
    work++;
    return order(a, b);
  };

  // The runs: each rises or stays level; a strictly falling one is turned round.
  let from = new Array<number>(n);
  for (let i = 0; i < n; i++) from[i] = i;
  const bounds = [0];
  for (let start = 0; start < n; ) {
    let end = start + 1;
    if (end < n && compare(start, end) > 0) {
      while (end + 1 < n && compare(end, end + 1) > 0) {
        end++;
        if (work >= step) {
          work = 0;
          yield;
        }
      }
      end++;
      for (let a = start, b = end - 1; a < b; a++, b--) [from[a], from[b]] = [from[b] as number, from[a] as number];
    } else {
      while (end < n && compare(end - 1, end) <= 0) {
        end++;
        if (work >= step) {
          work = 0;
          yield;
        }
      }
    }
    bounds.push(end);
    start = end;
    if (work >= step) {
      work = 0;
      yield;
    }
  }

  // Neighbouring runs merged pairwise until one is left; the left one wins ties.
  let to = new Array<number>(n);
  let runs = bounds;
  while (runs.length > 2) {
    const merged = [0];
    for (let r = 0; r + 1 < runs.length; r += 2) {
      const lo = runs[r] as number;
      const mid = runs[r + 1] as number;
      const hi = r + 2 < runs.length ? (runs[r + 2] as number) : mid;
      let i = lo;
      let j = mid;
      let k = lo;
      if (j < hi && compare(from[j - 1] as number, from[j] as number) > 0) {
        while (i < mid && j < hi) {
          to[k++] = compare(from[i] as number, from[j] as number) <= 0 ? (from[i++] as number) : (from[j++] as number);
          if (work >= step) {
            work = 0;
            yield;
          }
        }
      }
      // The rest of either run, or both runs whole when they are in order already.
      while (i < mid) to[k++] = from[i++] as number;
      while (j < hi) to[k++] = from[j++] as number;
      merged.push(hi);
      work += hi - lo;
      if (work >= step) {
        work = 0;
        yield;
      }
    }
    [from, to] = [to, from];
    runs = merged;
  }
  const sorted = new Array<T>(n);
  for (let i = 0; i < n; i++) {
    sorted[i] = rows[from[i] as number] as T;
    if (++work >= step) {
      work = 0;
      yield;
    }
  }
  return sorted;
}

/** Clicking a column: the current key flips its direction, another key sorts ascending. */
export function nextSort(current: SortState, key: SortKey): SortState {
  return current.sortBy === key ? { sortBy: key, sortAsc: !current.sortAsc } : { sortBy: key, sortAsc: true };
}

/**
 * A stored sort: used only when `sortBy` is one of the four keys and
 * `sortAsc` a boolean; anything else (no value, bad JSON, another shape, a
 * key this version does not know) gives the default.
 */
export function readStoredSort(text: string | null | undefined): SortState {
  const value = parseJson(text);
  if (value && typeof value === "object" && !Array.isArray(value)) {
    const { sortBy, sortAsc } = value as Record<string, unknown>;
    if (typeof sortAsc === "boolean" && SORT_KEYS.includes(sortBy as SortKey)) return { sortBy: sortBy as SortKey, sortAsc };
  }
  return DEFAULT_SORT;
}

function parseJson(text: string | null | undefined): unknown {
  if (typeof text !== "string") return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

// ---------------------------------------------------------------------------
// Column widths

export type WidthColumn = "type" | "size" | "modified";

export interface ColumnWidths {
  type: number;
  size: number;
  modified: number;
}

export const DEFAULT_WIDTHS: ColumnWidths = Object.freeze({ type: 92, size: 80, modified: 130 });
export const MIN_WIDTHS: ColumnWidths = Object.freeze({ type: 72, size: 72, modified: 96 });
/** The name column never asks for less than this while the three fit. */
export const MIN_NAME_WIDTH = 180;
/** Spacing and the scroll bar. */
export const RESERVED_WIDTH = 24;

/** Stored widths: each number raised to its minimum, anything else its default. */
export function readStoredWidths(text: string | null | undefined): ColumnWidths {
  const value = parseJson(text);
  if (!value || typeof value !== "object" || Array.isArray(value)) return DEFAULT_WIDTHS;
  const stored = value as Record<string, unknown>;
  const read = (column: WidthColumn) => {
    const n = stored[column];
    return typeof n === "number" && Number.isFinite(n) ? Math.max(MIN_WIDTHS[column], n) : DEFAULT_WIDTHS[column];
  };
  return { type: read("type"), size: read("size"), modified: read("modified") };
}

/**
 * Fits the three widths into a panel `panelWidth` wide: they shrink towards
 * their minimums to leave the name column its room; the minimums win over
 * the room. Answers `widths` itself when nothing changed.
 */
export function fitWidths(widths: ColumnWidths, panelWidth: number): ColumnWidths {
  const room = Math.max(Math.max(panelWidth - RESERVED_WIDTH, 0) - MIN_NAME_WIDTH, 0);
  const type = Math.max(MIN_WIDTHS.type, Math.min(widths.type, room - MIN_WIDTHS.size - MIN_WIDTHS.modified));
  const size = Math.max(MIN_WIDTHS.size, Math.min(widths.size, room - type - MIN_WIDTHS.modified));
  const modified = Math.max(MIN_WIDTHS.modified, Math.min(widths.modified, room - type - size));
  if (type === widths.type && size === widths.size && modified === widths.modified) return widths;
  return { type, size, modified };
}

/**
 * Widths while a column boundary is dragged by `dx` pixels from where it
 * was pressed (`start`). The type handle trades with the name column; the
 * size and modified handles move the boundary between two neighbours and
 * keep their sum. The result is fitted to the panel.
 */
export function dragWidths(handle: WidthColumn, start: ColumnWidths, dx: number, panelWidth: number): ColumnWidths {
  const available = Math.max(panelWidth - RESERVED_WIDTH, 0);
  let next: ColumnWidths;
  if (handle === "type") {
    const type = Math.max(
      MIN_WIDTHS.type,
      Math.min(start.type - dx, available - start.size - start.modified - MIN_NAME_WIDTH),
    );
    next = { ...start, type };
  } else if (handle === "size") {
    const sum = start.type + start.size;
    const size = Math.max(MIN_WIDTHS.size, Math.min(start.size - dx, sum - MIN_WIDTHS.type));
    next = { ...start, size, type: sum - size };
  } else {
    const sum = start.size + start.modified;
    const modified = Math.max(MIN_WIDTHS.modified, Math.min(start.modified - dx, sum - MIN_WIDTHS.size));
    next = { ...start, modified, size: sum - modified };
  }
  return fitWidths(next, panelWidth);
}

/** The room, in pixels, for the text of each cell of a row. */
export interface CellRooms {
  name: number;
  type: number;
  size: number;
  modified: number;
}

/** The row's padding at either end, and what the name cell holds beside the name (glyph, gap, end padding). */
const ROW_PADDING = 7;
const NAME_CELL_EXTRA = 30;
/** The type and size cells' padding; the date cell's is on its left only. */
const CELL_PADDING = 8;
const DATE_CELL_PADDING = 4;

/** The room for the texts of a row's cells in a list `listWidth` wide (its scroll bar left out). */
export function cellRooms(widths: ColumnWidths, listWidth: number): CellRooms {
  return {
    name: listWidth - 2 * ROW_PADDING - widths.type - widths.size - widths.modified - NAME_CELL_EXTRA,
    type: widths.type - CELL_PADDING,
    size: widths.size - CELL_PADDING,
    modified: widths.modified - DATE_CELL_PADDING,
  };
}

/** The texts a row draws, by cell (the time as `drawnTime` gives it). */
export interface RowTexts {
  name: string;
  type: string;
  size: string;
  time: { text: string; title?: string };
}

/**
 * The whole text of each cell whose drawing is cut: a text wider than its
 * cell's room (`width` measures one), which the cell ends with an ellipsis,
 * or a time drawn as its day alone. Cells drawn whole are left out.
 */
export function cutCells(texts: RowTexts, rooms: CellRooms, width: (text: string) => number): Partial<Record<keyof CellRooms, string>> {
  const cut: Partial<Record<keyof CellRooms, string>> = {};
  for (const column of ["name", "type", "size"] as const) {
    if (texts[column] !== "" && width(texts[column]) > rooms[column]) cut[column] = texts[column];
  }
  const { text, title } = texts.time;
  if (text.endsWith(CUT_MARK) || (text !== "" && width(text) > rooms.modified)) cut.modified = title ?? text;
  return cut;
}

/** The grid shared by the column header and every row. */
export function gridTemplate(widths: ColumnWidths): string {
  return `minmax(0, 1fr) ${widths.type}px ${widths.size}px ${widths.modified}px`;
}

// ---------------------------------------------------------------------------
// Keyboard

export const PAGE_ROWS = 15;

export interface KeyModifiers {
  shift: boolean;
  ctrl: boolean;
  meta: boolean;
  alt: boolean;
}

export type PanelKeyCommand =
  | { type: "move"; to: number }
  | { type: "open" }
  | { type: "toggle" }
  | { type: "menu" }
  | { type: "find"; char: string };

/**
 * What a key does in a list of `count` rows with the cursor on `cursor`;
 * null when the panel leaves the key alone. An empty list answers only the
 * context-menu keys.
 */
export function keyCommand(key: string, mods: KeyModifiers, cursor: number, count: number): PanelKeyCommand | null {
  if (key === "ContextMenu" || (key === "F10" && mods.shift)) return { type: "menu" };
  if (count === 0) return null;
  const last = count - 1;
  const clamp = (n: number) => Math.max(0, Math.min(last, n));
  switch (key) {
    case "ArrowDown":
      return { type: "move", to: clamp(cursor + 1) };
    case "ArrowUp":
      return { type: "move", to: clamp(cursor - 1) };
    case "Home":
      return { type: "move", to: 0 };
    case "End":
      return { type: "move", to: last };
    case "PageDown":
      return { type: "move", to: clamp(cursor + PAGE_ROWS) };
    case "PageUp":
      return { type: "move", to: clamp(cursor - PAGE_ROWS) };
    case "Enter":
      return { type: "open" };
    case " ":
    case "Insert":
      return { type: "toggle" };
  }
  if ([...key].length === 1 && !mods.ctrl && !mods.meta && !mods.alt) return { type: "find", char: key };
  return null;
}

/**
 * Type-to-find: the first row after the cursor whose lower-cased name begins
 * with the lower-cased character, searching to the end and then from the top
 * up to and including the cursor row; -1 when none does.
 */
export function findByInitial(rows: readonly { name: string }[], cursor: number, char: string): number {
  const wanted = char.toLowerCase();
  const n = rows.length;
  for (let step = 1; step <= n; step++) {
    const i = (cursor + step) % n;
    if ((rows[i] as { name: string }).name.toLowerCase().startsWith(wanted)) return i;
  }
  return -1;
}

/**
 * The slots of the drawn rows (row index to slot): a row drawn before keeps
 * its slot; a row drawn anew takes the lowest slot no drawn row holds. The
 * slots are the rows' keys, so a row scrolled out hands its elements to a row
 * scrolled in, however far the list jumped, and the slots in use stay the
 * numbers from 0 up.
 */
export function assignSlots(previous: ReadonlyMap<number, number>, indexes: readonly number[]): Map<number, number> {
  const slots = new Map<number, number>();
  const taken = new Set<number>();
  for (const index of indexes) {
    const slot = previous.get(index);
    if (slot !== undefined && !taken.has(slot)) {
      slots.set(index, slot);
      taken.add(slot);
    }
  }
  let candidate = 0;
  for (const index of indexes) {
    if (slots.has(index)) continue;
    while (taken.has(candidate)) candidate++;
    slots.set(index, candidate);
    taken.add(candidate);
  }
  return slots;
}

/** The cursor kept within `count` rows (0 for an empty list). */
export function clampCursor(cursor: number, count: number): number {
  return count === 0 ? 0 : Math.min(Math.max(cursor, 0), count - 1);
}

// ---------------------------------------------------------------------------
// Selection

export interface SelectionState {
  selected: ReadonlySet<string>;
  /** Index in the sorted rows of the last row clicked; -1 when none. */
  anchor: number;
}

export const EMPTY_SELECTION: SelectionState = Object.freeze({ selected: new Set<string>(), anchor: -1 });

/** Toggle: ".." is ignored; not additive the set becomes {name}; additive flips the name. */
export function toggleName(state: SelectionState, name: string, additive: boolean): SelectionState {
  if (name === PARENT_NAME) return state;
  if (!additive) return { ...state, selected: new Set([name]) };
  const next = new Set(state.selected);
  if (next.has(name)) next.delete(name);
  else next.add(name);
  return { ...state, selected: next };
}

/**
 * Range selection from the anchor to `name`: ".." clears; without a usable
 * anchor (or with a name not among the rows) the set becomes {name} and its
 * index the anchor; otherwise the rows between, both included and ".."
 * left out, are added to the current set (additive) or to an empty one. The
 * anchor stays.
 */
export function rangeSelectName(
  state: SelectionState,
  name: string,
  rows: readonly { name: string }[],
  additive = false,
): SelectionState {
  if (name === PARENT_NAME) return { ...state, selected: new Set() };
  const index = rows.findIndex((row) => row.name === name);
  if (state.anchor < 0 || state.anchor >= rows.length || index < 0) {
    return { selected: new Set([name]), anchor: index };
  }
  const next = new Set(additive ? state.selected : []);
  const [from, to] = state.anchor <= index ? [state.anchor, index] : [index, state.anchor];
  for (let i = from; i <= to; i++) {
    const rowName = (rows[i] as { name: string }).name;
    if (rowName !== PARENT_NAME) next.add(rowName);
  }
  return { ...state, selected: next };
}

/**
 * A name pattern matched against whole names, ignoring case: "*" any run of
 * characters, "?" exactly one, every other character only itself.
 */
export function patternMatcher(pattern: string): (name: string) => boolean {
  let source = "";
  for (const char of pattern) {
    if (char === "*") source += ".*";
    else if (char === "?") source += ".";
    else source += char.replace(/[\\^$.*+?()[\]{}|/-]/g, "\\$&");
  }
  const regex = new RegExp(`^${source}$`, "isu");
  return (name) => regex.test(name);
}

/** Adds every row (but "..") whose name matches the pattern. */
export function selectByPattern(state: SelectionState, pattern: string, rows: readonly { name: string }[]): SelectionState {
  const matches = patternMatcher(pattern);
  const next = new Set(state.selected);
  for (const row of rows) if (row.name !== PARENT_NAME && matches(row.name)) next.add(row.name);
  return { ...state, selected: next };
}

/** True when a selected name is missing from the rows (the panel then clears the selection). */
export function selectionOutlivedRows(selected: ReadonlySet<string>, rowNames: { has(name: string): boolean }): boolean {
  for (const name of selected) if (!rowNames.has(name)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Footer

export interface ListingTotals {
  files: number;
  folders: number;
  /** Sum of the non-folder rows' sizes. */
  bytes: number;
}

/** Counts and size of the rows, the parent row left out. */
export function listingTotals(rows: readonly PanelRow[]): ListingTotals {
  let files = 0;
  let folders = 0;
  let bytes = 0;
  for (const row of rows) {
    if (row.name === PARENT_NAME) continue;
    if (row.isDirectory) folders++;
    else {
      files++;
      bytes += row.size;
    }
  }
  return { files, folders, bytes };
}

/** Rows found by name. */
export type RowLookup<T> = Pick<ReadonlyMap<string, T>, "get" | "has">;

/**
 * The rows by name, indexed when first asked: most listings are shown
 * without anyone asking, and indexing 100,000 rows takes a while.
 */
export function rowLookup<T extends { name: string }>(rows: readonly T[]): RowLookup<T> {
  let byName: Map<string, T> | null = null;
  const index = () => {
    if (byName) return byName;
    byName = new Map();
    for (const row of rows) byName.set(row.name, row);
    return byName;
  };
  return { get: (name) => index().get(name), has: (name) => index().has(name) };
}

/** How many listed rows are selected, and the sum of their sizes. */
export function selectionTotals(
  selected: ReadonlySet<string>,
  byName: RowLookup<PanelRow>,
): { count: number; bytes: number } {
  let count = 0;
  let bytes = 0;
  for (const name of selected) {
    const row = byName.get(name);
    if (!row || name === PARENT_NAME) continue;
    count++;
    bytes += row.size;
  }
  return { count, bytes };
}

/** The parent of a "/"-separated path: without its last component, "/" when nothing is left. */
export function parentPath(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const cut = trimmed.lastIndexOf("/");
  const parent = cut <= 0 ? "" : trimmed.slice(0, cut);
  return parent === "" ? "/" : parent;
}

/**
 * The folder a step up has left: its name when `next` is the folder that
 * holds `previous` (an archive's own path ends in "!/", and leaving the
 * archive names the archive file), else null.
 */
export function folderLeft(previous: string, next: string): string | null {
  const strip = (path: string) => path.replace(/\/+$/, "");
  const before = strip(previous);
  const after = strip(next) || "/";
  if (before === "" || before === after || parentPath(before) !== after) return null;
  const name = before.slice(before.lastIndexOf("/") + 1).replace(/!$/, "");
  return name === "" ? null : name;
}

/** A name that the archive commands can open: .zip, .tar, .tar.gz or .tgz in any letter case. */
export function isArchiveName(name: string): boolean {
  return /\.(zip|tar|tar\.gz|tgz)$/i.test(name);
}
