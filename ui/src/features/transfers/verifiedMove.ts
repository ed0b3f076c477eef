import { type FileItem, fsMoveManifest, fsNewTransferTemp, fsRemove, type MovedEntry, type MoveManifest, type MoveRemoval } from "@/api";
import { drawnPath } from "@/lib/fileNames";
import { joinPath } from "@/lib/helpers";

import {
  isSingleEntryName,
  INVALID_ENTRY_NAME,
  type Manifest,
  manifestsEqual,
  relativeKey,
  remoteBaseName,
  remoteEntryChanged,
  remoteParent,
  type QueueSource,
  type TransferPlan,
  treeMismatch,
} from "./model";

/** What a verified move is given by the planner. */
export interface MoveContext {
  /** Strict listing of a folder of the plan's hosting. */
  listRemote: (path: string) => Promise<FileItem[]>;
  /** The queue's runs with the move options; false when the item failed or Cancel all was given. */
  download: (items: QueueSource[], localFolder: string) => Promise<boolean>;
  upload: (items: QueueSource[], remoteFolder: string) => Promise<boolean>;
  /** The panels still show the plan and no Cancel all was given; throws otherwise. */
  guard: () => void;
  deleteRemote: (path: string, isFolder: boolean) => Promise<void>;
  /**
   * The session's own removal of a moved remote source (FTP, SFTP): every entry checked against the
   * copy and removed in one command. Without it the source goes entry by entry through the other steps.
   */
  removeRemote?: (workFolder: string, entries: MovedEntry[]) => Promise<MoveRemoval>;
  /** Removes a moved local source that still matches its manifest. */
  finishLocal: (path: string, manifest: MoveManifest) => Promise<void>;
  /** A transfer folder that could not be removed; reported beside the move, never as its failure. */
  onTempLeft: (folder: string, error: unknown) => void;
  texts: { kept: string; unverified: string; changed: string; symlink: string };
}

const fail = (text: string, path: string): never => {
  throw new Error(`${text} ${drawnPath(path)}`);
};

async function inTransferFolder<T>(context: MoveContext, work: (folder: string) => Promise<T>): Promise<T> {
  const folder = await fsNewTransferTemp();
  try {
    return await work(folder);
  } finally {
    await fsRemove(folder).catch((error: unknown) => context.onTempLeft(folder, error));
  }
}

const manifestOf = (path: string): Promise<MoveManifest> => fsMoveManifest(path);

/** The remote item and everything below it, each folder before its contents, with the rows seen now. */
async function collectRemoteTree(
  plan: TransferPlan,
  item: FileItem,
  sourcePath: string,
  context: MoveContext,
): Promise<Map<string, FileItem>> {
  const rows = await context.listRemote(plan.from);
  const fresh = rows.find((row) => row.name === item.name);
  if (
    !fresh ||
    (item.revision !== undefined && fresh.revision !== item.revision) ||
    fresh.isDirectory !== item.isDirectory
  ) {
    fail(context.texts.changed, sourcePath);
  }
  const tree = new Map<string, FileItem>();
  const visit = async (path: string, row: FileItem) => {
    if (row.isSymlink !== false) fail(context.texts.unverified, path);
    tree.set(path, row);
    if (!row.isDirectory) return;
    for (const child of await context.listRemote(path)) {
      if (child.name === "." || child.name === "..") continue;
      if (!isSingleEntryName(child.name)) throw new Error(INVALID_ENTRY_NAME);
      await visit(joinPath(path, child.name), child);
    }
  };
  await visit(sourcePath, fresh as FileItem);
  return tree;
}

/**
 * Moves one item between a local folder and a server, or between two
 * folders of one server: copy, then compare digests of a fresh download
 * with the source, then remove the source under guard, entry by entry.
 * Nothing of the source is removed unless the whole copy was verified.
 */
