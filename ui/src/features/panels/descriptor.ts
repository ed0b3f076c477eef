/**
 * The one description of a panel that every action, rule and dialog reads:
 * its location, the listing as shown, its selection and what it can do,
 * built anew each render from the side's source. The rules here are pure,
 * so a table of cases covers them without a page.
 */
import { useMemo } from "react";

import type { FileItem } from "@/api";
import { joinPath } from "@/lib/helpers";

import { isArchiveName, PARENT_NAME, type Side, visibleFiles } from "./model";
import type { LocationKind, PanelCapabilities, PanelSource } from "./source";
import type { SelectionModel } from "./useSelection";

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
  /** False while `files` holds only the first rows of a folder still being listed. */
  complete?: boolean;
  selection: SelectionModel;
  capabilities: PanelCapabilities;
  navigate: (path: string) => void;
  /** Lists the location again; resolves once the new rows are shown (or the listing failed). */
  refresh: () => Promise<void>;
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

/**
 * The names an action on `item` covers: the whole selection when the item is
 * selected, nothing for "..", else the item alone; only names still listed.
 */
export function targetNames(side: Pick<PanelDescriptor, "files" | "selection">, item: FileItem): string[] {
  if (item.name === PARENT_NAME) return [];
  const listed = new Set(side.files.map((f) => f.name));
  const names = side.selection.selected.has(item.name) ? [...side.selection.selected] : [item.name];
  return names.filter((name) => name !== PARENT_NAME && listed.has(name));
}

/**
 * The listed rows of the given names, in the order of the names (a name
 * listed twice gives both rows); one walk of the listing, however many
 * names are given.
 */
export function rowsNamed<T extends { name: string }>(files: readonly T[], names: readonly string[]): T[] {
  const found = new Map<string, T[]>(names.map((name) => [name, []]));
  for (const row of files) found.get(row.name)?.push(row);
  return [...found.values()].flat();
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

/** A side's descriptor: its location, the listing as shown, and its selection. */
export function usePanelDescriptor(side: Side, source: PanelSource, selection: SelectionModel, showHidden: boolean): PanelDescriptor {
  const files = useMemo(() => visibleFiles(source.files, showHidden), [source.files, showHidden]);
  return {
    side,
    mode: source.location === "remote" ? "remote" : "local",
    location: source.location,
    listingHostId: source.listingHostId,
    path: source.path,
    isArchiveView: source.location === "archive",
    archivePath: source.archivePath,
    archiveInnerPath: source.archiveInnerPath,
    files,
    complete: source.complete !== false,
    selection,
    capabilities: source.capabilities,
    navigate: source.navigate,
    refresh: source.refresh,
    open: source.open,
    up: source.up,
  };
}

