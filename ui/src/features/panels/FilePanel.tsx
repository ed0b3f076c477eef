import {
  type DragEvent,
  type MouseEvent,
  type PointerEvent,
  type ReactNode,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";

import type { FileItem } from "@/api";
import { formatItemCounts, useI18n } from "@/i18n";
import { mergeClassNames } from "@/lib/helpers";
import { useLatest } from "@/lib/useStableActions";

import { COMPARE_LABEL_KEYS, type CompareStatus } from "./FileGlyph";
import { ColumnHeader, FilePanelHeader } from "./FilePanelHeader";
import { FileRowList, type ListEvents, rowTextMeasurer } from "./FileRowList";
import {
  cellRooms,
  type ColumnWidths,
  clampCursor,
  dragWidths,
  fitWidths,
  formatSize,
  gridTemplate,
  listingTotals,
  nextSort,
  PARENT_NAME,
  parentPath,
  readStoredSort,
  readStoredWidths,
  rowLookup,
  selectionTotals,
  type Side,
  type SortState,
  type WidthColumn,
} from "./model";
import { type RevealRequest, useFilePanelKeyboard } from "./useFilePanelKeyboard";
import { useSortedRows } from "./useSortedRows";

export { ROW_HEIGHT } from "./FileRowList";
export type { RevealRequest } from "./useFilePanelKeyboard";

/** The drag data types between panels. */
export const DRAG_PANEL_TYPE = "application/x-panel-id";
export const DRAG_FILES_TYPE = "application/x-files";

export const SORT_STORAGE_PREFIX = "quarn-file-panel-sort:";
export const WIDTHS_STORAGE_PREFIX = "quarn-file-panel-column-widths:";

export type DropOperation = "copy" | "move";

export interface FilePanelProps {
  title: string;
  /** "local" shows a drive glyph, anything else a server glyph. */
  icon: string;
  files: FileItem[];
  /** False while `files` holds only the first rows of a folder still being listed: the footer waits for the rest. */
  complete?: boolean;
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
  const latest = useLatest(props);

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
  const { rows, stale } = useSortedRows(files, currentPath, sort, typeLabels);
  const rowsByName = useMemo(() => rowLookup(rows), [rows]);

  const [dropTarget, setDropTarget] = useState(false);

  // Filled by the list: scrolls a row into view (nearest edge).
  const scroller = useRef<(index: number) => void>(() => undefined);
  const scrollTo = useCallback((index: number) => scroller.current(index), []);

  const openMenu = (position: { x: number; y: number }, row: FileItem | null) => {
    latest.current.onContextMenu?.(position, row);
  };
  const { cursor, setCursor, setBackground, onKeyDown } = useFilePanelKeyboard({
    rows,
    rowsByName,
    currentPath,
    panelId,
    reveal,
    latest,
    list,
    scrollTo,
    openMenu,
  });

  // Focus follows the active panel, unless something inside it has it already.
  useEffect(() => {
    if (!isFocused) return;
    const active = document.activeElement;
    if (active && root.current?.contains(active)) return;
    list.current?.focus({ preventScroll: true });
  }, [isFocused]);

  // Texts measured in the rows' font: dates drop their time when the column
  // is too narrow for both, and cut texts are told apart.
  const [measure, setMeasure] = useState<((text: string) => number) | null>(null);
  useLayoutEffect(() => {
    if (list.current) setMeasure(() => rowTextMeasurer(list.current as HTMLElement));
  }, []);
  const fullDateWidth = measure?.("0000-00-00 00:00") ?? 0;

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

  const rowIndexOf = (target: EventTarget | null): number | null => {
    const element = (target as HTMLElement | null)?.closest?.("[data-index]");
    if (!element || !list.current?.contains(element)) return null;
    return Number((element as HTMLElement).dataset.index);
  };

  const focusList = () => list.current?.focus({ preventScroll: true });

  // --- Events --------------------------------------------------------------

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
  const rooms = useMemo(
    () => (panelWidth > 0 ? cellRooms(widths, panelWidth - scrollBarWidth) : null),
    [widths, panelWidth, scrollBarWidth],
  );
  const totals = useMemo(() => listingTotals(rows), [rows]);
  const chosen = useMemo(() => selectionTotals(selectedFiles, rowsByName), [selectedFiles, rowsByName]);
  const activeIndex = clampCursor(cursor, rows.length);
  const goUp = () => {
    const p = latest.current;
    if (p.onNavigateUp) p.onNavigateUp();
    else p.onNavigate(parentPath(currentPath));
  };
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
      <FilePanelHeader
        icon={icon}
        title={title}
        currentPath={currentPath}
        onNavigate={(path) => latest.current.onNavigate(path)}
        onNavigateUp={goUp}
      />
      <ColumnHeader
        template={template}
        scrollBarWidth={scrollBarWidth}
        sort={sort}
        onSort={(key) => setSort((s) => nextSort(s, key))}
        onStartResize={startResize}
      />

      {notice ?? (
      <FileRowList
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
        locale={locale}
        shortDate={rooms !== null && fullDateWidth > 0 && rooms.modified < fullDateWidth}
        rooms={rooms}
        measure={measure}
        template={template}
        events={events}
      />
      )}

      <div className="flex h-6 shrink-0 items-center gap-3 border-t bg-status px-2 text-[11px] text-muted-foreground">
        {currentPath === "" || notice || props.complete === false || stale ? null : (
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

function parseNames(text: string): string[] {
  try {
    const value = JSON.parse(text) as unknown;
    return Array.isArray(value) ? value.filter((n): n is string => typeof n === "string") : [];
  } catch {
    return [];
  }
}

