import { useCallback, useMemo, useRef, useState } from "react";

import { connectHosting, errorText, type FileItem, type HostingConfig, type Protocol, remoteCommands } from "@/api";

import type { HostingStatus } from "./model";

export type HostingStatuses = Readonly<Record<string, HostingStatus>>;

export interface HostingConnections {
  /** Shown by the tabs and the drive selector. */
  statuses: HostingStatuses;
  /** The failure's text of each hosting whose status is "error", for the server panel to say why. */
  failures: Readonly<Record<string, string>>;
  /** The hostings whose "error" is a connection lost while they were connected (not a failed connect). */
  lost: Readonly<Record<string, true>>;
  /** The status as of now ("disconnected" when unknown), including changes made earlier in the same action. */
  getStatus: (id: string) => HostingStatus;
  /** "connecting", then the protocol's connect; "error" on failure (passed on). Success leaves "connecting". */
  connect: (hosting: HostingConfig) => Promise<void>;
  markConnected: (id: string) => void;
  /** "error" with the failure's text; `lost` when the connection went while connected. */
  markError: (id: string, text: string, lost?: boolean) => void;
  /** The protocol's disconnect; "disconnected" afterwards whatever it answered (a failure is passed on). */
  disconnect: (id: string, protocol: Protocol) => Promise<void>;
  listRemote: (id: string, path: string, protocol: Protocol, strict?: boolean) => Promise<FileItem[]>;
  mkdirRemote: (id: string, path: string, protocol: Protocol) => Promise<void>;
  deleteRemote: (
    id: string,
    path: string,
    isDir: boolean,
    protocol: Protocol,
    deleteId?: string | null,
    emptyOnly?: boolean,
  ) => Promise<void>;
  renameRemote: (id: string, from: string, to: string, protocol: Protocol) => Promise<void>;
}

/**
 * The connection status of every hosting, and every remote operation sent to
 * the command family of the hosting's protocol.
 */
export function useHostingConnections(): HostingConnections {
  const [statuses, setStatuses] = useState<HostingStatuses>({});
  const current = useRef<HostingStatuses>({});
  const [failures, setFailures] = useState<Readonly<Record<string, string>>>({});
  const [lost, setLost] = useState<Readonly<Record<string, true>>>({});

  const setStatus = useCallback((id: string, status: HostingStatus, failure?: string, wasLost = false) => {
    const without = <T,>(record: Readonly<Record<string, T>>) =>
      id in record ? Object.fromEntries(Object.entries(record).filter(([key]) => key !== id)) : record;
    if (status === "error") setFailures((f) => ({ ...f, [id]: failure ?? f[id] ?? "" }));
    else setFailures(without);
    setLost((l) => (status === "error" && wasLost ? { ...l, [id]: true } : without(l)));
    if (current.current[id] === status) return;
    current.current = { ...current.current, [id]: status };
    setStatuses(current.current);
  }, []);

  const getStatus = useCallback((id: string) => current.current[id] ?? "disconnected", []);

  const connect = useCallback(
    async (hosting: HostingConfig) => {
      setStatus(hosting.id, "connecting");
      try {
        await connectHosting(hosting);
      } catch (error) {
        setStatus(hosting.id, "error", errorText(error));
        throw error;
      }
    },
    [setStatus],
  );

  const markConnected = useCallback((id: string) => setStatus(id, "connected"), [setStatus]);
  const markError = useCallback((id: string, text: string, wasLost = false) => setStatus(id, "error", text, wasLost), [setStatus]);

  const disconnect = useCallback(
    async (id: string, protocol: Protocol) => {
      try {
        await remoteCommands(protocol).disconnect(id);
      } finally {
        setStatus(id, "disconnected");
      }
    },
    [setStatus],
  );

  const listRemote = useCallback(
    (id: string, path: string, protocol: Protocol, strict?: boolean) => remoteCommands(protocol).list(id, path, strict),
    [],
  );
  const mkdirRemote = useCallback(async (id: string, path: string, protocol: Protocol) => {
    await remoteCommands(protocol).mkdir(id, path);
  }, []);
  const deleteRemote = useCallback(
    async (id: string, path: string, isDir: boolean, protocol: Protocol, deleteId?: string | null, emptyOnly = false) => {
      await remoteCommands(protocol).delete(id, path, isDir, deleteId ?? null, emptyOnly);
    },
    [],
  );
  const renameRemote = useCallback(async (id: string, from: string, to: string, protocol: Protocol) => {
    await remoteCommands(protocol).rename(id, from, to);
  }, []);

  return useMemo(
    () => ({
      statuses,
      failures,
      lost,
      getStatus,
      connect,
      markConnected,
      markError,
      disconnect,
      listRemote,
      mkdirRemote,
      deleteRemote,
      renameRemote,
    }),
    [statuses, failures, lost, getStatus, connect, markConnected, markError, disconnect, listRemote, mkdirRemote, deleteRemote, renameRemote],
  );
}
