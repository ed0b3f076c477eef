import { useCallback, useMemo, useState } from "react";

import { useI18n } from "@/i18n";

import { sideOnlyLabels } from "./labels";
import {
  type CompareResult,
  type CompareSide,
  type CompareStatus,
  compareLabelKeys,
  compareListings,
  type SyncSummary,
} from "./model";

export interface FolderCompare {
  isComparing: boolean;
  result: CompareResult | null;
  /** What the last sync did, shown with the comparison made after it. */
  summary: SyncSummary | null;
  /** A sync has ended and its sides show their new rows: the comparison is to be made again. */
  rerunWanted: boolean;
  /** Takes a snapshot of the two listings as shown and starts showing it. */
  compare: (left: CompareSide, right: CompareSide) => void;
  /** A sync ended: the comparison is made again (`recompare`) once the sides show its result. */
  synced: (summary: SyncSummary) => void;
  /** Makes the comparison again over the listings as shown now, with the sync's summary. */
  recompare: (left: CompareSide, right: CompareSide) => void;
  stop: () => void;
}

interface CompareState {
  result: CompareResult | null;
  summary: SyncSummary | null;
  rerun: SyncSummary | null;
}

const IDLE: CompareState = { result: null, summary: null, rerun: null };

/** The folder compare's state: idle, or comparing with the snapshot taken when it started or after the last sync. */
export function useFolderCompare(): FolderCompare {
  const [state, setState] = useState<CompareState>(IDLE);
  const compare = useCallback(
    (left: CompareSide, right: CompareSide) => setState({ result: compareListings(left, right), summary: null, rerun: null }),
    [],
  );
  // Only while a comparison is shown: a sync that ends after it was closed opens nothing.
  const synced = useCallback((summary: SyncSummary) => setState((s) => (s.result ? { ...s, rerun: summary } : s)), []);
  const recompare = useCallback(
    (left: CompareSide, right: CompareSide) =>
      setState((s) => (s.rerun ? { result: compareListings(left, right), summary: s.rerun, rerun: null } : s)),
    [],
  );
  const stop = useCallback(() => setState(IDLE), []);
  return {
    isComparing: state.result !== null,
    result: state.result,
    summary: state.summary,
    rerunWanted: state.rerun !== null,
    compare,
    synced,
    recompare,
    stop,
  };
}

/** Each status's label in the current language, by what the compared sides really are. */
export function useCompareLabels(result: Pick<CompareResult, "hasServer"> | null): Record<CompareStatus, string> {
  const { t, locale } = useI18n();
  const hasServer = result?.hasServer ?? true;
  return useMemo(() => {
    const keys = compareLabelKeys({ hasServer });
    const sides = sideOnlyLabels[locale];
    const label = (key: string) =>
      key === "compare.leftOnly" ? sides.leftOnly : key === "compare.rightOnly" ? sides.rightOnly : t(key);
    return {
      newer: label(keys.newer),
      older: label(keys.older),
      "size-differs": label(keys["size-differs"]),
      "local-only": label(keys["local-only"]),
      "remote-only": label(keys["remote-only"]),
      same: label(keys.same),
    };
  }, [hasServer, locale, t]);
}
