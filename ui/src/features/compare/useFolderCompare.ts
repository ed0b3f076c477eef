import { useCallback, useMemo, useState } from "react";

import { useI18n } from "@/i18n";

import { sideOnlyLabels } from "./labels";
import { type CompareResult, type CompareSide, type CompareStatus, compareLabelKeys, compareListings } from "./model";

export interface FolderCompare {
  isComparing: boolean;
  result: CompareResult | null;
  /** Takes a snapshot of the two listings as shown and starts showing it. */
  compare: (left: CompareSide, right: CompareSide) => void;
  stop: () => void;
}

/** The folder compare's state: idle, or comparing with the snapshot taken when it started. */
export function useFolderCompare(): FolderCompare {
  const [result, setResult] = useState<CompareResult | null>(null);
  const compare = useCallback((left: CompareSide, right: CompareSide) => setResult(compareListings(left, right)), []);
  const stop = useCallback(() => setResult(null), []);
  return { isComparing: result !== null, result, compare, stop };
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
