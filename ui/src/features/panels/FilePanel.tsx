import { defaultRangeExtractor, type Range, useVirtualizer } from "@tanstack/react-virtual";
import { ArrowUp, HardDrive, Server } from "lucide-react";
import {
  type DragEvent,
  type KeyboardEvent,
  memo,
  type MouseEvent,
  type PointerEvent,
  type ReactNode,
  type RefObject,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";

import type { FileItem } from "@/api";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { formatItemCounts, panelMenuLabels, useI18n } from "@/i18n";
import { mergeClassNames } from "@/lib/helpers";

import { COMPARE_LABEL_KEYS, CompareMark, type CompareStatus, FileGlyph } from "./FileGlyph";
import {
  clampCursor,
  type ColumnWidths,
  dragWidths,
  fileKind,
  findByInitial,
  fitWidths,
  folderLeft,
  formatSize,
  gridTemplate,
  keyCommand,
  listingTotals,
  nextSort,
  PARENT_NAME,
  parentPath,
  readStoredSort,
  readStoredWidths,
  selectionOutlivedRows,
  selectionTotals,
  type Side,
  sizeText,
  type SortKey,
  sortRows,
  type SortState,
  type TypeLabels,
  typeText,
  type WidthColumn,
  withParentRow,
} from "./model";
import { PathBar } from "./PathBar";

/** Height of one row: 13 px text on a 20 px line, and a pixel above and below. */
export const ROW_HEIGHT = 22;

/** The drag data types between panels. */
export const DRAG_PANEL_TYPE = "application/x-panel-id";
export const DRAG_FILES_TYPE = "application/x-files";

export const SORT_STORAGE_PREFIX = "quarn-file-panel-sort:";
export const WIDTHS_STORAGE_PREFIX = "quarn-file-panel-column-widths:";

export interface RevealRequest {
  panel: Side;
  name: string;
  path: string;
}

export type DropOperation = "copy" | "move";

export interface FilePanelProps {
  title: string;
  /** "local" shows a drive glyph, anything else a server glyph. */
  icon: string;
  files: FileItem[];
  currentPath: string;
  onNavigate: (path: string) => void;
  onNavigateUp?: () => void;
  selectedFiles: ReadonlySet<string>;
  reveal?: RevealRequest | null;
  onSelect: (name: string, additive: boolean) => void;
  onClearSelection: () => void;
  onRangeSelect: (name: string, rows: readonly { name: string }[], additive: boolean) => void;
  onUpdateLastClicked: (index: number) => void;
  onDoubleClick: (row: FileItem) => void;
  onContextMenu?: (position: { x: number; y: number }, row: FileItem | null) => void;
  onDrop?: (names: string[], operation: DropOperation) => void;
  onActivate: () => void;
  panelId: Side;
  isFocused: boolean;
  compareStatus?: ReadonlyMap<string, CompareStatus> | null;
  /** The marks' labels when the comparison names its sides itself (two local panels: left and right). */
  compareLabels?: Readonly<Record<CompareStatus, string>> | null;
  /** Shown in place of the rows when the location cannot list (a server panel not connected). */
  notice?: ReactNode;
}

// The panel a drag started in, while it lasts (both panels live in this page).
let dragSource: Side | null = null;

function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: unknown): void {
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // Not kept for the next start then.
  }
}

/**
 * One of the two side-by-side panels: header with the location's glyph,
 * title, parent button and path bar; four sortable columns of which three
 * can be resized; the rows (only those in view are drawn); and the footer.
 */
