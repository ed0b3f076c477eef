/**
 * The window's actions for looking into files, finding them and comparing
 * folders: the quick viewer, the text editor, the search and the folder
 * compare, as entries of the action registry.
 */
import type { FileItem } from "@/api";
import { type CompareSide, timeBaseOf } from "@/features/compare";
import type { ActionTable } from "@/app/actions";
import { type PanelDescriptor, type Side, targetNames } from "@/features/panels";
import { joinPath } from "@/lib/helpers";

/** The file the text editor has open, and the panel it came from. */
export interface EditorTarget {
  panel: Side;
  path: string;
}

/** The local folder the search dialog searches, and its panel. */
export interface SearchTarget {
  panel: Side;
  path: string;
}

/**
 * A panel as the folder compare reads it: its listing as shown, what it is,
 * how its times read, and the local folder its files' digests are read from.
 */
export function compareSideOf(side: PanelDescriptor, protocol?: string | null): CompareSide {
  return {
    files: side.files,
    kind: side.mode,
    times: timeBaseOf(side.location, { protocol, archivePath: side.archivePath }),
    folder: side.location === "local" && side.path !== "" ? side.path : null,
  };
}

export interface FileToolContext {
  descriptor: (side: Side) => PanelDescriptor;
  activate: (side: Side) => void;
  openViewer: (side: Side) => void;
  openEditor: (target: EditorTarget) => void;
  openSearch: (target: SearchTarget) => void;
  toggleCompare: () => void;
}

export function fileToolActions(ctx: FileToolContext): ActionTable {
  /** A local file with a name that is the action's one target. */
  const viewable = (side: Side, item: FileItem) => {
    const d = ctx.descriptor(side);
    return d.mode === "local" && !item.isDirectory && item.name !== "" && targetNames(d, item).length === 1;
  };
  return {
    preview: (side, item) => {
      const d = ctx.descriptor(side);
      if (viewable(side, item) && (!d.isArchiveView || item.entryPath !== undefined)) ctx.openViewer(side);
    },
    editText: (side, item) => {
      const d = ctx.descriptor(side);
      if (viewable(side, item) && !d.isArchiveView) ctx.openEditor({ panel: side, path: joinPath(d.path, item.name) });
    },
    search: (side) => {
      ctx.activate(side);
      const d = ctx.descriptor(side);
      if (d.mode === "local" && !d.isArchiveView && d.path !== "") ctx.openSearch({ panel: side, path: d.path });
    },
    compareFolders: () => ctx.toggleCompare(),
  };
}
