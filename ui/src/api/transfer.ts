import { fsNewTransferTemp, fsRemove } from "./commands";
import type { TransferOptions } from "./types";

/**
 * The options the transfer dialog starts from and that the local copy and
 * paste paths send. Every options object the interface sends has all eight keys.
 */
export const defaultTransferOptions: Readonly<TransferOptions> = Object.freeze({
  mode: "auto",
  overwrite: "overwrite-older",
  resume: true,
  preserveTimestamps: true,
  preservePermissions: false,
  followSymlinks: true,
  createDirs: true,
  verifyAfterTransfer: false,
});

/** A fresh, changeable copy of the default options. */
export function newTransferOptions(changes: Partial<TransferOptions> = {}): TransferOptions {
  return { ...defaultTransferOptions, ...changes };
}

/** Receives the failure to remove a temporary transfer folder. */
export type TransferTempRemoveFailure = (error: unknown, folder: string) => void;

const warnRemoveFailure: TransferTempRemoveFailure = (error, folder) => {
  console.warn(`Could not remove the temporary transfer folder ${folder}:`, error);
};

/**
 * Runs `action` inside a new temporary transfer folder and removes the
 * folder afterwards, whether the action succeeded or failed. The answer is
 * the action's own outcome: a failed removal does not replace it, it is
 * handed to `onRemoveFailure` (by default written to the console).
 */
export async function withTransferTemp<T>(
  action: (folder: string) => Promise<T>,
  onRemoveFailure: TransferTempRemoveFailure = warnRemoveFailure,
): Promise<T> {
  const folder = await fsNewTransferTemp();
  try {
    return await action(folder);
  } finally {
    try {
      await fsRemove(folder);
    } catch (error) {
      onRemoveFailure(error, folder);
    }
  }
}
