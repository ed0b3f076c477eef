/**
 * The actions that ask for one line of text first: what each prompt says and
 * offers, the check that the panel and its selection are still what they
 * were when the prompt opened, and what each does with the text.
 */
import {
  archiveExtract,
  type FileItem,
  fsChecksum,
  fsChmod,
  fsCombineFiles,
  fsCreateFile,
  fsSetModified,
  fsSplitFile,
} from "@/api";
import type { ActionId } from "@/app/actions";
import { toast } from "@/components/ui/toast";
import { itemPath, type PanelDescriptor, parentPath, rowsNamed, type Side, targetNames } from "@/features/panels";
import { joinPath, requireSingleName } from "@/lib/helpers";

import { copyOrMoveTo } from "./copyItems";
import {
  batchRenamePlan,
  type BatchRenamePlan,
  combineParts,
  currentModeText,
  defaultDateText,
  namesWithExtension,
  normalizePath,
  splitChunkBytes,
  targetFolder,
} from "./model";

interface PromptText {
  title: string;
  label: string;
  /** The text offered, from the side, the item and the other side. */
  offer: (side: PanelDescriptor, item: FileItem, other: PanelDescriptor) => string;
  /** A failure stays in the prompt, under the text typed, instead of closing it. */
  keepsOpenOnError?: boolean;
}

type FolderSide = Pick<PanelDescriptor, "mode" | "isArchiveView" | "archivePath" | "path">;

/** The side's own folder, or the folder that holds the archive it shows. */
export function defaultTargetFolder(side: Pick<PanelDescriptor, "isArchiveView" | "archivePath" | "path">): string {
  return side.isArchiveView && side.archivePath !== null ? parentPath(side.archivePath) : side.path;
}

/**
 * The folder a copy, move or extraction proposes: the other panel's folder
 * when that panel shows a local folder (where the user most likely wants the
 * items), else the side's own default.
 */
export function proposedTargetFolder(side: FolderSide, other: FolderSide): string {
  if (other.mode === "local" && !other.isArchiveView && other.path !== "") return other.path;
  return defaultTargetFolder(side);
}

const towardsOther = (side: PanelDescriptor, _item: FileItem, other: PanelDescriptor) => proposedTargetFolder(side, other);

const fixed = (text: string) => () => text;

/** The actions that ask for one line of text first, each with what its prompt says and offers. */
const PROMPTS = {
  extractTo: { title: "contextMenu.extractTo", label: "dialogs.targetFolder", offer: towardsOther },
  copyTo: { title: "contextMenu.copyTo", label: "dialogs.targetFolder", offer: towardsOther },
  moveTo: { title: "contextMenu.moveTo", label: "dialogs.targetFolder", offer: towardsOther },
  chmod: {
    title: "contextMenu.chmod",
    label: "dialogs.chmodOctal",
    // What the items have now: confirming the offer as it stands changes nothing.
    offer: (side, item) => currentModeText(rowsNamed(side.files, targetNames(side, item))),
    keepsOpenOnError: true,
  },
  changeDate: { title: "contextMenu.changeDate", label: "dialogs.changeDateLabel", offer: (_s, item) => defaultDateText(item.modified) },
  calculateChecksum: { title: "contextMenu.calculateChecksum", label: "dialogs.checksumAlgorithm", offer: fixed("sha256") },
  batchRename: { title: "contextMenu.batchRename", label: "dialogs.batchRenamePrefix", offer: fixed("file-") },
  newFile: { title: "contextMenu.newFile", label: "contextMenu.newFile", offer: fixed("new-file.txt") },
  selectByExtension: { title: "contextMenu.selectByExtension", label: "contextMenu.selectByExtension", offer: fixed(".txt") },
  selectByPattern: { title: "contextMenu.selectByPattern", label: "contextMenu.selectByPattern", offer: fixed("*.txt") },
  splitFile: { title: "contextMenu.splitFile", label: "dialogs.splitChunkSizeMb", offer: fixed("10") },
  combineFiles: { title: "contextMenu.combineFiles", label: "dialogs.combineOutputFile", offer: fixed("combined.bin") },
} satisfies Partial<Record<ActionId, PromptText>>;

/** Whether a failure of the action stays in its prompt (with the text typed) rather than closing it. */
export function keepsOpenOnError(action: PromptAction): boolean {
  return (PROMPTS[action] as PromptText).keepsOpenOnError === true;
}

export type PromptAction = keyof typeof PROMPTS;

export const PROMPT_ACTIONS = Object.keys(PROMPTS) as PromptAction[];

