/** The actions the panels themselves carry out: opening, selecting, refreshing, copying names and paths. */
import type { FileItem } from "@/api";
import type { ActionTable } from "@/app/actions";

import { allNames, archiveFileOf, baseName, invertedNames, itemPath, type PanelDescriptor, viewOf } from "./descriptor";
import type { Side } from "./model";

export interface PanelActionContext {
  descriptor: (side: Side) => PanelDescriptor;
  /** Copies a text to the clipboard; reports its own failure. */
  copyText: (text: string) => Promise<boolean>;
}

export function panelActions({ descriptor, copyText }: PanelActionContext): ActionTable {
  const openArchive = (side: Side, item: FileItem) => {
    const d = descriptor(side);
    if (archiveFileOf(viewOf(d), item.name) === null) return;
    const listed = d.files.find((f) => f.name === item.name);
    if (listed) d.open(listed);
  };
  return {
    openFolder: (side, item) => descriptor(side).open(item),
    openArchive,
    openAsArchive: openArchive,
    selectAll: (side) => {
      const d = descriptor(side);
      d.selection.setSelected(allNames(d.files));
    },
    deselectAll: (side) => descriptor(side).selection.clear(),
    invertSelection: (side) => {
      const d = descriptor(side);
      d.selection.setSelected(invertedNames(d.files, d.selection.selected));
    },
    refresh: () => {
      descriptor("left").refresh();
      descriptor("right").refresh();
    },
    copyPath: (side, item) => void copyText(itemPath(descriptor(side), item)),
    copyName: (_side, item) => void copyText(item.name),
    copyBaseName: (_side, item) => void copyText(baseName(item.name)),
  };
}
