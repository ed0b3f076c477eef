/**
 * The window state of the small dialogs and the actions that open them:
 * properties, the prompts of the file commands, the create-archive prompt,
 * the batch-rename confirmation, and the information dialog of checksums, AI
 * explanations and the Codex context. `OperationDialogs` draws them.
 */
import { useRef, useState } from "react";

import {
  aiRunPrompt,
  archiveCreate,
  archiveExtract,
  archiveReadText,
  codexListHostings,
  errorText,
  type FileItem,
  fsBatchRename,
  fsReadText,
} from "@/api";
import type { ActionTable } from "@/app/actions";
import { toast } from "@/components/ui/toast";
import {
  type ArchiveSources,
  archiveSources,
  itemPath,
  type PanelDescriptor,
  type Side,
  targetNames,
  viewOf,
} from "@/features/panels";
import { panelMenuLabels, useI18n } from "@/i18n";
import { drawnName, drawnPath, type MarkedLine } from "@/lib/fileNames";
import { joinPath } from "@/lib/helpers";

import type { InfoDialogType } from "./InfoDialog";
import { archiveFileName, type BatchRenamePlan, targetFolderTexts } from "./model";
import {
  confirmPrompt,
  keepsOpenOnError,
  PROMPT_ACTIONS,
  type PromptRunContext,
  type PromptTarget,
  promptTargetFor,
  runPromptAction,
} from "./promptActions";
import type { FileOperations } from "./useFileOperations";

export interface PropertiesTarget {
  file: FileItem;
  path: string;
}

/**
 * What the information dialog's action button runs: the agent's plan or
 * build that the dialog shows. It is part of the dialog's content, so
 * anything else shown in the dialog takes the button away with it.
 */
export type InfoDialogAction =
  | { kind: "plan"; planId: string; deleteOnly: boolean; nothingToRun?: boolean }
  | { kind: "build"; requestId: string };

export interface InfoDialogState {
  type: InfoDialogType;
  title: string;
  body: string;
  /** The body's lines with the files they name marked, drawn instead of `body` when given. */
  lines?: MarkedLine[];
  loading: boolean;
  action?: InfoDialogAction;
  /** Set apart above the body: what is shown replaced something else that was on screen. */
  notice?: string;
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
  /** Why the open prompt's text was refused; the prompt stays open with it. */
  promptError: string | null;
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
  const [promptError, setPromptError] = useState<string | null>(null);
  const promptRunning = useRef(false);
  const [archiveCreateTarget, setArchiveCreateTarget] = useState<ArchiveSources | null>(null);
  const [batchRenamePlan, setBatchRenamePlan] = useState<BatchRenameTarget | null>(null);
  const [batchRenameBusy, setBatchRenameBusy] = useState(false);
  const [infoDialog, setInfoDialog] = useState<InfoDialogState | null>(null);
  const renaming = useRef(false);

  const showInfo = (type: InfoDialogType, title: string, body: string, loading = false) =>
    setInfoDialog({ type, title, body, loading });

  /** An AI explanation of a local file: read (at most 80,000 bytes), asked, and shown whenever the answer comes. */
  const explainFile = async (side: Side, item: FileItem) => {
    const title = `${t("contextMenu.aiExplainFile")}: ${drawnName(item.name)}`;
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
    const title = `${panelMenuLabels[locale].codexContext}: ${drawnName(item.name)}`;
    showInfo("codex", title, "", true);
    try {
      const d = descriptor(side);
      const hostings = await codexListHostings();
      const body = [
        "Codex bridge context prepared.",
        "",
        `Panel: ${side}`,
        `Mode: ${d.mode}`,
        `Path: ${drawnPath(d.path)}`,
        `Item: ${drawnName(item.name)}`,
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
  const openPrompt = (target: PromptTarget | null) => {
    setPromptError(null);
    setPromptTarget(target);
  };
  for (const action of PROMPT_ACTIONS) {
    actions[action] = (side, item) =>
      openPrompt(promptTargetFor(action, side, descriptor(side), item, t, descriptor(side === "left" ? "right" : "left")));
  }

  const runPrompt = (value: string) => {
    const target = promptTarget;
    if (!target || promptRunning.current) return;
    const context: PromptRunContext = {
      side: descriptor(target.panel),
      other: descriptor(target.panel === "left" ? "right" : "left"),
      t,
      absoluteFolder: targetFolderTexts[locale].absoluteFolder,
      showInfo: (title, body) => showInfo("ai", title, body),
      openBatchRename: setBatchRenamePlan,
    };
    if (!keepsOpenOnError(target.action)) {
      openPrompt(null);
      void confirmPrompt(target, value, context);
      return;
    }
    // The prompt stays open until the action is done: a refusal is shown under the text typed.
    promptRunning.current = true;
    runPromptAction(target, value, context).then(
      () => openPrompt(null),
      (error: unknown) => setPromptError(errorText(error)),
    ).finally(() => {
      promptRunning.current = false;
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
      toast.success(t("toasts.archiveCreated"), { description: drawnName(file) });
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
    promptError,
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
    cancelPrompt: () => openPrompt(null),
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

