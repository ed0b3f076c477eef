/**
 * The file panel's keyboard model: the cursor row, whether the focus is on
 * the list's background, what each key does (through `keyCommand`), and the
 * reveal request that puts the cursor on a named row.
 */
import { type KeyboardEvent, type RefObject, useEffect, useRef, useState } from "react";

import type { FileItem } from "@/api";

import {
  clampCursor,
  findByInitial,
  folderLeft,
  keyCommand,
  PARENT_NAME,
  type RowLookup,
  selectionOutlivedRows,
  type Side,
} from "./model";

export interface RevealRequest {
  panel: Side;
  name: string;
  path: string;
}

/** What the keyboard model calls on the panel: its latest props. */
export interface KeyboardCallbacks {
  onSelect: (name: string, additive: boolean) => void;
  onClearSelection: () => void;
  onRangeSelect: (name: string, rows: readonly { name: string }[], additive: boolean) => void;
  onUpdateLastClicked: (index: number) => void;
  onDoubleClick: (row: FileItem) => void;
  selectedFiles: ReadonlySet<string>;
}

export interface KeyboardModelInput {
  /** The rows in panel order. */
  rows: FileItem[];
  rowsByName: RowLookup<FileItem>;
  currentPath: string;
  panelId: Side;
  reveal: RevealRequest | null | undefined;
  latest: RefObject<KeyboardCallbacks>;
  list: RefObject<HTMLDivElement | null>;
  /** Scrolls a row into view. */
  scrollTo: (index: number) => void;
  openMenu: (position: { x: number; y: number }, row: FileItem | null) => void;
}

export function useFilePanelKeyboard(input: KeyboardModelInput) {
  const { rows, rowsByName, currentPath, panelId, reveal, latest, list, scrollTo, openMenu } = input;
  const [cursor, setCursor] = useState(0);
  const [background, setBackground] = useState(false);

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
  }, [rows, rowsByName, latest]);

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
  }, [reveal, rows, currentPath, scrollTo, latest]);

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
  }, [rows, currentPath, scrollTo, latest]);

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

  return { cursor, setCursor, background, setBackground, moveTo, onKeyDown };
}
