/**
 * A panel on a server, read through the panels' location interface. What a
 * server allows depends on its kind, written once here, so neither the panel
 * nor the window asks which protocol it speaks.
 */
import type { FileItem, HostingConfig, Protocol } from "@/api";
import { PARENT_NAME, type PanelCapabilities, type PanelSource, parentPath } from "@/features/panels";
import { joinPath } from "@/lib/helpers";

import { connectionLost, failureText, type HostingStatus } from "./model";
import type { RemotePanelModel } from "./useRemotePanel";

interface ServerKind {
  /** The server renames in place. */
  rename: boolean;
  /** A move (copy, verify, remove) may take items from or to it. */
  move: boolean;
}

/** File servers rename and move; Bunny Storage has no rename, so no move either. */
const FILE_SERVER: ServerKind = { rename: true, move: true };
const OBJECT_STORE: ServerKind = { rename: false, move: false };
const SERVER_KINDS: Record<Protocol, ServerKind> = {
  ftp: FILE_SERVER,
  ftps: FILE_SERVER,
  sftp: FILE_SERVER,
  bunnyStorage: OBJECT_STORE,
};

export interface RemoteSourceInput {
  model: RemotePanelModel;
  /** The active hosting, or null. */
  host: HostingConfig | null;
  status: HostingStatus;
  /** Shows a failed listing ("Failed to open folder"). */
  onFailure: (error: unknown) => void;
  /** A listing found the connection gone: the hosting is in error until it connects again. */
  onConnectionLost: (hosting: HostingConfig, text: string) => void;
}

export function remoteSource({ model, host, status, onFailure, onConnectionLost }: RemoteSourceInput): PanelSource {
  const kind = host ? SERVER_KINDS[host.protocol] : FILE_SERVER;
  // Ready for transfers and changes only while connected and showing the active hosting's listing.
  const ready = host !== null && status === "connected" && model.listingHostId === host.id;
  const capabilities: PanelCapabilities = { ready, write: ready, rename: kind.rename, move: kind.move };
  const failed = (error: unknown) => {
    const text = failureText(error);
    if (host && connectionLost(text)) onConnectionLost(host, text);
    else onFailure(error);
  };
  const navigate = (path: string) => {
    model.navigate(host, path).catch(failed);
  };
  return {
    location: "remote",
    path: model.path,
    files: model.files,
    listingHostId: model.listingHostId,
    archivePath: null,
    archiveInnerPath: null,
    capabilities,
    navigate,
    open(item: FileItem) {
      if (!item.isDirectory) return;
      if (item.name === PARENT_NAME) navigate(parentPath(model.path));
      else navigate(item.resolvedPath ?? joinPath(model.path, item.name));
    },
    up: () => navigate(parentPath(model.path)),
    refresh: async () => {
      if (host) await model.refresh(host).then(() => undefined, failed);
    },
  };
}
