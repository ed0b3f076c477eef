import { useCallback, useMemo, useRef, useState } from "react";

import { cancelTransfer, errorText, type Protocol, remoteCommands, type TransferOptions, useBackendEvent } from "@/api";
import { newUuid } from "@/lib/helpers";

import {
  applyProgress,
  cancelPending,
  keepUnfinished,
  newQueueItems,
  type QueueKind,
  type QueueSource,
  settleItem,
  type TransferQueueItem,
} from "./model";

export interface TransferQueue {
  /** Newest first. */
  transfers: readonly TransferQueueItem[];
  startUpload: (items: readonly QueueSource[], remoteFolder: string, hostingId: string, protocol: Protocol, options: TransferOptions) => Promise<boolean>;
  startDownload: (items: readonly QueueSource[], localFolder: string, hostingId: string, protocol: Protocol, options: TransferOptions) => Promise<boolean>;
  resetForTransfer: () => void;
  /** Runs a command of its own under a new transfer id that Cancel all cancels too. */
  runTracked: <T>(work: (transferId: string) => Promise<T>) => Promise<T>;
  cancelAll: () => void;
  isCancelled: () => boolean;
  /** The rows as they stand now, whether or not the screen has caught up. */
  currentRows: () => readonly TransferQueueItem[];
}

interface RunState {
  cancelled: boolean;
  executing: Set<string>;
}

const CANCEL_RETRY_MS = 80;
const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Server transfers, one item at a time, each with its own transfer id; the
 * rows follow the `transfer-progress` events of the ids this queue started.
 */
export function useTransferQueue(): TransferQueue {
  const [transfers, setTransfers] = useState<readonly TransferQueueItem[]>([]);
  const items = useRef<readonly TransferQueueItem[]>([]);
  const run = useRef<RunState>({ cancelled: false, executing: new Set() });

  const update = useCallback((change: (list: readonly TransferQueueItem[]) => readonly TransferQueueItem[]) => {
    const next = change(items.current);
    if (next === items.current) return;
    items.current = next;
    setTransfers(next);
  }, []);

  useBackendEvent("transfer-progress", (event) => update((list) => applyProgress(list, event)));

  const start = useCallback(
    async (kind: QueueKind, sources: readonly QueueSource[], folder: string, hostingId: string, protocol: Protocol, options: TransferOptions) => {
      const state = run.current;
      if (state.cancelled) return false;
      const rows = newQueueItems(sources, folder, sources.map(() => newUuid()));
      update((list) => [...[...rows].reverse(), ...list]);
      let ok = true;
      for (let i = 0; i < sources.length; i += 1) {
        if (state.cancelled) return false;
        const row = rows[i];
        const source = sources[i];
        if (!row || !source) break;
        state.executing.add(row.id);
        const family = remoteCommands(protocol);
        const folderItem = source.isDirectory;
        let outcome: Parameters<typeof settleItem>[1];
        try {
          const answer =
            kind === "upload"
              ? await (folderItem ? family.uploadDir : family.upload)(hostingId, row.from, row.to, row.id, options)
              : await (folderItem ? family.downloadDir : family.download)(hostingId, row.from, row.to, row.id, options);
          outcome = { answer };
        } catch (error) {
          ok = false;
          outcome = { failure: errorText(error), cancelled: state.cancelled };
        }
        state.executing.delete(row.id);
        update((list) => list.map((item) => (item.id === row.id ? settleItem(item, outcome) : item)));
      }
      return ok && !state.cancelled;
    },
    [update],
  );

  const startUpload = useCallback<TransferQueue["startUpload"]>((...args) => start("upload", ...args), [start]);
  const startDownload = useCallback<TransferQueue["startDownload"]>((...args) => start("download", ...args), [start]);

  const resetForTransfer = useCallback(() => {
    run.current = { cancelled: false, executing: new Set() };
    update((list) => keepUnfinished(list));
  }, [update]);

  const runTracked = useCallback(async <T,>(work: (transferId: string) => Promise<T>): Promise<T> => {
    const state = run.current;
    const id = newUuid();
    state.executing.add(id);
    try {
      return await work(id);
    } finally {
      state.executing.delete(id);
    }
  }, []);

  const cancelAll = useCallback(() => {
    const state = run.current;
    if (state.cancelled) return;
    state.cancelled = true;
    update((list) => cancelPending(list, state.executing));
    for (const id of [...state.executing]) {
      void (async () => {
        while (state.executing.has(id)) {
          const found = await cancelTransfer(id).catch(() => false);
          if (found) return;
          await wait(CANCEL_RETRY_MS);
        }
      })();
    }
  }, [update]);

  const isCancelled = useCallback(() => run.current.cancelled, []);
  const currentRows = useCallback(() => items.current, []);

  return useMemo(
    () => ({ transfers, startUpload, startDownload, resetForTransfer, runTracked, cancelAll, isCancelled, currentRows }),
    [transfers, startUpload, startDownload, resetForTransfer, runTracked, cancelAll, isCancelled, currentRows],
  );
}
