import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { fsChecksum } from "@/api";
import { useI18n } from "@/i18n";
import { joinPath } from "@/lib/helpers";

import { sameUntimedLabels, sideOnlyLabels } from "./labels";
import {
  type CompareResult,
  type CompareSide,
  type CompareSideName,
  type CompareStatus,
  compareLabelKeys,
  compareListings,
  digestsWanted,
  type SyncSummary,
  syncNames,
} from "./model";

export interface FolderCompare {
  isComparing: boolean;
  /** The comparison of the two listings as the panels show them now; null while not comparing. */
  result: CompareResult | null;
  /** What the last sync did, shown with the comparison until it is closed or started again. */
  summary: SyncSummary | null;
  /** Starts comparing the two panels. */
  compare: () => void;
  /** A sync ended: its summary is shown with the comparison (which follows the panels by itself). */
  synced: (summary: SyncSummary) => void;
  /** The names a one-click sync from a side copies, by the comparison shown now. */
  syncNamesFrom: (side: CompareSideName) => string[];
  stop: () => void;
}

interface CompareState {
  on: boolean;
  summary: SyncSummary | null;
}

const IDLE: CompareState = { on: false, summary: null };

/** Digests read at once: each is a whole read of a file. */
const DIGESTS_AT_ONCE = 2;

/** What a local row's digest is kept under: its folder, name and change token (or size and time). */
function digestKey(folder: string, item: { name: string; size: number; modified: string; revision?: string }): string {
  return `${folder}\u0000${item.name}\u0000${item.revision ?? ""}\u0000${item.size}\u0000${item.modified}`;
}

/**
 * The local digests a comparison against a server that lists checksums needs,
 * read in the background a few at a time; a file that cannot be read keeps no
 * digest (its pair then compares by size).
 */
function useDigests(on: boolean, left: CompareSide, right: CompareSide): { left: CompareSide; right: CompareSide } {
  /** Read digests by key; null for a file that could not be read. */
  const [known, setKnown] = useState<ReadonlyMap<string, string | null>>(() => new Map());
  const reading = useRef(new Set<string>());
  // A closed comparison forgets its digests: the files may change before the next.
  useEffect(() => {
    if (!on) setKnown((map) => (map.size > 0 ? new Map() : map));
  }, [on]);

  const withDigests = useCallback(
    (side: CompareSide): CompareSide => {
      const folder = side.folder;
      if (!folder || known.size === 0) return side;
      const digests = new Map<string, string>();
      for (const item of side.files) {
        const digest = known.get(digestKey(folder, item));
        if (digest) digests.set(item.name, digest);
      }
      return digests.size > 0 ? { ...side, digests } : side;
    },
    [known],
  );
  const sides = useMemo(() => ({ left: withDigests(left), right: withDigests(right) }), [withDigests, left, right]);

  useEffect(() => {
    if (!on) return;
    const byName = (side: CompareSide, name: string) => side.files.find((item) => item.name === name);
    for (const { side, name } of digestsWanted(sides.left, sides.right)) {
      if (reading.current.size >= DIGESTS_AT_ONCE) break;
      const compared = side === "left" ? sides.left : sides.right;
      const item = byName(compared, name);
      if (!compared.folder || !item) continue;
      const key = digestKey(compared.folder, item);
      if (known.has(key) || reading.current.has(key)) continue;
      reading.current.add(key);
      void fsChecksum(joinPath(compared.folder, name), "sha256").then(
        (digest) => digest.toLowerCase(),
        () => null,
      ).then((digest) => {
        reading.current.delete(key);
        setKnown((map) => new Map(map).set(key, digest));
      });
    }
  }, [on, sides, known]);

  return sides;
}

/**
 * The folder compare: while it is on, the two panels' listings as they are
 * shown now, compared again whenever either changes (a refresh, a transfer's
 * end, a folder event), so the counts, the marks and the syncs always speak of
 * the rows on screen.
 */
export function useFolderCompare(left: CompareSide, right: CompareSide): FolderCompare {
  const [state, setState] = useState<CompareState>(IDLE);
  // The sides are built anew each render: kept while their parts stay.
  const leftSide = useMemo<CompareSide>(
    () => ({ files: left.files, kind: left.kind, times: left.times, folder: left.folder ?? null }),
    [left.files, left.kind, left.times, left.folder],
  );
  const rightSide = useMemo<CompareSide>(
    () => ({ files: right.files, kind: right.kind, times: right.times, folder: right.folder ?? null }),
    [right.files, right.kind, right.times, right.folder],
  );
  const sides = useDigests(state.on, leftSide, rightSide);
  const result = useMemo(() => (state.on ? compareListings(sides.left, sides.right) : null), [state.on, sides]);

  const compare = useCallback(() => setState({ on: true, summary: null }), []);
  // Only while a comparison is shown: a sync that ends after it was closed opens nothing.
  const synced = useCallback((summary: SyncSummary) => setState((s) => (s.on ? { ...s, summary } : s)), []);
  const stop = useCallback(() => setState(IDLE), []);
  const offered = useMemo(
    () => ({
      left: result ? syncNames(result, "left", sides.left.files) : [],
      right: result ? syncNames(result, "right", sides.right.files) : [],
    }),
    [result, sides],
  );
  const syncNamesFrom = useCallback((side: CompareSideName) => offered[side], [offered]);
  return { isComparing: state.on, result, summary: state.summary, compare, synced, syncNamesFrom, stop };
}

/** Each status's label in the current language, by what the compared sides really are. */
export function useCompareLabels(result: Pick<CompareResult, "hasServer"> | null): Record<CompareStatus, string> {
  const { t, locale } = useI18n();
  const hasServer = result?.hasServer ?? true;
  return useMemo(() => {
    const keys = compareLabelKeys({ hasServer });
    const sides = sideOnlyLabels[locale];
    const own: Record<string, string> = {
      "compare.leftOnly": sides.leftOnly,
      "compare.rightOnly": sides.rightOnly,
      "compare.sameUntimed": sameUntimedLabels[locale],
    };
    const label = (key: string) => own[key] ?? t(key);
    return {
      newer: label(keys.newer),
      older: label(keys.older),
      "size-differs": label(keys["size-differs"]),
      "local-only": label(keys["local-only"]),
      "remote-only": label(keys["remote-only"]),
      same: label(keys.same),
      "same-untimed": label(keys["same-untimed"]),
    };
  }, [hasServer, locale, t]);
}
