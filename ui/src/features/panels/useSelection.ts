import { useCallback, useMemo, useState } from "react";

import {
  EMPTY_SELECTION,
  rangeSelectName,
  selectByPattern as addByPattern,
  type SelectionState,
  toggleName,
} from "./model";

/** The selection behind a panel: a set of row names and an anchor row. */
export interface SelectionModel {
  selected: ReadonlySet<string>;
  /** Index in the panel's sorted rows of the last row clicked; -1 when none. */
  anchor: number;
  setSelected: (names: ReadonlySet<string>) => void;
  toggle: (name: string, additive: boolean) => void;
  rangeSelect: (name: string, rows: readonly { name: string }[], additive?: boolean) => void;
  updateLastClicked: (index: number) => void;
  selectByPattern: (pattern: string, rows: readonly { name: string }[]) => void;
  clear: () => void;
}

export function useSelection(): SelectionModel {
  const [state, setState] = useState<SelectionState>(EMPTY_SELECTION);
  const setSelected = useCallback((names: ReadonlySet<string>) => setState((s) => ({ ...s, selected: new Set(names) })), []);
  const toggle = useCallback((name: string, additive: boolean) => setState((s) => toggleName(s, name, additive)), []);
  const rangeSelect = useCallback(
    (name: string, rows: readonly { name: string }[], additive = false) =>
      setState((s) => rangeSelectName(s, name, rows, additive)),
    [],
  );
  const updateLastClicked = useCallback((index: number) => setState((s) => ({ ...s, anchor: index })), []);
  const selectByPattern = useCallback(
    (pattern: string, rows: readonly { name: string }[]) => setState((s) => addByPattern(s, pattern, rows)),
    [],
  );
  const clear = useCallback(() => setState((s) => (s.selected.size === 0 && s.anchor === -1 ? s : EMPTY_SELECTION)), []);
  return useMemo(
    () => ({
      selected: state.selected,
      anchor: state.anchor,
      setSelected,
      toggle,
      rangeSelect,
      updateLastClicked,
      selectByPattern,
      clear,
    }),
    [state, setSelected, toggle, rangeSelect, updateLastClicked, selectByPattern, clear],
  );
}
