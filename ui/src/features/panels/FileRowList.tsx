/**
 * The panel's virtual row list: a list box in which only the rows in view
 * (and the cursor row) are in the page, each row laid out on its own.
 */
import { defaultRangeExtractor, type Range, useVirtualizer } from "@tanstack/react-virtual";
import { type DragEvent, type KeyboardEvent, memo, type MouseEvent, type RefObject, useRef } from "react";

import type { FileItem } from "@/api";
import { FileName } from "@/components/FileName";
import { type LanguageCode, lookalikeNote } from "@/i18n";
import { drawnName } from "@/lib/fileNames";
import { mergeClassNames } from "@/lib/helpers";

import { CompareMark, type CompareStatus, FileGlyph, MixedScriptsMark } from "./FileGlyph";
import {
  assignSlots,
  type CellRooms,
  cutCells,
  drawnTime,
  fileKind,
  PARENT_NAME,
  type Side,
  sizeText,
  type TypeLabels,
  typeText,
} from "./model";

/** Height of one row: 13 px text on a 20 px line, and a pixel above and below. */
export const ROW_HEIGHT = 22;

/** Texts remembered by a measurer before it starts again. */
const MEASURED_AT_MOST = 4096;

/**
 * Measures texts in a row's font (13 px in `element`'s family) and remembers
 * them; every width is 0 where the page cannot measure.
 */
export function rowTextMeasurer(element: HTMLElement): (text: string) => number {
  const canvas = document.createElement("canvas").getContext("2d");
  if (!canvas) return () => 0;
  canvas.font = `13px ${getComputedStyle(element).fontFamily}`;
  const known = new Map<string, number>();
  return (text) => {
    let width = known.get(text);
    if (width === undefined) {
      width = Math.ceil(canvas.measureText(text).width);
      if (known.size >= MEASURED_AT_MOST) known.clear();
      known.set(text, width);
    }
    return width;
  };
}

export interface ListEvents {
  onKeyDown: (event: KeyboardEvent<HTMLDivElement>) => void;
  onClick: (event: MouseEvent<HTMLDivElement>) => void;
  onDoubleClick: (event: MouseEvent<HTMLDivElement>) => void;
  onContextMenu: (event: MouseEvent<HTMLDivElement>) => void;
  onDragStart: (event: DragEvent<HTMLDivElement>) => void;
  onDragEnd: () => void;
}

export interface FileRowListProps {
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
  /** The language of the tooltip of the mark behind a name that passes for a plain one. */
  locale: LanguageCode;
  shortDate: boolean;
  /** The room of each cell's text, and the measure of a text, once the list is drawn. */
  rooms: CellRooms | null;
  measure: ((text: string) => number) | null;
  template: string;
  events: ListEvents;
}

/**
 * The list box: only the rows in view are in the page (and the cursor row,
 * which the active descendant names). Scrolling redraws this list alone.
 */
export const FileRowList = memo(function FileRowList({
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
  locale,
  shortDate,
  rooms,
  measure,
  template,
  events,
}: FileRowListProps) {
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
  // The rows go into the page in the order of their slots, so that a scroll
  // changes the texts and places of some rows and never moves an element.
  const slotsShown = useRef<ReadonlyMap<number, number>>(new Map());
  const items = virtualizer.getVirtualItems();
  const slots = assignSlots(slotsShown.current, items.map((item) => item.index));
  slotsShown.current = slots;
  const slotOf = (index: number) => slots.get(index) as number;
  const drawn = [...items].sort((a, b) => slotOf(a.index) - slotOf(b.index));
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
        {drawn.map((item) => {
          const row = rows[item.index] as FileItem;
          return (
            <FileRow
              key={slotOf(item.index)}
              id={`${panelId}-file-${item.index}`}
              index={item.index}
              count={rows.length}
              top={item.start}
              row={row}
              selected={row.name !== PARENT_NAME && selectedFiles.has(row.name)}
              cursor={isFocused && item.index === activeIndex}
              typeLabel={typeText(row, typeLabels)}
              compare={compareStatus?.get(row.name)}
              compareLabels={compareLabels}
              locale={locale}
              shortDate={shortDate}
              rooms={rooms}
              measure={measure}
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
  /** How many rows the list has (the page holds only some of them). */
  count: number;
  top: number;
  row: FileItem;
  selected: boolean;
  cursor: boolean;
  typeLabel: string;
  compare: CompareStatus | undefined;
  compareLabels: Record<CompareStatus, string>;
  locale: LanguageCode;
  /** Show only the day of a "YYYY-MM-DD HH:MM" time (the whole time stays in the tooltip). */
  shortDate: boolean;
  rooms: CellRooms | null;
  measure: ((text: string) => number) | null;
}

/** The room a mark behind the name takes from it (glyph and gap). */
const MARK_WIDTH = 18;

const FileRow = memo(function FileRow({
  id,
  index,
  count,
  top,
  row,
  selected,
  cursor,
  typeLabel,
  compare,
  compareLabels,
  locale,
  shortDate,
  rooms,
  measure,
}: FileRowProps) {
  const parent = row.name === PARENT_NAME;
  const time = drawnTime(row.modified, shortDate);
  const size = sizeText(row);
  // A cut text ends with an ellipsis; its whole text is its tooltip and, but
  // for the name (the row's own), the row's description.
  const marks = (row.looksLike !== undefined ? 1 : 0) + (compare ? 1 : 0);
  const cut =
    rooms && measure
      ? cutCells(
          { name: drawnName(row.name), type: typeLabel, size, time },
          { ...rooms, name: rooms.name - marks * MARK_WIDTH },
          measure,
        )
      : {};
  const described = [cut.type, cut.size, cut.modified].filter((text) => text !== undefined).join(", ");
  return (
    <div
      id={id}
      role="option"
      aria-selected={selected}
      aria-label={row.name}
      aria-description={described || undefined}
      aria-posinset={index + 1}
      aria-setsize={count}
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
        <FileName name={row.name} className="truncate whitespace-pre" title={cut.name} />
        {row.looksLike !== undefined ? (
          <MixedScriptsMark label={lookalikeNote(locale, { looksLike: row.looksLike, holds: row.lookalikeHolds ?? {} })} />
        ) : null}
        {compare ? <CompareMark status={compare} label={compareLabels[compare]} /> : null}
      </div>
      <div className="truncate px-1 text-center text-muted-foreground" title={cut.type}>
        {typeLabel}
      </div>
      <div className="truncate px-1 text-right tabular-nums text-muted-foreground" title={cut.size}>
        {size}
      </div>
      <div className="truncate pl-1 text-right tabular-nums text-muted-foreground" title={time.title}>
        {time.text}
      </div>
    </div>
  );
});