export function FilePanel(props: FilePanelProps) {
  const {
    title,
    icon,
    files,
    currentPath,
    selectedFiles,
    panelId,
    isFocused,
    compareStatus,
    reveal,
    notice,
  } = props;
  const { t, locale } = useI18n();
  const latest = useRef(props);
  latest.current = props;

  const root = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);

  // Settings stored per side.
  const [sort, setSort] = useState<SortState>(() => readStoredSort(readStorage(SORT_STORAGE_PREFIX + panelId)));
  // The widths the user set; what shows is them fitted to the panel's width,
  // so a panel that grows again gets them back.
  const [wantedWidths, setWantedWidths] = useState<ColumnWidths>(() =>
    readStoredWidths(readStorage(WIDTHS_STORAGE_PREFIX + panelId)),
  );
  useEffect(() => {
    setSort(readStoredSort(readStorage(SORT_STORAGE_PREFIX + panelId)));
    setWantedWidths(readStoredWidths(readStorage(WIDTHS_STORAGE_PREFIX + panelId)));
  }, [panelId]);
  const settingsSide = useRef(panelId);
  useEffect(() => {
    if (settingsSide.current === panelId) writeStorage(SORT_STORAGE_PREFIX + panelId, sort);
  }, [sort, panelId]);
  useEffect(() => {
    if (settingsSide.current === panelId) writeStorage(WIDTHS_STORAGE_PREFIX + panelId, wantedWidths);
    settingsSide.current = panelId;
  }, [wantedWidths, panelId]);

  // The rows in panel order, sorted once per change of rows or order.
  const typeLabels = useMemo(() => ({ folder: t("filePanel.folder"), file: t("filePanel.file") }), [t]);
  const rows = useMemo(
    () => sortRows(withParentRow(files, currentPath), sort, typeLabels),
    [files, currentPath, sort, typeLabels],
  );
  const rowsByName = useMemo(() => new Map(rows.map((row) => [row.name, row])), [rows]);

  const [cursor, setCursor] = useState(0);
  const [background, setBackground] = useState(false);
  const [dropTarget, setDropTarget] = useState(false);

  // A new folder starts at its first row, unless it was reached by going up:
  // then the folder just left gets the cursor and the selection once listed.
  const shownPath = useRef(currentPath);
  const leftFolder = useRef<{ path: string; name: string } | null>(null);
  useEffect(() => {
    const name = folderLeft(shownPath.current, currentPath);
    shownPath.current = currentPath;
    leftFolder.current = name === null ? null : { path: currentPath, name };
    setCursor(0);
  }, [currentPath]);
  useEffect(() => {
    setCursor((c) => (c >= rows.length ? Math.max(rows.length - 1, 0) : c));
    const current = latest.current;
    if (selectionOutlivedRows(current.selectedFiles, rowsByName)) {
      current.onClearSelection();
    }
  }, [rows, rowsByName]);

  // Filled by the list: scrolls a row into view (nearest edge).
  const scroller = useRef<(index: number) => void>(() => undefined);
  const scrollTo = useCallback((index: number) => scroller.current(index), []);

  // Focus follows the active panel, unless something inside it has it already.
  useEffect(() => {
    if (!isFocused) return;
    const active = document.activeElement;
    if (active && root.current?.contains(active)) return;
    list.current?.focus({ preventScroll: true });
  }, [isFocused]);

  // A reveal request puts the cursor on its row once, when the row is listed.
  const revealed = useRef<RevealRequest | null>(null);
  useEffect(() => {
    if (!reveal || reveal === revealed.current || reveal.path !== currentPath) return;
    const index = rows.findIndex((row) => row.name === reveal.name);
    if (index < 0) return;
    revealed.current = reveal;
    setCursor(index);
    latest.current.onUpdateLastClicked(index);
    setBackground(false);
    scrollTo(index);
  }, [reveal, rows, currentPath, scrollTo]);

  useEffect(() => {
    const left = leftFolder.current;
    if (!left || left.path !== currentPath) return;
    const index = rows.findIndex((row) => row.name === left.name);
    if (index < 0) return;
    leftFolder.current = null;
    setCursor(index);
    latest.current.onSelect(left.name, false);
    latest.current.onUpdateLastClicked(index);
    setBackground(false);
    scrollTo(index);
  }, [rows, currentPath, scrollTo]);

  // Dates drop their time when the column is too narrow for both.
  const [fullDateWidth, setFullDateWidth] = useState(0);
  useLayoutEffect(() => {
    if (list.current) setFullDateWidth(measureText("0000-00-00 00:00", list.current));
  }, []);

  // Widths follow the panel's width.
  const [panelWidth, setPanelWidth] = useState(0);
  // The column header keeps the scroll bar's room too, whatever its width here.
  const [scrollBarWidth, setScrollBarWidth] = useState(0);
  useLayoutEffect(() => {
    const element = root.current;
    if (!element) return undefined;
    const measure = () => {
      setPanelWidth(element.clientWidth);
      const rows = list.current;
      if (rows) setScrollBarWidth(Math.max(0, rows.offsetWidth - rows.clientWidth));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  const widths = useMemo(
    () => (panelWidth > 0 ? fitWidths(wantedWidths, panelWidth) : wantedWidths),
    [wantedWidths, panelWidth],
  );

  const startResize = (handle: WidthColumn, event: PointerEvent) => {
    event.preventDefault();
    event.stopPropagation();
    const startX = event.clientX;
    const start = widths;
    const width = root.current?.clientWidth ?? panelWidth;
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = "col-resize";
    body.userSelect = "none";
    const move = (e: globalThis.PointerEvent) => setWantedWidths(dragWidths(handle, start, e.clientX - startX, width));
    const up = () => {
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", up);
  };

  // --- Selection helpers ---------------------------------------------------

  /** A cursor move that also selects: the row alone (".." clears), or the range from the anchor with Shift. */
  const moveTo = (index: number, shift: boolean, additive: boolean) => {
    const row = rows[index];
    if (!row) return;
    const p = latest.current;
    setCursor(index);
    scrollTo(index);
    if (shift) {
      p.onRangeSelect(row.name, rows, additive);
      return;
    }
    if (row.name === PARENT_NAME) p.onClearSelection();
    else p.onSelect(row.name, false);
    p.onUpdateLastClicked(index);
  };

  const rowIndexOf = (target: EventTarget | null): number | null => {
    const element = (target as HTMLElement | null)?.closest?.("[data-index]");
    if (!element || !list.current?.contains(element)) return null;
    return Number((element as HTMLElement).dataset.index);
  };

  const focusList = () => list.current?.focus({ preventScroll: true });

  const openMenu = (position: { x: number; y: number }, row: FileItem | null) => {
    latest.current.onContextMenu?.(position, row);
  };

  // --- Events --------------------------------------------------------------

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const mods = { shift: event.shiftKey, ctrl: event.ctrlKey, meta: event.metaKey, alt: event.altKey };
    const c = clampCursor(cursor, rows.length);
    const command = keyCommand(event.key, mods, c, rows.length);
    if (!command) {
      if (!["Shift", "Control", "Alt", "Meta"].includes(event.key)) setBackground(false);
      return;
    }
    if (command.type !== "find") event.preventDefault();
    if (command.type !== "menu") setBackground(false);
    const p = latest.current;
    switch (command.type) {
      case "move":
        moveTo(command.to, event.shiftKey, event.ctrlKey || event.metaKey);
        return;
      case "open": {
        const row = rows[c];
        if (row) p.onDoubleClick(row);
        return;
      }
      case "toggle": {
        const row = rows[c];
        if (!row || row.name === PARENT_NAME) return;
        p.onSelect(row.name, true);
        p.onUpdateLastClicked(c);
        const next = Math.min(c + 1, rows.length - 1);
        setCursor(next);
        scrollTo(next);
        return;
      }
      case "menu": {
        const element = list.current?.querySelector<HTMLElement>(`#${CSS.escape(`${panelId}-file-${c}`)}`);
        const box = (element ?? list.current)?.getBoundingClientRect();
        if (!box) return;
        const position = { x: box.left + 22, y: box.top + Math.min(18, box.height) };
        openMenu(position, background || rows.length === 0 ? null : (rows[c] ?? null));
        return;
      }
      case "find": {
        const index = findByInitial(rows, c, command.char);
        if (index >= 0) moveTo(index, false, false);
        return;
      }
    }
  };

  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const p = latest.current;
    p.onActivate();
    focusList();
    const index = rowIndexOf(event.target);
    const row = index === null ? undefined : rows[index];
    if (index === null || !row) {
      setBackground(true);
      p.onClearSelection();
      return;
    }
    setBackground(false);
    setCursor(index);
    const additive = event.ctrlKey || event.metaKey;
    if (event.shiftKey) {
      p.onRangeSelect(row.name, rows, additive);
    } else if (row.name === PARENT_NAME) {
      p.onClearSelection();
      p.onUpdateLastClicked(index);
    } else {
      p.onSelect(row.name, additive);
      p.onUpdateLastClicked(index);
    }
  };

  const onDoubleClick = (event: MouseEvent<HTMLDivElement>) => {
    const index = rowIndexOf(event.target);
    const row = index === null ? undefined : rows[index];
    if (row) latest.current.onDoubleClick(row);
  };

  const onContextMenu = (event: MouseEvent<HTMLDivElement>) => {
    event.preventDefault();
    const p = latest.current;
    p.onActivate();
    focusList();
    const index = rowIndexOf(event.target);
    const row = index === null ? undefined : rows[index];
    const position = { x: event.clientX, y: event.clientY };
    if (index === null || !row) {
      setBackground(true);
      openMenu(position, null);
      return;
    }
    setBackground(false);
    setCursor(index);
    if (row.name !== PARENT_NAME && !selectedFiles.has(row.name)) p.onSelect(row.name, false);
    openMenu(position, row);
  };

  const onDragStart = (event: DragEvent<HTMLDivElement>) => {
    const index = rowIndexOf(event.target);
    const row = index === null ? undefined : rows[index];
    if (!row || row.name === PARENT_NAME) {
      event.preventDefault();
      return;
    }
    const names = selectedFiles.has(row.name) ? rows.filter((r) => selectedFiles.has(r.name)).map((r) => r.name) : [row.name];
    event.dataTransfer.setData(DRAG_PANEL_TYPE, panelId);
    event.dataTransfer.setData(DRAG_FILES_TYPE, JSON.stringify(names));
    event.dataTransfer.effectAllowed = "copyMove";
    dragSource = panelId;
  };

  const fromOtherPanel = (event: DragEvent) =>
    Array.from(event.dataTransfer.types).includes(DRAG_PANEL_TYPE) && dragSource !== panelId;

  const onDragOver = (event: DragEvent<HTMLDivElement>) => {
    if (!fromOtherPanel(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = event.altKey ? "move" : "copy";
    if (!dropTarget) setDropTarget(true);
  };

  const onDragLeave = (event: DragEvent<HTMLDivElement>) => {
    if (!root.current?.contains(event.relatedTarget as Node | null)) setDropTarget(false);
  };

  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    setDropTarget(false);
    const source = event.dataTransfer.getData(DRAG_PANEL_TYPE);
    if (!source) return;
    event.preventDefault();
    if (source === panelId) return;
    const names = parseNames(event.dataTransfer.getData(DRAG_FILES_TYPE));
    if (names.length > 0) latest.current.onDrop?.(names, event.altKey ? "move" : "copy");
  };

  // The list gets one set of handlers for its lifetime; they call this render's.
  const handlers = useRef({ onKeyDown, onClick, onDoubleClick, onContextMenu, onDragStart });
  handlers.current = { onKeyDown, onClick, onDoubleClick, onContextMenu, onDragStart };
  const events = useMemo<ListEvents>(
    () => ({
      onKeyDown: (e) => handlers.current.onKeyDown(e),
      onClick: (e) => handlers.current.onClick(e),
      onDoubleClick: (e) => handlers.current.onDoubleClick(e),
      onContextMenu: (e) => handlers.current.onContextMenu(e),
      onDragStart: (e) => handlers.current.onDragStart(e),
      onDragEnd: () => {
        dragSource = null;
      },
    }),
    [],
  );

  // --- Drawing -------------------------------------------------------------

  const template = gridTemplate(widths);
  const totals = useMemo(() => listingTotals(rows), [rows]);
  const chosen = useMemo(() => selectionTotals(selectedFiles, rowsByName), [selectedFiles, rowsByName]);
  const activeIndex = clampCursor(cursor, rows.length);
  const parentLabel = panelMenuLabels[locale].parent;
  const goUp = () => {
    const p = latest.current;
    if (p.onNavigateUp) p.onNavigateUp();
    else p.onNavigate(parentPath(currentPath));
  };
  const columns: { key: SortKey; label: string; resize?: WidthColumn; align: string }[] = [
    { key: "name", label: t("filePanel.name"), align: "justify-start" },
    { key: "type", label: t("filePanel.type"), resize: "type", align: "justify-center" },
    { key: "size", label: t("filePanel.size"), resize: "size", align: "justify-end" },
    { key: "modified", label: t("filePanel.modified"), resize: "modified", align: "justify-end" },
  ];
  const givenCompareLabels = props.compareLabels;
  const compareLabels = useMemo(() => {
    if (givenCompareLabels) return givenCompareLabels;
    const labels = {} as Record<CompareStatus, string>;
    for (const [status, key] of Object.entries(COMPARE_LABEL_KEYS)) labels[status as CompareStatus] = t(key);
    return labels;
  }, [t, givenCompareLabels]);

  return (
    <div
      ref={root}
      data-panel={panelId}
      className={mergeClassNames(
        "flex h-full min-h-0 min-w-0 flex-col overflow-hidden rounded-lg border bg-panel",
        isFocused && "border-primary/70",
        dropTarget && "border-primary ring-1 ring-primary",
      )}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      <div className="flex h-9 shrink-0 items-center gap-2 border-b bg-panel-header px-2">
        {icon === "local" ? (
          <HardDrive className="h-4 w-4 shrink-0 text-muted-foreground" aria-hidden="true" />
        ) : (
          <Server className="h-4 w-4 shrink-0 text-muted-foreground" aria-hidden="true" />
        )}
        <span className="shrink-0 text-xs font-semibold">{title}</span>
        <Tooltip>
          <TooltipTrigger asChild>
            <button
              type="button"
              aria-label={parentLabel}
              className="inline-flex h-6 w-6 shrink-0 items-center justify-center rounded text-muted-foreground hover:bg-accent hover:text-accent-foreground disabled:opacity-40"
              disabled={currentPath === "" || currentPath === "/"}
              // The list keeps the keyboard focus.
              onMouseDown={(e) => e.preventDefault()}
              onClick={goUp}
            >
              <ArrowUp className="h-3.5 w-3.5" />
            </button>
          </TooltipTrigger>
          <TooltipContent>{parentLabel}</TooltipContent>
        </Tooltip>
        <PathBar path={currentPath} onNavigate={(path) => latest.current.onNavigate(path)} />
      </div>

      <div
        className="grid h-7 shrink-0 select-none items-stretch border-b bg-panel-header pl-[7px] text-[11px] font-medium uppercase tracking-wide text-muted-foreground"
        style={{ gridTemplateColumns: template, paddingRight: 7 + scrollBarWidth }}
      >
        {columns.map((column) => (
          <div key={column.key} className="relative flex min-w-0 items-stretch">
            {column.resize ? (
              <div
                role="separator"
                aria-orientation="vertical"
                aria-label={t("filePanel.resizeColumn")}
                title={t("filePanel.resizeColumn")}
                className="absolute -left-1 top-1 bottom-1 z-10 w-2 cursor-col-resize after:absolute after:left-[3px] after:top-0 after:h-full after:w-px after:bg-border hover:after:bg-primary"
                onPointerDown={(e) => startResize(column.resize as WidthColumn, e)}
              />
            ) : null}
            <button
              type="button"
              tabIndex={-1}
              className={mergeClassNames(
                "flex min-w-0 flex-1 items-center gap-1 px-1 uppercase hover:text-foreground",
                column.align,
                sort.sortBy === column.key && "text-foreground",
              )}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => setSort((s) => nextSort(s, column.key))}
            >
              <span className="truncate">
                {column.label}
                {sort.sortBy === column.key ? (sort.sortAsc ? " \u2191" : " \u2193") : ""}
              </span>
            </button>
          </div>
        ))}
      </div>

      {notice ?? (
      <FileList
        listRef={list}
        scroller={scroller}
        rows={rows}
        panelId={panelId}
        title={title}
        activeIndex={activeIndex}
        isFocused={isFocused}
        selectedFiles={selectedFiles}
        typeLabels={typeLabels}
        compareStatus={compareStatus}
        compareLabels={compareLabels}
        shortDate={fullDateWidth > 0 && widths.modified - DATE_PADDING < fullDateWidth}
        template={template}
        events={events}
      />
      )}

      <div className="flex h-6 shrink-0 items-center gap-3 border-t bg-status px-2 text-[11px] text-muted-foreground">
        {currentPath === "" || notice ? null : (
          <span className="truncate tabular-nums">
            {formatItemCounts(locale, totals.files, totals.folders)} | {formatSize(totals.bytes)}
          </span>
        )}
        <span className="flex-1" />
        {chosen.count > 0 ? (
          <span className="shrink-0 truncate tabular-nums text-primary">
            {t("common.selectedCount", { count: chosen.count })} ({formatSize(chosen.bytes)})
          </span>
        ) : null}
      </div>
    </div>
  );
}

/** Horizontal padding of the date cell. */
const DATE_PADDING = 4;
const FULL_DATE = /^(\d{4}-\d{2}-\d{2}) \d{2}:\d{2}$/;

/** The width of a text in a row's font. */
function measureText(text: string, element: HTMLElement): number {
  const canvas = document.createElement("canvas").getContext("2d");
  if (!canvas) return 0;
  const style = getComputedStyle(element);
  canvas.font = `13px ${style.fontFamily}`;
  return Math.ceil(canvas.measureText(text).width);
}

function parseNames(text: string): string[] {
  try {
    const value = JSON.parse(text) as unknown;
    return Array.isArray(value) ? value.filter((n): n is string => typeof n === "string") : [];
  } catch {
    return [];
  }
}

interface ListEvents {
  onKeyDown: (event: KeyboardEvent<HTMLDivElement>) => void;
  onClick: (event: MouseEvent<HTMLDivElement>) => void;
  onDoubleClick: (event: MouseEvent<HTMLDivElement>) => void;
  onContextMenu: (event: MouseEvent<HTMLDivElement>) => void;
  onDragStart: (event: DragEvent<HTMLDivElement>) => void;
  onDragEnd: () => void;
}

interface FileListProps {
  listRef: RefObject<HTMLDivElement | null>;
  scroller: RefObject<(index: number) => void>;
  rows: FileItem[];
  panelId: Side;
  title: string;
  activeIndex: number;
  isFocused: boolean;
  selectedFiles: ReadonlySet<string>;
  typeLabels: TypeLabels;
  compareStatus: ReadonlyMap<string, CompareStatus> | null | undefined;
  compareLabels: Record<CompareStatus, string>;
  shortDate: boolean;
  template: string;
  events: ListEvents;
}

/**
 * The list box: only the rows in view are in the page (and the cursor row,
 * which the active descendant names). Scrolling redraws this list alone.
 */
const FileList = memo(function FileList({
  listRef,
  scroller,
  rows,
  panelId,
  title,
  activeIndex,
  isFocused,
  selectedFiles,
  typeLabels,
  compareStatus,
  compareLabels,
  shortDate,
  template,
  events,
}: FileListProps) {
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => listRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 8,
    rangeExtractor: (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      if (rows.length > 0 && !indexes.includes(activeIndex)) {
        indexes.push(activeIndex);
        indexes.sort((a, b) => a - b);
      }
      return indexes;
    },
  });
  scroller.current = (index) => virtualizer.scrollToIndex(index, { align: "auto" });
  return (
    <div
      ref={listRef}
      role="listbox"
      aria-multiselectable="true"
      aria-label={title}
      aria-activedescendant={rows.length > 0 ? `${panelId}-file-${activeIndex}` : undefined}
      tabIndex={0}
      className="file-list relative min-h-0 flex-1 overflow-y-scroll overflow-x-hidden outline-none"
      style={{ ["--file-grid" as string]: template }}
      {...events}
    >
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize(), contain: "strict" }}>
        {virtualizer.getVirtualItems().map((item) => {
          const row = rows[item.index] as FileItem;
          return (
            <FileRow
              key={row.name}
              id={`${panelId}-file-${item.index}`}
              index={item.index}
              top={item.start}
              row={row}
              selected={row.name !== PARENT_NAME && selectedFiles.has(row.name)}
              cursor={isFocused && item.index === activeIndex}
              typeLabel={typeText(row, typeLabels)}
              compare={compareStatus?.get(row.name)}
              compareLabels={compareLabels}
              shortDate={shortDate}
            />
          );
        })}
      </div>
    </div>
  );
});

