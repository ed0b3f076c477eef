import { useEffect, useMemo, useRef, useState } from "react";

import type { FileItem } from "@/api";
import { runInSlices } from "@/lib/slices";

import { sortRows, sortRowsInSteps, type SortState, type TypeLabels, withParentRow } from "./model";

/**
 * Listings up to this many rows are sorted in the render that shows them;
 * longer ones in slices between frames, so that the panel keeps drawing and
 * answering keys while a large folder is sorted.
 */
export const SORT_AT_ONCE = 5000;

export interface SortedRows {
  /**
   * The rows in panel order (with the parent row). While a long listing is
   * still being sorted, the rows shown before when they are of the same
   * folder (its first rows, or the rows in the order before), else the
   * listing in its own order.
   */
  rows: FileItem[];
  /** True while `rows` are not those of the listing given (the first rows of the folder, say). */
  stale: boolean;
}

interface Sorted {
  input: readonly FileItem[];
  sort: SortState;
  labels: TypeLabels;
  rows: FileItem[];
}

/** A panel's rows in panel order: sorted once per change of rows or order. */
export function useSortedRows(files: FileItem[], path: string, sort: SortState, labels: TypeLabels): SortedRows {
  const input = useMemo(() => withParentRow(files, path), [files, path]);
  const atOnce = input.length <= SORT_AT_ONCE;
  const sortedNow = useMemo(() => (atOnce ? sortRows(input, sort, labels) : null), [atOnce, input, sort, labels]);

  const [sliced, setSliced] = useState<Sorted | null>(null);
  const slicedFits = sliced !== null && sliced.input === input && sliced.sort === sort && sliced.labels === labels;
  useEffect(() => {
    if (atOnce) {
      // The last long listing is not kept once a short one shows.
      setSliced(null);
      return undefined;
    }
    if (slicedFits) return undefined;
    const signal = { cancelled: false };
    void runInSlices(sortRowsInSteps(input, sort, labels), signal).then((rows) => {
      if (rows && !signal.cancelled) setSliced({ input, sort, labels, rows });
    });
    return () => {
      signal.cancelled = true;
    };
  }, [atOnce, slicedFits, input, sort, labels]);

  const shown = useRef<{ path: string; input: readonly FileItem[]; rows: FileItem[] } | null>(null);
  let rows: FileItem[];
  let of: readonly FileItem[] = input;
  if (sortedNow) rows = sortedNow;
  else if (slicedFits) rows = sliced.rows;
  else if (shown.current?.path === path) ({ rows, input: of } = shown.current);
  else rows = input;
  shown.current = { path, input: of, rows };
  return { rows, stale: of !== input };
}
