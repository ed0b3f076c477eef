/**
 * The main window's rules over its two panel descriptors: which commands are
 * possible now and what they are called. Pure, so a table of cases covers
 * them without a page.
 */
import type { FileItem } from "@/api";
import { archiveFileOf, archiveSources, PARENT_NAME, type PanelView } from "@/features/panels";
import { transferRefusal } from "@/features/transfers";

export type TransferKind = "extract" | "download" | "upload" | "copy";
/** The side-dictionary or toolbar entry that names the transfer button. */
export type TransferLabelKey = "extractAcross" | "download" | "upload" | "copyAcross";

export interface WindowValues {
  /** Selected names present in the active listing, in listing order, ".." left out. */
  activeSelectedNames: string[];
  activeItem: FileItem | null;
  hasActiveItem: boolean;
  hasSelection: boolean;
  isLocal: boolean;
  isArchive: boolean;
  isLocalFolder: boolean;
  activeItemIsFile: boolean;
  isConnected: boolean;
  canView: boolean;
  canEdit: boolean;
  canSearch: boolean;
  canTransfer: boolean;
  canMove: boolean;
  canNewFolder: boolean;
  canDelete: boolean;
  renameSupported: boolean;
  canRename: boolean;
  canOpenArchive: boolean;
  canCreateArchive: boolean;
  transferKind: TransferKind;
  transferLabelKey: TransferLabelKey;
  deleteLabelKey: "deleteRemote" | "trash";
  /**
   * Why a function key's command cannot act on what is chosen here, as a
   * message key: said beside the key and when it is pressed. Absent where the
   * key can act, or where nothing is chosen for it.
   */
  offReasons: Partial<Record<"copyAcross" | "moveAcross" | "newFolder" | "delete", string>>;
}

/** A refusal that has a message of its own (not "nothing chosen" and not a name's own text). */
const toldRefusal = (refusal: string | null): string | undefined => (refusal !== null && refusal.includes(".") ? refusal : undefined);

/** Every enabled flag and label of the window, from the active side and the other one. */
export function deriveWindowValues(active: PanelView, other: PanelView, isConnected: boolean): WindowValues {
  const activeSelected: FileItem[] = [];
  if (active.selected.size > 0) {
    for (const item of active.files) {
      if (item.name !== PARENT_NAME && active.selected.has(item.name)) activeSelected.push(item);
    }
  }
  const activeSelectedNames = activeSelected.map((item) => item.name);
  const activeItem = activeSelected[0] ?? null;
  const hasSelection = activeSelectedNames.length > 0;
  const isLocal = active.mode === "local";
  const isArchive = isLocal && active.isArchiveView;
  const isLocalFolder = isLocal && !active.isArchiveView;
  const activeItemIsFile = activeItem !== null && !activeItem.isDirectory;
  const canView =
    isLocal &&
    activeItemIsFile &&
    activeSelectedNames.length === 1 &&
    (!active.isArchiveView || activeItem?.entryPath !== undefined);
  const refusal = transferRefusal(active, other, activeSelected);
  const canTransfer = refusal === null;
  // An archive is read: nothing in it is deleted, moved or made.
  const readOnly = isArchive ? "dialogs.archiveReadOnly" : undefined;
  const canNewFolder = active.path !== "" && !active.isArchiveView && active.capabilities.write;
  const renameSupported = !active.isArchiveView && active.capabilities.rename;
  return {
    activeSelectedNames,
    activeItem,
    hasActiveItem: activeItem !== null,
    hasSelection,
    isLocal,
    isArchive,
    isLocalFolder,
    activeItemIsFile,
    isConnected,
    canView,
    canEdit: canView && isLocalFolder,
    canSearch: isLocalFolder && active.path !== "",
    canTransfer,
    canMove: canTransfer && active.location !== "archive" && active.capabilities.move,
    canNewFolder,
    canDelete: canNewFolder && hasSelection,
    renameSupported,
    canRename: activeSelectedNames.length === 1 && renameSupported,
    canOpenArchive: archiveFileOf(active) !== null,
    canCreateArchive: archiveSources(active) !== null,
    transferKind:
      active.location === "archive"
        ? "extract"
        : active.location === "remote"
          ? "download"
          : other.location === "remote"
            ? "upload"
            : "copy",
    transferLabelKey:
      active.location === "archive"
        ? "extractAcross"
        : active.location === "remote" && other.location === "local"
          ? "download"
          : active.location === "local" && other.location === "remote"
            ? "upload"
            : "copyAcross",
    deleteLabelKey: active.location === "remote" ? "deleteRemote" : "trash",
    offReasons: {
      copyAcross: toldRefusal(refusal),
      moveAcross: readOnly ?? toldRefusal(refusal),
      newFolder: readOnly,
      delete: readOnly,
    },
  };
}

