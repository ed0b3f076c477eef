import { useMemo, useRef } from "react";

import { type FileItem, fsDelete, fsList, fsMkdir, fsRename, fsTrashEntry, type HostingConfig, type Protocol } from "@/api";
import { toast } from "@/components/ui/toast";
import type { HostingConnections } from "@/features/connections";
import { useI18n } from "@/i18n";
import { drawnPath } from "@/lib/fileNames";
import { joinPath, newUuid, requireSingleName } from "@/lib/helpers";
import { useLatest, useRefState, useStableActions } from "@/lib/useStableActions";

import {
  type ActiveHosting,
  isDeletableName,
  type LocationSnapshot,
  type OperationPanel,
  rowChanged,
  type Side,
  stillAt,
  takeSnapshot,
} from "./model";
import type { DeleteProgress } from "./useDeleteProgress";

/** One item of a pending delete: the row as the user saw it and where it is. */
export interface DeleteTarget {
  name: string;
  file: FileItem;
  path: string;
  /** A folder that is not a link; a link to a folder is deleted as a link. */
  isDirectory: boolean;
}

export type PendingAction =
  | (LocationSnapshot & { type: "rename"; oldName: string })
  | (LocationSnapshot & { type: "mkdir" })
  | (LocationSnapshot & { type: "delete"; count: number; targets: DeleteTarget[]; remoteProtocol?: Protocol });

/** What the operations need of the connection manager. */
export type OperationConnections = Pick<HostingConnections, "getStatus" | "listRemote" | "mkdirRemote" | "renameRemote" | "deleteRemote">;

export interface FileOperationsInput {
  connections: OperationConnections;
  activeHost: Pick<HostingConfig, "id" | "protocol"> | null;
  activePanel: Side;
  leftPanel: OperationPanel;
  rightPanel: OperationPanel;
  deleteProgress: DeleteProgress;
  /** Said when a server target has no hosting or protocol to delete with. */
  remoteNotConnectedMessage?: string;
}

export interface FileOperations {
  rename: (side?: Side, names?: readonly string[]) => void;
  createFolder: (side?: Side) => void;
  remove: (side?: Side, names?: readonly string[]) => void;
  confirmRename: (name: string) => Promise<void>;
  confirmCreateFolder: (name: string) => Promise<void>;
  confirmDelete: () => Promise<void>;
  cancelAction: () => void;
  refresh: () => void;
  pendingAction: PendingAction | null;
  hasSelection: boolean;
}

/** The failure as the user reads it: the back end's text as is, the interface's own with "Error: " in front. */
function failure(error: unknown): string {
  return String(error);
}

/**
 * Rename, new folder and delete inside one panel. Each is asked for first and
 * carried out when the user confirms; before every change the panel must
 * still show the place it was asked for, and each item to delete must still
 * be the item the user saw.
 */
