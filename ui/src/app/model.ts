/**
 * The main window's rules over its two panel descriptors: which commands are
 * possible now and what they are called. Pure, so a table of cases covers
 * them without a page.
 */
import type { FileItem } from "@/api";
import {
  isArchiveName,
  type LocationKind,
  PARENT_NAME,
  type PanelCapabilities,
  type SelectionModel,
  type Side,
} from "@/features/panels";
import { joinPath } from "@/lib/helpers";

export type PanelMode = "local" | "remote";

/**
 * One side as every action reads it, built anew each render from the side's
 * location and selection.
 */
export interface PanelDescriptor {
  side: Side;
  mode: PanelMode;
  location: LocationKind;
  /** The hosting whose listing a server panel shows; null for local panels. */
  listingHostId: string | null;
  path: string;
  isArchiveView: boolean;
  archivePath: string | null;
  archiveInnerPath: string | null;
  /** The listing with hidden names removed unless they are shown. */
  files: FileItem[];
  selection: SelectionModel;
  capabilities: PanelCapabilities;
  navigate: (path: string) => void;
  refresh: () => void;
  /** Opens a row: "..", a folder, or an archive file. */
  open: (item: FileItem) => void;
  up: () => void;
}

/** What the rules read of a descriptor. */
export type PanelView = Pick<
  PanelDescriptor,
  "mode" | "location" | "path" | "isArchiveView" | "archivePath" | "files" | "capabilities"
> & { selected: ReadonlySet<string> };

export function viewOf(descriptor: PanelDescriptor): PanelView {
  return { ...descriptor, selected: descriptor.selection.selected };
}

/** An item's path: inside an archive the archive path, "!/" and its entry path; else in the side's folder. */
export function itemPath(side: Pick<PanelView, "isArchiveView" | "archivePath" | "path">, item: FileItem): string {
  if (side.isArchiveView && side.archivePath !== null && item.entryPath !== undefined) {
    return `${side.archivePath}!/${item.entryPath}`;
  }
  return joinPath(side.path, item.name);
}

/**
 * Whether the side's selection can go to the other side: both have a path;
 * nothing goes into an archive, and out of one only to a local folder; a
 * server side must be ready (connected, listing the active hosting); two
 * local panels on the same folder cannot transfer.
 */
export function canTransferFrom(from: PanelView, to: PanelView): boolean {
  if (from.path === "" || to.path === "") return false;
  if (to.isArchiveView) return false;
  if (from.isArchiveView && to.mode !== "local") return false;
  if (!from.capabilities.ready || !to.capabilities.ready) return false;
  return from.isArchiveView || from.mode !== to.mode || from.path !== to.path;
}

/** The archive file that the selection (or `name`) names on a local folder side; else null. */
export function archiveFileOf(side: PanelView, name?: string): string | null {
  if (side.mode !== "local" || side.isArchiveView) return null;
  const names = name !== undefined ? [name] : [...side.selected].filter((n) => n !== PARENT_NAME);
  if (names.length !== 1) return null;
  const item = side.files.find((f) => f.name === names[0]);
  if (!item || item.isDirectory || !isArchiveName(item.name)) return null;
  return joinPath(side.path, item.name);
}

export interface ArchiveSources {
  baseDir: string;
  /** Names relative to `baseDir`. */
  sourcePaths: string[];
}

/** What a new archive would hold: the selection, or the given names; null when neither gives anything. */
export function archiveSources(side: PanelView, names?: readonly string[]): ArchiveSources | null {
  if (side.mode !== "local" || side.isArchiveView) return null;
  const selected = [...side.selected].filter((n) => n !== PARENT_NAME);
  if (selected.length > 0 && (names === undefined || names.every((n) => side.selected.has(n)))) {
    return { baseDir: side.path, sourcePaths: selected };
  }
  const given = (names ?? []).filter((n) => n !== PARENT_NAME);
  return given.length > 0 ? { baseDir: side.path, sourcePaths: given } : null;
}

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
}

/** Every enabled flag and label of the window, from the active side and the other one. */
export function deriveWindowValues(active: PanelView, other: PanelView, isConnected: boolean): WindowValues {
  const activeSelectedNames: string[] = [];
  let activeItem: FileItem | null = null;
  if (active.selected.size > 0) {
    for (const item of active.files) {
      if (item.name === PARENT_NAME || !active.selected.has(item.name)) continue;
      activeSelectedNames.push(item.name);
      activeItem ??= item;
    }
  }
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
  const canTransfer = hasSelection && canTransferFrom(active, other);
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
  };
}

/** The name up to its last "." when that dot is not the first character; else the whole name. */
export function baseName(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

/** Every listed name but "..". */
export function allNames(files: readonly FileItem[]): Set<string> {
  const names = new Set<string>();
  for (const item of files) if (item.name !== PARENT_NAME) names.add(item.name);
  return names;
}

/** The listed names (without "..") that are not selected. */
export function invertedNames(files: readonly FileItem[], selected: ReadonlySet<string>): Set<string> {
  const names = new Set<string>();
  for (const item of files) if (item.name !== PARENT_NAME && !selected.has(item.name)) names.add(item.name);
  return names;
}