/** An open action prompt, with what the side showed when it opened. */
export interface PromptTarget {
  action: PromptAction;
  panel: Side;
  file: FileItem;
  title: string;
  label: string;
  defaultValue: string;
  path: string;
  /** The server panel's hosting, or null for a local side. */
  hostId: string | null;
  names: string[];
}

const hostOf = (side: PanelDescriptor) => (side.mode === "remote" ? side.listingHostId : null);

/** The prompt of `action` on a side for an item. */
export function promptTargetFor(
  action: PromptAction,
  panel: Side,
  side: PanelDescriptor,
  item: FileItem,
  t: (key: string) => string,
  other: PanelDescriptor,
): PromptTarget {
  const text = PROMPTS[action];
  return {
    action,
    panel,
    file: item,
    title: t(text.title),
    label: t(text.label),
    defaultValue: text.offer(side, item, other),
    path: side.path,
    hostId: hostOf(side),
    names: targetNames(side, item),
  };
}

/** Whether the side still shows what the prompt was opened on: the same folder, hosting and target names. */
export function promptStillValid(target: PromptTarget, side: PanelDescriptor): boolean {
  if (side.path !== target.path || hostOf(side) !== target.hostId) return false;
  const now = targetNames(side, target.file);
  const then = new Set(target.names);
  return now.length === target.names.length && now.every((name) => then.has(name));
}

export interface PromptRunContext {
  side: PanelDescriptor;
  /** The other side: it lists again when it shows the folder a copy, move or extraction wrote to. */
  other?: PanelDescriptor;
  t: (key: string) => string;
  /** The refusal of a target folder that is not absolute, in the window's language. */
  absoluteFolder: string;
  showInfo: (title: string, body: string) => void;
  openBatchRename: (plan: BatchRenamePlan & { panel: Side; path: string }) => void;
}

/** Lists the other side again when it shows the local folder that was written to. */
function refreshOtherAt(other: PanelDescriptor | undefined, folder: string): void {
  if (other && other.mode === "local" && !other.isArchiveView && normalizePath(other.path) === normalizePath(folder)) other.refresh();
}

/** Carries out a confirmed prompt with the typed text. */
export async function runPromptAction(target: PromptTarget, value: string, ctx: PromptRunContext): Promise<void> {
  const { side, t } = ctx;
  if (!promptStillValid(target, side)) throw new Error(t("operation.selectionChanged"));
  const p = itemPath(side, target.file);
  const names = targetNames(side, target.file);
  const copyTexts = { localFilesOnly: t("dialogs.localFilesOnly"), archiveReadOnly: t("dialogs.archiveReadOnly") };
  switch (target.action) {
    case "copyTo":
    case "moveTo": {
      if (side.mode !== "local") throw new Error(copyTexts.localFilesOnly);
      const folder = targetFolder(value, ctx.absoluteFolder);
      if (await copyOrMoveTo(side, names, folder, target.action === "copyTo" ? "copy" : "move", copyTexts)) side.refresh();
      refreshOtherAt(ctx.other, folder);
      return;
    }
    case "extractTo": {
      const folder = targetFolder(value, ctx.absoluteFolder);
      await archiveExtract(p, folder);
      side.refresh();
      refreshOtherAt(ctx.other, folder);
      return;
    }
    case "chmod":
      await fsChmod(p, value);
      side.refresh();
      return;
    case "changeDate":
      await fsSetModified(p, value);
      side.refresh();
      return;
    case "calculateChecksum":
      ctx.showInfo(t("dialogs.checksumTitle"), await fsChecksum(p, value));
      return;
    case "batchRename": {
      const listed = side.files.map((f) => f.name);
      ctx.openBatchRename({ panel: target.panel, path: side.path, ...batchRenamePlan(value, names, listed) });
      return;
    }
    case "newFile":
      await fsCreateFile(joinPath(side.path, requireSingleName(value)));
      side.refresh();
      return;
    case "splitFile":
      await fsSplitFile(p, splitChunkBytes(value));
      side.refresh();
      return;
    case "combineFiles":
      await fsCombineFiles(combineParts(side.path, names), joinPath(side.path, requireSingleName(value)));
      side.refresh();
      return;
    case "selectByExtension":
      side.selection.setSelected(namesWithExtension(side.files, value));
      return;
    case "selectByPattern":
      side.selection.selectByPattern(value, side.files);
      return;
  }
}

/** Runs a confirmed prompt; any failure becomes an error toast with its text. */
export function confirmPrompt(target: PromptTarget, value: string, ctx: PromptRunContext): Promise<void> {
  return runPromptAction(target, value, ctx).catch((error: unknown) => {
    toast.error(String(error));
  });
}