interface FileRowProps {
  id: string;
  index: number;
  top: number;
  row: FileItem;
  selected: boolean;
  cursor: boolean;
  typeLabel: string;
  compare: CompareStatus | undefined;
  compareLabels: Record<CompareStatus, string>;
  /** Show only the day of a "YYYY-MM-DD HH:MM" time (the whole time stays in the tooltip). */
  shortDate: boolean;
}

const FileRow = memo(function FileRow({
  id,
  index,
  top,
  row,
  selected,
  cursor,
  typeLabel,
  compare,
  compareLabels,
  shortDate,
}: FileRowProps) {
  const parent = row.name === PARENT_NAME;
  const day = shortDate ? FULL_DATE.exec(row.modified)?.[1] : undefined;
  return (
    <div
      id={id}
      role="option"
      aria-selected={selected}
      aria-label={row.name}
      data-index={index}
      draggable={!parent}
      className={mergeClassNames(
        "absolute left-0 top-0 grid w-full cursor-default select-none items-center px-[7px] text-[13px] leading-5",
        selected ? "bg-file-selected text-file-selected-text" : "hover:bg-file-hover",
        cursor && (selected ? "ring-1 ring-inset ring-primary" : "ring-1 ring-inset ring-primary/40"),
      )}
      // Each row is laid out and painted on its own: a redraw of the list does not reflow the others.
      style={{ height: ROW_HEIGHT, transform: `translateY(${top}px)`, gridTemplateColumns: "var(--file-grid)", contain: "strict" }}
    >
      <div className="flex min-w-0 items-center gap-1.5 pr-2">
        <FileGlyph kind={fileKind(row)} isSymlink={row.isSymlink === true} />
        <span className="truncate">{row.name}</span>
        {compare ? <CompareMark status={compare} label={compareLabels[compare]} /> : null}
      </div>
      <div className="truncate px-1 text-center text-muted-foreground">{typeLabel}</div>
      <div className="truncate px-1 text-right tabular-nums text-muted-foreground">{sizeText(row)}</div>
      <div className="truncate pl-1 text-right tabular-nums text-muted-foreground" title={day ? row.modified : undefined}>
        {day ?? row.modified}
      </div>
    </div>
  );
});