export async function verifiedMove(plan: TransferPlan, item: FileItem, finalName: string, context: MoveContext): Promise<void> {
  const sourcePath = joinPath(plan.from, item.name);
  const targetPath = joinPath(plan.to, finalName);
  const { texts } = context;
  if (item.isSymlink === true) fail(texts.symlink, sourcePath);
  const remoteSource = plan.sourceMode === "remote";
  const remoteTarget = plan.targetMode === "remote";

  await inTransferFolder(context, async (work) => {
    const tree = remoteSource ? await collectRemoteTree(plan, item, sourcePath, context) : new Map<string, FileItem>();
    const localManifest: MoveManifest | null = remoteSource ? null : await manifestOf(sourcePath);
    const localCopy = remoteTarget ? joinPath(work, "original") : targetPath;

    if (remoteSource) {
      const name = remoteTarget ? "original" : finalName;
      // Between two folders of a server this download is only the first leg.
      const leg = { name, path: sourcePath, isDirectory: item.isDirectory, size: item.size, step: remoteTarget };
      const ok = await context.download([leg], remoteTarget ? work : plan.to);
      if (!ok) fail(texts.kept, sourcePath);
    }
    const sourceManifest = localManifest ?? (await manifestOf(localCopy));

    if (remoteTarget) {
      const from = remoteSource ? localCopy : sourcePath;
      const ok = await context.upload([{ name: finalName, path: from, isDirectory: item.isDirectory, size: item.size }], plan.to);
      if (!ok) fail(texts.kept, sourcePath);
    }
    const compared = remoteTarget ? targetPath : sourcePath;
    if (!(await context.download([{ name: "verify", path: compared, isDirectory: item.isDirectory, step: true }], work))) {
      fail(texts.kept, sourcePath);
    }
    if (!manifestsEqual(sourceManifest, await manifestOf(joinPath(work, "verify")))) fail(texts.unverified, sourcePath);

    context.guard();
    if (localManifest) {
      await context.finishLocal(sourcePath, localManifest);
      return;
    }
    await removeRemoteSource(tree, sourceManifest, sourcePath, remoteTarget ? null : localCopy, context);
  });
}

async function removeRemoteSource(
  tree: Map<string, FileItem>,
  manifest: Manifest,
  root: string,
  localCopy: string | null,
  context: MoveContext,
): Promise<void> {
  const { texts } = context;
  const mismatch = treeMismatch(root, tree, manifest);
  if (mismatch) fail(texts.unverified, mismatch.path);
  if (localCopy && !manifestsEqual(await manifestOf(localCopy), manifest)) fail(texts.unverified, root);

  const { removeRemote } = context;
  if (removeRemote) {
    const entries = [...tree].map(([path, seen]): MovedEntry => {
      const entry: MovedEntry = { path, isDirectory: seen.isDirectory, size: seen.size, modified: seen.modified };
      if (seen.revision !== undefined) entry.revision = seen.revision;
      if (seen.isDirectory) return entry;
      const key = relativeKey(root, path);
      entry.digest = manifest[key]?.digest ?? "";
      if (localCopy) entry.localCopy = key === "" ? localCopy : joinPath(localCopy, key);
      return entry;
    });
    context.guard();
    const outcome = await inTransferFolder(context, (folder) => removeRemote(folder, entries)).catch((error: unknown) => {
      // A Cancel all during the removal reads as any other cancel.
      context.guard();
      throw error;
    });
    if (outcome.refused) fail(texts[outcome.refused], outcome.path ?? root);
    return;
  }

  for (const [path, seen] of [...tree].reverse()) {
    context.guard();
    const fresh = (await context.listRemote(remoteParent(path))).find((row) => row.name === remoteBaseName(path));
    if (remoteEntryChanged(seen, fresh)) fail(texts.changed, path);
    if (!seen.isDirectory) {
      // Every file, a single one moved to a local folder too, is read once more
      // just before it goes: its digest must still be the one that was copied.
      const key = relativeKey(root, path);
      await inTransferFolder(context, async (folder) => {
        const ok = await context.download([{ name: "current", path, isDirectory: false, step: true }], folder);
        if (!ok) fail(texts.unverified, path);
        const current = (await manifestOf(joinPath(folder, "current")))[""]?.digest;
        if (current !== manifest[key]?.digest) fail(texts.changed, path);
        if (localCopy) {
          const copied = await manifestOf(key === "" ? localCopy : joinPath(localCopy, key));
          if (copied[""]?.digest !== current) fail(texts.changed, localCopy);
        }
      });
    }
    context.guard();
    await context.deleteRemote(path, seen.isDirectory);
  }
}
