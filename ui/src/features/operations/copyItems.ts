/** Local copies and moves of named items into a folder, as the window's prompts and paste make them. */
import { archiveExtract, defaultTransferOptions, fsCopy, fsCopyDir, fsMove, type TransferOptions } from "@/api";
import { type PanelDescriptor, rowsNamed } from "@/features/panels";
import { joinPath } from "@/lib/helpers";

import { isInsideFolder, normalizePath } from "./model";

/**
 * Copies one item: both paths written the one way, the same path refused, a
 * folder through the folder copy and anything else through the file copy.
 */
export async function copyOneItem(
  from: string,
  to: string,
  isDirectory: boolean,
  options: TransferOptions = defaultTransferOptions,
): Promise<void> {
  const source = normalizePath(from);
  const target = normalizePath(to);
  if (source === target) throw new Error("Source and target are the same file.");
  if (isDirectory) await fsCopyDir(source, target, options);
  else await fsCopy(source, target, options);
}

export interface CopyOrMoveTexts {
  localFilesOnly: string;
  archiveReadOnly: string;
}

/**
 * Copies or moves the named items of a local side into `folder`. Out of an
 * archive a copy extracts the entries and a move is refused; a folder never
 * goes into itself. Answers whether the side should be listed again; the
 * first failure stops the rest.
 */
export async function copyOrMoveTo(
  side: Pick<PanelDescriptor, "mode" | "path" | "files" | "isArchiveView" | "archivePath" | "archiveInnerPath">,
  names: readonly string[],
  folder: string,
  operation: "copy" | "move",
  texts: CopyOrMoveTexts,
): Promise<boolean> {
  if (side.mode !== "local") throw new Error(texts.localFilesOnly);
  const items = rowsNamed(side.files, names);
  if (side.isArchiveView) {
    if (operation === "move") throw new Error(texts.archiveReadOnly);
    const entries = items.flatMap((item) => (item.entryPath !== undefined ? [item.entryPath] : []));
    if (entries.length > 0 && side.archivePath !== null) {
      await archiveExtract(side.archivePath, folder, entries, side.archiveInnerPath);
    }
    return false;
  }
  for (const item of items) {
    if (item.isDirectory && isInsideFolder(folder, joinPath(side.path, item.name))) {
      throw new Error("A folder cannot be copied into itself.");
    }
  }
  for (const item of items) {
    const from = joinPath(side.path, item.name);
    const to = joinPath(folder, item.name);
    if (operation === "move") await fsMove(from, to, { ...defaultTransferOptions, overwrite: "rename" });
    else await copyOneItem(from, to, item.isDirectory, defaultTransferOptions);
  }
  return true;
}