export function useFileOperations(input: FileOperationsInput): FileOperations {
  const { t } = useI18n();
  const texts = useLatest(t);

  const [pendingAction, pendingRef, setPendingAction] = useRefState<PendingAction | null>(null);
  const busy = useRef(false);

  // Made once: re-checks read the latest panels and hosting, whatever render started the work.
  const actions = useStableActions(input, (latest) => {
    const panelOf = (side: Side) => (side === "left" ? latest.current.leftPanel : latest.current.rightPanel);
    const hosting = (): ActiveHosting | null => {
      const host = latest.current.activeHost;
      if (!host) return null;
      return { id: host.id, protocol: host.protocol, connected: latest.current.connections.getStatus(host.id) === "connected" };
    };
    const snapshotOf = (side: Side) => takeSnapshot(side, panelOf(side), hosting());
    /** The panel of the snapshot when it still shows that place; throws the location-changed error otherwise. */
    const recheck = (snapshot: LocationSnapshot): OperationPanel => {
      const panel = panelOf(snapshot.panel);
      if (!stillAt(snapshot, panel, hosting())) throw new Error(texts.current("operation.locationChanged"));
      return panel;
    };
    const namesOf = (side: Side, names?: readonly string[]) => (names ? [...names] : [...panelOf(side).selection.selected]);

    const rename = (side?: Side, names?: readonly string[]) => {
      const s = side ?? latest.current.activePanel;
      const snapshot = snapshotOf(s);
      const wanted = namesOf(s, names);
      if (!snapshot || wanted.length !== 1) return;
      const oldName = wanted[0] as string;
      if (oldName === ".." || !panelOf(s).files.some((f) => f.name === oldName)) return;
      if (snapshot.mode === "remote" && latest.current.activeHost?.protocol === "bunnyStorage") return;
      setPendingAction({ ...snapshot, type: "rename", oldName });
    };

    const createFolder = (side?: Side) => {
      const snapshot = snapshotOf(side ?? latest.current.activePanel);
      if (snapshot) setPendingAction({ ...snapshot, type: "mkdir" });
    };

    const remove = (side?: Side, names?: readonly string[]) => {
      if (busy.current) return;
      const s = side ?? latest.current.activePanel;
      const snapshot = snapshotOf(s);
      if (!snapshot) return;
      const wanted = namesOf(s, names);
      if (wanted.some((name) => !isDeletableName(name))) {
        toast.error(texts.current("operation.invalidName"));
        return;
      }
      const chosen = new Set(wanted);
      const targets: DeleteTarget[] = panelOf(s)
        .files.filter((f) => f.name !== ".." && chosen.has(f.name))
        .map((file) => ({
          name: file.name,
          file,
          path: joinPath(snapshot.path, file.name),
          isDirectory: file.isDirectory && !(file.isSymlink ?? false),
        }));
      if (targets.length === 0) return;
      latest.current.deleteProgress.clear();
      const remoteProtocol = snapshot.mode === "remote" ? latest.current.activeHost?.protocol : undefined;
      setPendingAction({ ...snapshot, type: "delete", count: targets.length, targets, ...(remoteProtocol ? { remoteProtocol } : {}) });
    };

    /** Rename or new folder with the typed text; the prompt stays open on failure. */
    const confirmNamed = async (text: string) => {
      const action = pendingRef.current;
      if (!action || action.type === "delete" || busy.current) return;
      busy.current = true;
      try {
        const panel = recheck(action);
        const name = requireSingleName(text);
        const target = joinPath(panel.path, name);
        const host = latest.current.activeHost;
        const remote = action.remoteHostingId !== undefined && host ? { id: host.id, protocol: host.protocol } : null;
        const { connections } = latest.current;
        if (action.type === "rename") {
          const source = joinPath(panel.path, action.oldName);
          if (source !== target) {
            if (remote) await connections.renameRemote(remote.id, source, target, remote.protocol);
            else await fsRename(source, target);
          }
        } else if (remote) {
          await connections.mkdirRemote(remote.id, target, remote.protocol);
        } else {
          await fsMkdir(target);
        }
        setPendingAction(null);
        panel.selection.clear();
        panel.refresh();
      } catch (error) {
        toast.error(failure(error));
      } finally {
        busy.current = false;
      }
    };

    type PendingDelete = Extract<PendingAction, { type: "delete" }>;

    /** One item of a delete: still the row the user saw, at the same place, then trashed or deleted. */
    const deleteTarget = async (action: PendingDelete, target: DeleteTarget, deleteId: string) => {
      recheck(action);
      const fresh =
        action.mode === "remote" && action.remoteHostingId !== undefined && action.remoteProtocol
          ? await latest.current.connections.listRemote(action.remoteHostingId, action.path, action.remoteProtocol, true)
          : await fsList(action.path);
      if (rowChanged(target.file, fresh.find((f) => f.name === target.name))) {
        throw new Error(texts.current("operation.selectionChanged"));
      }
      recheck(action);
      if (action.mode === "local") {
        if (target.file.revision !== undefined) await fsTrashEntry(target.path, target.file.revision);
        else await fsDelete(target.path);
      } else if (action.remoteHostingId !== undefined && action.remoteProtocol) {
        await latest.current.connections.deleteRemote(
          action.remoteHostingId,
          target.path,
          target.isDirectory,
          action.remoteProtocol,
          deleteId,
          false,
        );
      } else {
        throw new Error(latest.current.remoteNotConnectedMessage ?? "Remote is not connected.");
      }
    };

    /** The side still shows the same folder (of the same hosting): it lists it again without the selection. */
    const refreshIfStillShown = (action: PendingDelete) => {
      const panel = panelOf(action.panel);
      const same =
        panel.mode === action.mode &&
        panel.path === action.path &&
        !panel.isArchiveView &&
        (action.mode === "local" || panel.listingHostId === action.remoteHostingId);
      if (same) {
        panel.selection.clear();
        panel.refresh();
      }
    };

    const confirmDelete = async () => {
      const action = pendingRef.current;
      if (!action || action.type !== "delete" || busy.current) return;
      busy.current = true;
      const { deleteProgress } = latest.current;
      const deleteId = newUuid();
      deleteProgress.begin(deleteId, action.mode, action.path, action.count);
      const kept: DeleteTarget[] = [];
      const lines: string[] = [];
      let done = 0;
      try {
        for (const target of action.targets) {
          deleteProgress.step(deleteId, target.path, target.name, done);
          try {
            await deleteTarget(action, target, deleteId);
            done += 1;
            deleteProgress.step(deleteId, target.path, target.name, done);
          } catch (error) {
            kept.push(target);
            lines.push(`${drawnPath(target.path)} \u2014 ${failure(error)}`);
          }
        }
        if (kept.length > 0) {
          setPendingAction({ ...action, count: kept.length, targets: kept });
          deleteProgress.fail(deleteId, lines.join("\n"));
        } else {
          setPendingAction(null);
          deleteProgress.finish(deleteId, done);
        }
        refreshIfStillShown(action);
      } finally {
        busy.current = false;
      }
    };

    const cancelAction = () => {
      if (busy.current) return;
      latest.current.deleteProgress.clear();
      setPendingAction(null);
    };

    const refresh = () => {
      latest.current.leftPanel.refresh();
      latest.current.rightPanel.refresh();
    };
    return { rename, createFolder, remove, confirmNamed, confirmDelete, cancelAction, refresh };
  });

  const active = input.activePanel === "left" ? input.leftPanel : input.rightPanel;
  // Read on every render: a listing of 100,000 rows is walked only when something is selected.
  const selected = active.selection.selected;
  const hasSelection = selected.size > 0 && active.files.some((f) => f.name !== ".." && selected.has(f.name));

  return useMemo(
    () => ({
      rename: actions.rename,
      createFolder: actions.createFolder,
      remove: actions.remove,
      confirmRename: actions.confirmNamed,
      confirmCreateFolder: actions.confirmNamed,
      confirmDelete: actions.confirmDelete,
      cancelAction: actions.cancelAction,
      refresh: actions.refresh,
      pendingAction,
      hasSelection,
    }),
    [actions, pendingAction, hasSelection],
  );
}
