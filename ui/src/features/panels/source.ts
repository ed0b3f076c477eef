/**
 * What a panel shows, read through one small interface whatever the kind of
 * location: its rows, how to go to a folder, open a row, go up and list
 * again, and what it allows. Each kind (a local folder or archive here; a
 * server later) has its own implementation, so nothing above it switches on
 * a protocol.
 */
import type { FileItem } from "@/api";
import { joinPath } from "@/lib/helpers";

import { isArchiveName, PARENT_NAME, parentPath } from "./model";
import type { LocalPanelModel } from "./useLocalPanel";

/** "archive" is a local panel showing the inside of an archive. */
export type LocationKind = "local" | "archive" | "remote";

export interface PanelCapabilities {
  /** The listing can take part in transfers (a server panel: connected, and listing the active hosting). */
  ready: boolean;
  /** New folders and deletes. */
  write: boolean;
  rename: boolean;
  move: boolean;
}

export interface PanelSource {
  location: LocationKind;
  /** The shown path ("" before the first listing). */
  path: string;
  /** The rows as listed (hidden names not yet removed). */
  files: FileItem[];
  /** False while `files` holds only the first rows of a folder still being listed. */
  complete?: boolean;
  /** The hosting whose listing this is (server panels only). */
  listingHostId: string | null;
  archivePath: string | null;
  archiveInnerPath: string | null;
  capabilities: PanelCapabilities;
  navigate: (path: string) => void;
  /** Opens a listed row: "..", a folder, or an archive file; anything else does nothing. */
  open: (item: FileItem) => void;
  up: () => void;
  /** Resolves once the new rows are shown (or the listing failed). */
  refresh: () => Promise<void>;
}

/**
 * A local panel: folders by path, archives through the archive commands.
 * `navigate` also runs `beforeNavigate` (the window clears the side's
 * selection there).
 */
export function localSource(model: LocalPanelModel, beforeNavigate: () => void): PanelSource {
  const inArchive = model.isArchiveView;
  const navigate = (path: string) => {
    beforeNavigate();
    void model.navigate(path);
  };
  return {
    location: inArchive ? "archive" : "local",
    path: model.path,
    files: model.files,
    complete: model.complete,
    listingHostId: null,
    archivePath: model.archivePath,
    archiveInnerPath: model.archiveInnerPath,
    capabilities: { ready: true, write: !inArchive, rename: !inArchive, move: !inArchive },
    navigate,
    open(item) {
      if (item.isDirectory && item.name === PARENT_NAME) {
        model.navigateUp();
      } else if (item.isDirectory) {
        if (inArchive && model.archivePath !== null && item.entryPath !== undefined) {
          void model.openArchive(model.archivePath, item.entryPath, parentPath(model.archivePath));
        } else {
          navigate(item.resolvedPath ?? joinPath(model.path, item.name));
        }
      } else if (!inArchive && isArchiveName(item.name)) {
        // Archives open from a folder; one inside another cannot be listed.
        void model.openArchive(joinPath(model.path, item.name));
      }
    },
    up: model.navigateUp,
    refresh: model.refresh,
  };
}
