/**
 * Every small dialog of the window: properties, the prompts of the file
 * commands and the file operations, the create-archive prompt, the
 * batch-rename and delete confirmations, and the information dialog.
 */
import { useRef } from "react";

import { MarkedLines, MixedScriptsNote } from "@/components/FileName";
import { panelMenuLabels, useI18n } from "@/i18n";
import type { MarkedLine } from "@/lib/fileNames";

import { ConfirmDialog } from "./ConfirmDialog";
import { InfoDialog } from "./InfoDialog";
import { defaultArchiveName } from "./model";
import { PromptDialog } from "./PromptDialog";
import { PropertiesDialog } from "./PropertiesDialog";
import type { DeleteProgress } from "./useDeleteProgress";
import type { FileOperations } from "./useFileOperations";
import type { OperationDialogsState } from "./useOperationDialogs";

export interface OperationDialogsProps {
  state: OperationDialogsState;
  fileOperations: FileOperations;
  deleteProgress: DeleteProgress;
  /** The saved name of a hosting, or null when it is not found. */
  hostingName: (id: string) => string | null;
  /** The information dialog's action button, for the content it shows now. */
  infoAction?: InfoDialogButton | null;
}

/** The information dialog's action button (and a second one, to switch the agent's bridge off). */
export interface InfoDialogButton {
  label: string;
  disabled: boolean;
  note?: string;
  onAction: () => void;
  /** The bridge switched off from the dialog itself. */
  turnOff?: { label: string; onAction: () => void };
}

/** The last value that was not null: a closing dialog keeps showing what it showed while it fades out. */
function useLastShown<T>(value: T | null): T | null {
  const last = useRef<T | null>(value);
  if (value !== null) last.current = value;
  return last.current;
}

/** Every small dialog of the window, each open while its state is set. */
export function OperationDialogs({ state, fileOperations, deleteProgress, hostingName, infoAction }: OperationDialogsProps) {
  const { t, locale } = useI18n();
  const current = fileOperations.pendingAction;
  const pending = useLastShown(current);
  const promptTarget = useLastShown(state.promptTarget);
  const batchPlan = useLastShown(state.batchRenamePlan);
  const info = useLastShown(state.infoDialog);
  const labels = panelMenuLabels[locale];
  const progress = deleteProgress.status;

  const deleteTitle = pending?.type === "delete" ? (pending.mode === "remote" ? labels.deleteRemote : labels.trash).replace(/…$/, "") : "";
  // The hosting's name, then each target's path, drawn apart.
  const deleteLines: MarkedLine[] =
    pending?.type === "delete"
      ? [
          ...(pending.remoteHostingId !== undefined && hostingName(pending.remoteHostingId) !== null
            ? [[hostingName(pending.remoteHostingId) as string]]
            : []),
          ...pending.targets.map((target) => [{ path: target.path }]),
        ]
      : [];
  const batchLines: MarkedLine[] = (batchPlan?.from ?? []).map((name, i) => [{ name }, " \u2192 ", { name: batchPlan?.to[i] ?? "" }]);
  const archive = useLastShown(state.archiveCreateTarget);

  return (
    <>
      <PropertiesDialog
        open={state.propertiesTarget !== null}
        onClose={state.closeProperties}
        file={state.propertiesTarget?.file ?? null}
        fullPath={state.propertiesTarget?.path ?? ""}
      />
      <PromptDialog
        open={current?.type === "mkdir"}
        title={t("dialogs.newFolderTitle")}
        label={t("dialogs.newFolderLabel")}
        confirmLabel={t("common.create")}
        onConfirm={(name) => void fileOperations.confirmCreateFolder(name)}
        onCancel={fileOperations.cancelAction}
      />
      <PromptDialog
        open={current?.type === "rename"}
        title={t("dialogs.renameTitle")}
        label={t("dialogs.renameLabel")}
        defaultValue={pending?.type === "rename" ? pending.oldName : ""}
        confirmLabel={t("contextMenu.rename")}
        isName
        onConfirm={(name) => void fileOperations.confirmRename(name)}
        onCancel={fileOperations.cancelAction}
      />
      <PromptDialog
        open={state.archiveCreateTarget !== null}
        title={t("dialogs.createArchiveTitle")}
        label={t("dialogs.createArchiveLabel")}
        defaultValue={archive ? defaultArchiveName(archive.sourcePaths) : ""}
        confirmLabel={t("common.create")}
        onConfirm={(name) => void state.confirmArchive(name)}
        onCancel={state.cancelArchive}
      />
      <PromptDialog
        open={state.promptTarget !== null}
        title={promptTarget?.title ?? ""}
        label={promptTarget?.label ?? ""}
        defaultValue={promptTarget?.defaultValue ?? ""}
        confirmLabel={promptTarget?.title ?? ""}
        error={state.promptError}
        onConfirm={state.confirmPrompt}
        onCancel={state.cancelPrompt}
      />
      <ConfirmDialog
        open={current?.type === "delete"}
        title={deleteTitle}
        message={
          <>
            {/* The explanation first: a long list scrolls, and the marks in it are explained before it. */}
            <MixedScriptsNote paths={pending?.type === "delete" ? pending.targets.map((target) => target.path) : []} className="mb-2" />
            <MarkedLines lines={deleteLines} markMixedScripts />
          </>
        }
        confirmLabel={progress?.status === "error" ? t("transferQueue.retry") : deleteTitle}
        danger
        busy={progress?.status === "pending" || progress?.status === "deleting"}
        progress={progress}
        onConfirm={() => void fileOperations.confirmDelete()}
        onCancel={fileOperations.cancelAction}
      />
      <ConfirmDialog
        open={state.batchRenamePlan !== null}
        title={t("contextMenu.batchRename")}
        message={
          <>
            <MixedScriptsNote paths={[...(batchPlan?.from ?? []), ...(batchPlan?.to ?? [])]} className="mb-2" />
            <MarkedLines lines={batchLines} markMixedScripts />
          </>
        }
        confirmLabel={t("contextMenu.rename")}
        busy={state.batchRenameBusy}
        onConfirm={() => void state.confirmBatchRename()}
        onCancel={state.cancelBatchRename}
      />
      <InfoDialog
        open={state.infoDialog !== null}
        type={info?.type ?? "ai"}
        title={info?.title ?? ""}
        body={info?.body ?? ""}
        lines={info?.lines}
        loading={info?.loading ?? false}
        notice={info?.notice}
        actionLabel={state.infoDialog !== null ? infoAction?.label : undefined}
        actionDisabled={infoAction?.disabled}
        actionNote={infoAction?.note}
        onAction={infoAction?.onAction}
        secondaryLabel={state.infoDialog !== null ? infoAction?.turnOff?.label : undefined}
        onSecondary={infoAction?.turnOff?.onAction}
        onClose={state.closeInfo}
      />
    </>
  );
}
