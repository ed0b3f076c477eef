/**
 * Which names pass for another: the back end's verdict, the same the agent's
 * plans use. Listings carry it on each row (`FileItem.looksLike` and
 * `lookalikeHolds`); names that come from elsewhere (typed, planned, a path's
 * folders) are asked once each through `uiLookalikeNames` and remembered.
 */
import { useCallback, useEffect, useMemo, useSyncExternalStore } from "react";

import { uiLookalikeNames } from "./commands";
import type { Lookalike } from "./types";

/** Whether a name is of ASCII characters alone: such a name passes for nothing else and is never asked about. */
export function isPlainAscii(name: string): boolean {
  for (let i = 0; i < name.length; i += 1) if (name.charCodeAt(i) > 0x7f) return false;
  return true;
}

/** Each name asked about: the plain name it passes for and what makes it pass for it, or null. */
const verdicts = new Map<string, Lookalike | null>();
const asking = new Set<string>();
const listeners = new Set<() => void>();
let version = 0;
let batch: string[] | null = null;

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};

/** Names asked in one turn of rendering go to the back end in one call. */
function ask(names: readonly string[]) {
  const fresh = names.filter((name) => !verdicts.has(name) && !asking.has(name));
  if (fresh.length === 0) return;
  for (const name of fresh) asking.add(name);
  if (batch) {
    batch.push(...fresh);
    return;
  }
  batch = [...fresh];
  queueMicrotask(() => {
    const asked = batch ?? [];
    batch = null;
    uiLookalikeNames(asked)
      .then(
        (found) => {
          for (const name of asked) verdicts.set(name, Object.prototype.hasOwnProperty.call(found, name) ? found[name]! : null);
        },
        // Without an answer nothing is marked; the names are not asked again.
        () => {
          for (const name of asked) verdicts.set(name, null);
        },
      )
      .finally(() => {
        for (const name of asked) asking.delete(name);
        version += 1;
        for (const listener of listeners) listener();
      });
  });
}

/** What `name` passes for, where the back end said so; undefined before it answered. */
const knownLookalike = (name: string): Lookalike | undefined => verdicts.get(name) ?? undefined;

/**
 * What each of `names` passes for, by the back end's rule: a lookup that
 * answers undefined for names that pass for nothing (and, for a moment, for
 * names still asked about). The component redraws when answers arrive.
 */
export function useLookalikes(names: readonly string[]): (name: string) => Lookalike | undefined {
  const seen = useSyncExternalStore(subscribe, () => version);
  const unknown = useMemo(() => [...new Set(names.filter((name) => !isPlainAscii(name)))], [names]);
  const key = unknown.join("\u0000");
  useEffect(() => {
    if (unknown.length > 0) ask(unknown);
    // `key` stands for `unknown`'s contents.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useCallback((name: string) => knownLookalike(name), [seen]);
}

/** Forgets every verdict (tests start afresh). */
export function forgetLookalikesForTests() {
  verdicts.clear();
  asking.clear();
}
