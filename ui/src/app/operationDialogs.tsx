/**
 * The window's small dialogs and the actions that open them: properties, the
 * prompts of the file commands and the file operations, the create-archive
 * prompt, the batch-rename and delete confirmations, and the information
 * dialog of checksums, AI explanations and the Codex context.
 */
import { useRef, useState } from "react";
import { toast } from "sonner";

import {
  aiRunPrompt,
  archiveCreate,
  archiveExtract,
  archiveReadText,
  codexListHostings,
  type FileItem,
  fsBatchRename,
  fsReadText,
} from "@/api";
import {
  archiveFileName,
  type BatchRenamePlan,
  ConfirmDialog,
  defaultArchiveName,
  type DeleteProgress,
  type FileOperations,
  InfoDialog,
  type InfoDialogType,
  PromptDialog,
  PropertiesDialog,
  targetFolderTexts,
} from "@/features/operations";
import type { Side } from "@/features/panels";
import { panelMenuLabels, useI18n } from "@/i18n";
import { joinPath } from "@/lib/helpers";

import type { ActionTable } from "./actions";
import { targetNames } from "./fileTools";
import { type ArchiveSources, archiveSources, itemPath, type PanelDescriptor, viewOf } from "./model";
import { confirmPrompt, PROMPT_ACTIONS, type PromptTarget, promptTargetFor } from "./promptActions";

export interface PropertiesTarget {
  file: FileItem;
  path: string;
}

/**
 * What the information dialog's action button runs: the agent's plan or
 * build that the dialog shows. It is part of the dialog's content, so
 * anything else shown in the dialog takes the button away with it.
 */
export type InfoDialogAction = { kind: "plan"; planId: string; deleteOnly: boolean } | { kind: "build"; requestId: string };

export interface InfoDialogState {
  type: InfoDialogType;
  title: string;
  body: string;
  loading: boolean;
  action?: InfoDialogAction;
}

export type BatchRenameTarget = BatchRenamePlan & { panel: Side; path: string };

export interface OperationDialogsInput {
  descriptor: (side: Side) => PanelDescriptor;
  fileOperations: FileOperations;
  /** Lists both panels again. */
  refreshAll: () => void;
}

export interface OperationDialogsState {
  propertiesTarget: PropertiesTarget | null;
  promptTarget: PromptTarget | null;
  archiveCreateTarget: ArchiveSources | null;
  batchRenamePlan: BatchRenameTarget | null;
  batchRenameBusy: boolean;
  infoDialog: InfoDialogState | null;
  /** Any of these dialogs is open. */
  isOpen: boolean;
  actions: ActionTable;
  closeProperties: () => void;
  cancelPrompt: () => void;
  confirmPrompt: (value: string) => void;
  cancelArchive: () => void;
  confirmArchive: (name: string) => Promise<void>;
  cancelBatchRename: () => void;
  confirmBatchRename: () => Promise<void>;
  closeInfo: () => void;
  /** Replaces the information dialog's content (and its action). */
  showInfoDialog: (state: InfoDialogState) => void;
}

const AI_READ_LIMIT = 80000;

