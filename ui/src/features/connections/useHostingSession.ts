import { useCallback, useMemo, useRef, useState } from "react";

import type { HostingConfig } from "@/api";
import { toast } from "@/components/ui/toast";
import { useI18n } from "@/i18n";

import { failureText, InFlight, settled } from "./model";
import type { HostingConnections } from "./useHostingConnections";
import type { Hostings } from "./useHostings";
import type { RemotePanelModel } from "./useRemotePanel";

export interface HostingSession {
  activeHostingId: string | null;
  /** The active hosting's record; null when none is active or it left the list. */
  activeHost: HostingConfig | null;
  /**
   * Makes the hosting active, connects it when needed and lists its root (or
   * `folder`: a reconnect lists the folder it showed); true when that all
   * finished for this choice.
   */
  selectHosting: (id: string, folder?: string) => Promise<boolean>;
  /** Deactivates and disconnects the active hosting. */
  disconnect: () => Promise<void>;
  /** Saves the profile, closes the session it had, and makes it the active hosting (not connected). */
  save: (config: HostingConfig) => Promise<void>;
  edit: (id: string) => void;
  openCreate: () => void;
  /** Disconnects when needed, then deletes the profile. */
  remove: (id: string) => Promise<void>;
  closeDialog: () => void;
  dialogOpen: boolean;
  editingHosting: HostingConfig | null;
}

export interface HostingSessionInput {
  hostings: HostingConfig[];
  saveHosting: Hostings["save"];
  removeHosting: Hostings["remove"];
  connections: HostingConnections;
  remotePanel: RemotePanelModel;
}

/**
 * Which hosting is active, and the order of its connects and disconnects:
 * one connect and one disconnect per hosting at a time (later requests join
 * them), a disconnect waits for the connect in flight, a choice waits for
 * the disconnect in flight, and a choice that a later choice, disconnect,
 * save or removal overtook ends silently.
 */
export function useHostingSession({
  hostings,
  saveHosting,
  removeHosting,
  connections,
  remotePanel,
}: HostingSessionInput): HostingSession {
  const { t } = useI18n();
  const [activeHostingId, setActiveHostingId] = useState<string | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [editingHosting, setEditingHosting] = useState<HostingConfig | null>(null);

  const listRef = useRef(hostings);
  listRef.current = hostings;
  const activeRef = useRef<string | null>(null);
  const choices = useRef(0);
  const connects = useRef(new InFlight<void>()).current;
  const disconnects = useRef(new InFlight<void>()).current;
  const text = useRef(t);
  text.current = t;

  const { getStatus, connect, markConnected, markError, disconnect: disconnectCommand } = connections;
  const { reset, loadRoot, navigate } = remotePanel;

  const activate = useCallback(
    (id: string | null) => {
      activeRef.current = id;
      setActiveHostingId(id);
      reset(id);
    },
    [reset],
  );

  /** Closes a hosting's session once, after any connect of it in flight has settled. */
  const closeSession = useCallback(
    (hosting: HostingConfig) =>
      disconnects.run(hosting.id, async () => {
        await settled(connects.get(hosting.id));
        await disconnectCommand(hosting.id, hosting.protocol);
      }),
    [connects, disconnects, disconnectCommand],
  );

  const selectHosting = useCallback(
    async (id: string, folder?: string) => {
      const hosting = listRef.current.find((h) => h.id === id);
      if (!hosting) return false;
      const choice = ++choices.current;
      activate(id);
      const current = () => choices.current === choice;
      try {
        // A disconnect in flight reports its own failure; the choice then connects anew.
        await settled(disconnects.get(id));
        if (!current()) return false;
        if (getStatus(id) !== "connected") {
          await connects.run(id, async () => {
            await connect(hosting);
            markConnected(id);
          });
        }
        if (!current()) return false;
        await (folder === undefined ? loadRoot(hosting) : navigate(hosting, folder));
        if (!current()) return false;
        markConnected(id);
        return true;
      } catch (error) {
        if (current()) {
          reset(id);
          const message = failureText(error);
          markError(id, message);
          toast.error(text.current("toasts.connectionFailed"), { description: message });
        }
        return false;
      }
    },
    [activate, connect, connects, disconnects, getStatus, loadRoot, markConnected, markError, navigate, reset],
  );

  const disconnect = useCallback(async () => {
    choices.current += 1;
    const id = activeRef.current;
    const hosting = id === null ? undefined : listRef.current.find((h) => h.id === id);
    activate(null);
    if (!hosting) return;
    try {
      await closeSession(hosting);
    } catch (error) {
      toast.error(text.current("toasts.connectionFailed"), { description: failureText(error) });
    }
  }, [activate, closeSession]);

  const closeDialog = useCallback(() => {
    setDialogOpen(false);
    setEditingHosting(null);
  }, []);

  const save = useCallback(
    async (config: HostingConfig) => {
      // The record as it was: its session runs on the protocol it was saved with.
      const before = listRef.current.find((h) => h.id === config.id);
      await saveHosting(config);
      if (before && getStatus(before.id) !== "disconnected") {
        // A choice of this hosting still in flight must not list or report on the session being closed.
        if (activeRef.current === before.id) choices.current += 1;
        await closeSession(before);
      }
      choices.current += 1;
      activate(config.id);
      closeDialog();
    },
    [activate, closeDialog, closeSession, getStatus, saveHosting],
  );

  const remove = useCallback(
    async (id: string) => {
      const hosting = listRef.current.find((h) => h.id === id);
      if (hosting && getStatus(id) !== "disconnected") {
        if (activeRef.current === id) choices.current += 1;
        await closeSession(hosting);
      }
      await removeHosting(id);
      if (activeRef.current === id) {
        choices.current += 1;
        activate(null);
      }
    },
    [activate, closeSession, getStatus, removeHosting],
  );

  const edit = useCallback((id: string) => {
    setEditingHosting(listRef.current.find((h) => h.id === id) ?? null);
    setDialogOpen(true);
  }, []);

  const openCreate = useCallback(() => {
    setEditingHosting(null);
    setDialogOpen(true);
  }, []);

  const activeHost = useMemo(
    () => (activeHostingId === null ? null : (hostings.find((h) => h.id === activeHostingId) ?? null)),
    [activeHostingId, hostings],
  );

  return useMemo(
    () => ({
      activeHostingId,
      activeHost,
      selectHosting,
      disconnect,
      save,
      edit,
      openCreate,
      remove,
      closeDialog,
      dialogOpen,
      editingHosting,
    }),
    [activeHostingId, activeHost, selectHosting, disconnect, save, edit, openCreate, remove, closeDialog, dialogOpen, editingHosting],
  );
}
