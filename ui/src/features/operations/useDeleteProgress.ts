import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { useBackendEvent } from "@/api";

import { type DeleteProgressState, lastName, type PanelMode } from "./model";

/** How long a finished delete's progress stays shown. */
export const DONE_SHOWN_MS = 2500;

export interface DeleteProgress {
  status: DeleteProgressState | null;
  begin: (id: string, mode: PanelMode, rootPath: string, total: number) => void;
  step: (id: string, currentPath: string, currentName: string, completed?: number) => void;
  finish: (id: string, completed?: number) => void;
  fail: (id: string, error: string) => void;
  clear: () => void;
}

/**
 * The progress of the running delete, fed by the file operations and by the
 * back end's "delete-progress" events. Only the current delete id's events
 * count, so a late event of an earlier delete changes nothing.
 */
export function useDeleteProgress(): DeleteProgress {
  const [status, setStatus] = useState<DeleteProgressState | null>(null);
  const currentId = useRef<string | null>(null);
  const clearTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const stopTimer = useCallback(() => {
    if (clearTimer.current !== null) clearTimeout(clearTimer.current);
    clearTimer.current = null;
  }, []);
  useEffect(() => stopTimer, [stopTimer]);

  const begin = useCallback(
    (id: string, mode: PanelMode, rootPath: string, total: number) => {
      stopTimer();
      currentId.current = id;
      setStatus({
        id,
        mode,
        rootPath,
        currentPath: rootPath,
        currentName: lastName(rootPath),
        completedItems: 0,
        totalItems: total,
        status: "pending",
        startedAt: Date.now(),
        error: "",
      });
    },
    [stopTimer],
  );

  const step = useCallback((id: string, currentPath: string, currentName: string, completed?: number) => {
    setStatus((s) =>
      s && s.id === id
        ? {
            ...s,
            currentPath,
            currentName,
            completedItems: completed ?? s.completedItems,
            status: "deleting",
            error: "",
          }
        : s,
    );
  }, []);

  const finish = useCallback(
    (id: string, completed?: number) => {
      currentId.current = null;
      setStatus((s) => (s && s.id === id ? { ...s, completedItems: completed ?? s.completedItems, status: "done", error: "" } : s));
      stopTimer();
      clearTimer.current = setTimeout(() => {
        clearTimer.current = null;
        setStatus((s) => (s && s.id === id ? null : s));
      }, DONE_SHOWN_MS);
    },
    [stopTimer],
  );

  const fail = useCallback(
    (id: string, error: string) => {
      currentId.current = null;
      stopTimer();
      setStatus((s) => (s && s.id === id ? { ...s, status: "error", error } : s));
    },
    [stopTimer],
  );

  const clear = useCallback(() => {
    currentId.current = null;
    stopTimer();
    setStatus(null);
  }, [stopTimer]);

  useBackendEvent("delete-progress", (event) => {
    if (currentId.current === null || event.deleteId !== currentId.current) return;
    const name = event.itemName !== "" ? event.itemName : lastName(event.path);
    step(event.deleteId, event.path, name, typeof event.completedItems === "number" ? event.completedItems : undefined);
  });

  return useMemo(() => ({ status, begin, step, finish, fail, clear }), [status, begin, step, finish, fail, clear]);
}