/** The window state of the small dialogs, and the actions of the registry that open them. */
export function useOperationDialogs({ descriptor, fileOperations, refreshAll }: OperationDialogsInput): OperationDialogsState {
  const { t, locale } = useI18n();
  const [propertiesTarget, setPropertiesTarget] = useState<PropertiesTarget | null>(null);
  const [promptTarget, setPromptTarget] = useState<PromptTarget | null>(null);
  const [archiveCreateTarget, setArchiveCreateTarget] = useState<ArchiveSources | null>(null);
  const [batchRenamePlan, setBatchRenamePlan] = useState<BatchRenameTarget | null>(null);
  const [batchRenameBusy, setBatchRenameBusy] = useState(false);
  const [infoDialog, setInfoDialog] = useState<InfoDialogState | null>(null);
  const renaming = useRef(false);

  const showInfo = (type: InfoDialogType, title: string, body: string, loading = false) =>
    setInfoDialog({ type, title, body, loading });

  /** An AI explanation of a local file: read (at most 80,000 bytes), asked, and shown whenever the answer comes. */
  const explainFile = async (side: Side, item: FileItem) => {
    const title = `${t("contextMenu.aiExplainFile")}: ${item.name}`;
    showInfo("ai", title, "", true);
    try {
      const d = descriptor(side);
      if (d.mode !== "local" || item.isDirectory) throw new Error(t("toasts.aiLocalTextOnly"));
      const read =
        d.isArchiveView && d.archivePath !== null && item.entryPath !== undefined
          ? await archiveReadText(d.archivePath, item.entryPath, AI_READ_LIMIT)
          : await fsReadText(itemPath(d, item), AI_READ_LIMIT);
      const answer = await aiRunPrompt({ task: "Explain this file for a Quarn user.", content: read.content });
      showInfo("ai", title, answer.output);
    } catch (error) {
      showInfo("ai", title, String(error));
    }
  };

  const codexContext = async (side: Side, item: FileItem) => {
    const title = `${panelMenuLabels[locale].codexContext}: ${item.name}`;
    showInfo("codex", title, "", true);
    try {
      const d = descriptor(side);
      const hostings = await codexListHostings();
      const body = [
        "Codex bridge context prepared.",
        "",
        `Panel: ${side}`,
        `Mode: ${d.mode}`,
        `Path: ${d.path}`,
        `Item: ${item.name}`,
        `Saved hostings available to Quarn: ${hostings.length}`,
        "",
        "Secrets are not exposed. FTP/SFTP credentials stay in Quarn credential storage.",
      ].join("\n");
      showInfo("codex", title, body);
    } catch (error) {
      showInfo("codex", title, String(error));
    }
  };

  const actions: ActionTable = {
    properties: (side, item) => setPropertiesTarget({ file: item, path: itemPath(descriptor(side), item) }),
    rename: (side, item) => fileOperations.rename(side, [item.name]),
    delete: (side, item) => fileOperations.remove(side, targetNames(descriptor(side), item)),
    newFolder: (side) => fileOperations.createFolder(side),
    createArchive: (side, item) => {
      const sources = archiveSources(viewOf(descriptor(side)), item.name !== "" ? [item.name] : undefined);
      if (sources) setArchiveCreateTarget(sources);
    },
    extractHere: (side, item) => {
      const d = descriptor(side);
      archiveExtract(itemPath(d, item), d.path).then(
        () => d.refresh(),
        (error: unknown) => toast.error(String(error)),
      );
    },
    aiExplainFile: (side, item) => void explainFile(side, item),
    codexExplainFile: (side, item) => void codexContext(side, item),
  };
  for (const action of PROMPT_ACTIONS) {
    actions[action] = (side, item) =>
      setPromptTarget(promptTargetFor(action, side, descriptor(side), item, t, descriptor(side === "left" ? "right" : "left")));
  }

  const runPrompt = (value: string) => {
    const target = promptTarget;
    if (!target) return;
    setPromptTarget(null);
    void confirmPrompt(target, value, {
      side: descriptor(target.panel),
      other: descriptor(target.panel === "left" ? "right" : "left"),
      t,
      absoluteFolder: targetFolderTexts[locale].absoluteFolder,
      showInfo: (title, body) => showInfo("ai", title, body),
      openBatchRename: setBatchRenamePlan,
    });
  };

  const confirmArchive = async (name: string) => {
    const target = archiveCreateTarget;
    if (!target) return;
    try {
      const file = archiveFileName(name);
      await archiveCreate(joinPath(target.baseDir, file), target.sourcePaths, target.baseDir);
      setArchiveCreateTarget(null);
      refreshAll();
      toast.success(t("toasts.archiveCreated"), { description: file });
    } catch (error) {
      toast.error(t("toasts.archiveCreateFailed"), { description: String(error) });
    }
  };

  const confirmBatchRename = async () => {
    const plan = batchRenamePlan;
    if (!plan || renaming.current) return;
    renaming.current = true;
    setBatchRenameBusy(true);
    try {
      await fsBatchRename(plan.path, plan.from, plan.to);
      setBatchRenamePlan(null);
    } catch (error) {
      toast.error(String(error));
    } finally {
      renaming.current = false;
      setBatchRenameBusy(false);
      descriptor(plan.panel).refresh();
    }
  };

  return {
    propertiesTarget,
    promptTarget,
    archiveCreateTarget,
    batchRenamePlan,
    batchRenameBusy,
    infoDialog,
    isOpen:
      propertiesTarget !== null ||
      promptTarget !== null ||
      archiveCreateTarget !== null ||
      batchRenamePlan !== null ||
      infoDialog !== null,
    actions,
    closeProperties: () => setPropertiesTarget(null),
    cancelPrompt: () => setPromptTarget(null),
    confirmPrompt: runPrompt,
    cancelArchive: () => setArchiveCreateTarget(null),
    confirmArchive,
    cancelBatchRename: () => {
      if (!renaming.current) setBatchRenamePlan(null);
    },
    confirmBatchRename,
    closeInfo: () => setInfoDialog(null),
    showInfoDialog: setInfoDialog,
  };
}

export interface OperationDialogsProps {
  state: OperationDialogsState;
  fileOperations: FileOperations;
  deleteProgress: DeleteProgress;
  /** The saved name of a hosting, or null when it is not found. */
  hostingName: (id: string) => string | null;
  /** The information dialog's action button, for the content it shows now. */
  infoAction?: { label: string; disabled: boolean; onAction: () => void } | null;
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
  const deleteLines =
    pending?.type === "delete"
      ? [
          ...(pending.remoteHostingId !== undefined && hostingName(pending.remoteHostingId) !== null
            ? [hostingName(pending.remoteHostingId) as string]
            : []),
          ...pending.targets.map((target) => target.path),
        ]
      : [];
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
        onConfirm={state.confirmPrompt}
        onCancel={state.cancelPrompt}
      />
      <ConfirmDialog
        open={current?.type === "delete"}
        title={deleteTitle}
        message={deleteLines.join("\n")}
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
        message={(batchPlan?.from ?? []).map((name, i) => `${name} \u2192 ${batchPlan?.to[i] ?? ""}`).join("\n")}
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
        loading={info?.loading ?? false}
        actionLabel={state.infoDialog !== null ? infoAction?.label : undefined}
        actionDisabled={infoAction?.disabled}
        onAction={infoAction?.onAction}
        onClose={state.closeInfo}
      />
    </>
  );
}
