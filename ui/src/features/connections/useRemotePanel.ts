import { useCallback, useMemo, useRef, useState } from "react";

import type { FileItem, HostingConfig } from "@/api";

import type { HostingConnections } from "./useHostingConnections";

export interface RemotePanelModel {
  /** The shown folder: "/" at the start and after every reset. */
  path: string;
  files: FileItem[];
  /** The hosting whose listing is applied; null while a load runs, after a failure and after a reset. */
  listingHostId: string | null;
  /** Lists a folder of the bound hosting; resolves to the applied rows, or to none when overtaken. */
  navigate: (hosting: HostingConfig | null | undefined, path: string) => Promise<FileItem[]>;
  /** Lists the shown folder again (only for a connected hosting and when no other load moved the path). */
  refresh: (hosting: HostingConfig | null | undefined) => Promise<FileItem[]>;
  loadRoot: (hosting: HostingConfig) => Promise<FileItem[]>;
  /** Binds the panel to a hosting (or to none) and empties it; every answer in flight is dropped. */
  reset: (id: string | null) => void;
}

const ROOT = "/";

/**
 * The one remote panel: the active hosting's folder and its rows. Every load
 * takes a number; only the newest load's answer is applied, and a reset
 * overtakes everything in flight.
 */
export function useRemotePanel(
  connections: Pick<HostingConnections, "listRemote" | "getStatus">,
  onChange: () => void,
): RemotePanelModel {
  const [path, setPath] = useState(ROOT);
  const [files, setFiles] = useState<FileItem[]>([]);
  const [listingHostId, setListingHostId] = useState<string | null>(null);
  // The last listing applied, for a failed load to fall back to.
  const shown = useRef<{ path: string; files: FileItem[]; listingHostId: string | null }>({ path: ROOT, files: [], listingHostId: null });
  const boundId = useRef<string | null>(null);
  // Moves with every load at once; `path` follows on the next render.
  const pathRef = useRef(ROOT);
  const loads = useRef(0);
  const changed = useRef(onChange);
  changed.current = onChange;
  const { listRemote, getStatus } = connections;

  const load = useCallback(
    async (hosting: HostingConfig, target: string): Promise<FileItem[]> => {
      if (boundId.current !== hosting.id) return [];
      const before = shown.current;
      pathRef.current = target;
      setPath(target);
      setListingHostId(null);
      setFiles([]);
      changed.current();
      const n = ++loads.current;
      let rows: FileItem[];
      try {
        rows = await listRemote(hosting.id, target, hosting.protocol);
      } catch (error) {
        if (loads.current !== n) return [];
        // A failed listing never shows an empty folder: the folder shown before stays, with its rows.
        if (before.listingHostId === hosting.id) {
          pathRef.current = before.path;
          setPath(before.path);
          setListingHostId(before.listingHostId);
          setFiles(before.files);
        } else {
          setFiles([]);
        }
        changed.current();
        throw error;
      }
      if (loads.current !== n) return [];
      shown.current = { path: target, files: rows, listingHostId: hosting.id };
      setListingHostId(hosting.id);
      setFiles(rows);
      setPath(target);
      changed.current();
      return rows;
    },
    [listRemote],
  );

  const navigate = useCallback(
    async (hosting: HostingConfig | null | undefined, target: string) => (hosting ? load(hosting, target) : []),
    [load],
  );

  const refresh = useCallback(
    async (hosting: HostingConfig | null | undefined) => {
      if (!hosting || getStatus(hosting.id) !== "connected" || pathRef.current !== path) return [];
      return load(hosting, path);
    },
    [getStatus, load, path],
  );

  const loadRoot = useCallback((hosting: HostingConfig) => load(hosting, ROOT), [load]);

  const reset = useCallback(
    (id: string | null) => {
      loads.current += 1;
      boundId.current = id;
      shown.current = { path: ROOT, files: [], listingHostId: null };
      pathRef.current = ROOT;
      setPath(ROOT);
      setListingHostId(null);
      setFiles([]);
      changed.current();
    },
    [],
  );

  return useMemo(
    () => ({ path, files, listingHostId, navigate, refresh, loadRoot, reset }),
    [path, files, listingHostId, navigate, refresh, loadRoot, reset],
  );
}
