import { useMemo, useRef, useState } from "react";

import {
  archiveExtract,
  errorText,
  type FileItem,
  fsCopy,
  fsCopyDir,
  fsFinishMove,
  fsList,
  fsMove,
  type HostingConfig,
  type Protocol,
  remoteCommands,
  type TransferOptions,
  useBackendEvent,
  withTransferTemp,
} from "@/api";
import { toast } from "@/components/ui/toast";
import { useI18n } from "@/i18n";
import { drawnName, drawnPath } from "@/lib/fileNames";
import { joinPath } from "@/lib/helpers";
import { useLatest, useRefState, useStableActions } from "@/lib/useStableActions";

import {
  type CopyOutcome,
  existingNameDecision,
  INVALID_ENTRY_NAME,
  moveOptions,
  planStillValid,
  planTransfer,
  queueOutcome,
  type Side,
  type TransferHost,
  type TransferOperation,
  type TransferPanel,
  type TransferPlan,
} from "./model";
import type { TransferQueue } from "./useTransferQueue";
import { verifiedMove } from "./verifiedMove";

/** A panel as the planner reads it, with its selection and refresh. */
export interface PlannerPanel extends TransferPanel {
  selection: { selected: ReadonlySet<string> };
  /** Resolves once the new rows are shown. */
  refresh: () => Promise<void>;
}

export interface PlannerConnections {
  getStatus: (id: string) => string;
  listRemote: (id: string, path: string, protocol: Protocol, strict?: boolean) => Promise<FileItem[]>;
  deleteRemote: (id: string, path: string, isDir: boolean, protocol: Protocol, deleteId?: string | null, emptyOnly?: boolean) => Promise<void>;
}

export interface TransferPlannerInput {
  connections: PlannerConnections;
  activeHost: Pick<HostingConfig, "id" | "protocol" | "name"> | null;
  activePanel: Side;
  leftPanel: PlannerPanel;
  rightPanel: PlannerPanel;
  queue: Pick<TransferQueue, "startUpload" | "startDownload" | "resetForTransfer" | "runTracked" | "isCancelled" | "currentRows">;
}

/** What a confirmed copy did, told once both panels show its result. */
export type TransferEnded = (outcome: CopyOutcome & { policy: TransferOptions["overwrite"] }) => void;

export interface TransferPlanner {
  /** `ended` hears of each confirmed run of this plan, after the panels showing it were listed again. */
  plan: (side: Side, names: readonly string[], operation: TransferOperation, ended?: TransferEnded) => void;
  copy: () => void;
  move: () => void;
  dropOnPanel: (target: Side, names: readonly string[], operation?: TransferOperation) => void;
  confirm: (options: TransferOptions) => Promise<void>;
  closeDialog: () => void;
  pendingTransfer: TransferPlan | null;
  transferDialogOpen: boolean;
  issue: string | null;
  isTransferring: boolean;
  settled: boolean;
  /** The removal of a moved source now running: entries removed of all. */
  removal: { done: number; total: number } | null;
}

const other = (side: Side): Side => (side === "left" ? "right" : "left");

/** The row of `name` in a listing, if any. */
const rowNamed = (rows: readonly FileItem[], name: string) => rows.find((row) => row.name === name);

/**
 * Every copy or move between the two panels: planned from a selection, a drop
 * or a sync, refused when it cannot work, confirmed in the transfer dialog
 * and carried out item by item; server transfers run through the queue.
 */
export function useTransferPlanner(input: TransferPlannerInput): TransferPlanner {
  const { t } = useI18n();
  const texts = useLatest(t);

  const [pendingTransfer, pendingRef, setPlan] = useRefState<TransferPlan | null>(null);
  const [issue, setIssue] = useState<string | null>(null);
  const [isTransferring, setTransferring] = useState(false);
  const [settled, setSettled] = useState(true);
  const busy = useRef(false);
  const ended = useRef<TransferEnded | undefined>(undefined);
  // The removal of a moved source now running: its transfer id and how far it has come.
  const removalId = useRef<string | null>(null);
  const [removal, setRemoval] = useState<{ done: number; total: number } | null>(null);
  useBackendEvent("move-removal-progress", (event) => {
    if (event.transferId === removalId.current) setRemoval({ done: event.removed, total: event.total });
  });

  // Made once: every step reads the latest panels and hosting, whatever render started the work.
  const actions = useStableActions(input, (latest) => {
    const panelOf = (side: Side) => (side === "left" ? latest.current.leftPanel : latest.current.rightPanel);
    const host = (): TransferHost | null => {
      const active = latest.current.activeHost;
      if (!active) return null;
      return { id: active.id, protocol: active.protocol, name: active.name, status: latest.current.connections.getStatus(active.id) };
    };
    const revalidate = (plan: TransferPlan) => {
      if (!planStillValid(plan, panelOf(plan.side), panelOf(other(plan.side)), host())) {
        throw new Error(texts.current("operation.locationChanged"));
      }
    };

    const plan = (side: Side, names: readonly string[], operation: TransferOperation, onEnded?: TransferEnded) => {
      if (busy.current) return;
      const result = planTransfer(side, names, operation, panelOf(side), panelOf(other(side)), host());
      if (!result) return;
      if ("refusal" in result) {
        toast.error(result.refusal === "invalidEntryName" ? INVALID_ENTRY_NAME : texts.current(result.refusal));
        return;
      }
      ended.current = onEnded;
      setIssue(null);
      setSettled(false);
      setTransferring(false);
      setPlan(result.plan);
    };

    /** A local copy the conflict policy left alone is skipped: the destination it would have written is unchanged. */
    const copyLocalItem = async (plan: TransferPlan, item: FileItem, options: TransferOptions, before: FileItem | undefined) => {
      const from = joinPath(plan.from, item.name);
      const to = joinPath(plan.to, item.name);
      await (item.isDirectory ? fsCopyDir : fsCopy)(from, to, options);
      if (!before || item.isDirectory) return true;
      const after = rowNamed(await fsList(plan.to), item.name);
      const untouched =
        after !== undefined &&
        after.revision === before.revision &&
        after.size === before.size &&
        after.modified === before.modified;
      return !untouched;
    };

    const sourcesOf = (items: readonly FileItem[], folder: string, step = false) =>
      items.map((item) => ({ name: item.name, path: joinPath(folder, item.name), isDirectory: item.isDirectory, size: item.size, step }));
    const hostOf = (plan: TransferPlan) => ({ hostId: plan.host?.id ?? "", protocol: plan.host?.protocol ?? "ftp" });

    /** Out of an archive: one extraction of every item. */
    const extractFromArchive = async (plan: TransferPlan, done: Set<string>) => {
      await archiveExtract(plan.archivePath ?? "", plan.to, plan.items.map((item) => item.entryPath ?? item.name), plan.archiveStripPrefix);
      plan.items.forEach((item) => done.add(item.name));
    };

    /** Between two local folders, item by item; an item the conflict policy left alone counts as skipped. */
    const transferLocally = async (plan: TransferPlan, options: TransferOptions, done: Set<string>, skipped: string[]) => {
      const targetRows = options.overwrite === "rename" || plan.operation === "move" ? [] : await fsList(plan.to);
      for (const item of plan.items) {
        if (plan.operation === "move") {
          const moved = await fsMove(joinPath(plan.from, item.name), joinPath(plan.to, item.name), options);
          if (moved === false) skipped.push(item.name);
        } else if (!(await copyLocalItem(plan, item, options, rowNamed(targetRows, item.name)))) {
          skipped.push(item.name);
        }
        done.add(item.name);
      }
    };

    /** A copy with a server side, through the queue; server to server by way of a local temporary folder. */
    const copyThroughQueue = async (plan: TransferPlan, options: TransferOptions, done: Set<string>) => {
      const { queue } = latest.current;
      const { hostId, protocol } = hostOf(plan);
      queue.resetForTransfer();
      setTransferring(true);
      if (plan.direction === "upload") {
        await queue.startUpload(sourcesOf(plan.items, plan.from), plan.to, hostId, protocol, options);
      } else if (plan.direction === "download") {
        await queue.startDownload(sourcesOf(plan.items, plan.from), plan.to, hostId, protocol, options);
      } else {
        await withTransferTemp(async (folder) => {
          // The download into the temporary folder is the first leg of each item's copy.
          if (await queue.startDownload(sourcesOf(plan.items, plan.from, true), folder, hostId, protocol, options)) {
            await queue.startUpload(sourcesOf(plan.items, folder), plan.to, hostId, protocol, options);
          }
        });
      }
      plan.items.forEach((item) => done.add(item.name));
    };

    /** A move with a server side, item by item: each copy is verified before its source goes. */
    const moveVerified = async (plan: TransferPlan, options: TransferOptions, done: Set<string>, skipped: string[]) => {
      const { queue, connections } = latest.current;
      const { hostId, protocol } = hostOf(plan);
      queue.resetForTransfer();
      setTransferring(true);
      const chosen = moveOptions(options);
      const removing = <T,>(work: (id: string) => Promise<T>) =>
        queue.runTracked(async (id) => {
          removalId.current = id;
          try {
            return await work(id);
          } finally {
            removalId.current = null;
            setRemoval(null);
          }
        });
      const rows =
        plan.targetMode === "remote" ? await connections.listRemote(hostId, plan.to, protocol, true) : await fsList(plan.to);
      const targetNames = new Set(rows.map((row) => row.name));
      const guard = () => {
        revalidate(plan);
        if (queue.isCancelled()) throw new Error(texts.current("transferStatus.cancelled").replace("{count}", "1"));
      };
      for (const item of plan.items) {
        guard();
        const decision = existingNameDecision(item.name, targetNames, options.overwrite);
        if (decision?.kind === "skip") {
          skipped.push(item.name);
          done.add(item.name);
          continue;
        }
        if (decision?.kind === "refuse") throw new Error(`${texts.current("operation.exists")} ${drawnName(item.name)}`);
        const finalName = decision?.kind === "rename" ? decision.name : item.name;
        targetNames.add(finalName);
        await verifiedMove(plan, item, finalName, {
          listRemote: (path) => connections.listRemote(hostId, path, protocol, true),
          download: (items, folder) => queue.startDownload(items, folder, hostId, protocol, chosen),
          upload: (items, folder) => queue.startUpload(items, folder, hostId, protocol, chosen),
          guard,
          deleteRemote: (path, isFolder) => connections.deleteRemote(hostId, path, isFolder, protocol, null, isFolder),
          removeRemote:
            protocol === "bunnyStorage"
              ? undefined
              : (folder, entries) => removing((id) => remoteCommands(protocol).removeMoved(hostId, id, folder, entries)),
          finishLocal: (path, manifest) => removing((id) => fsFinishMove(path, manifest, id)).then(() => undefined),
          onTempLeft: (folder, error) =>
            toast.warning(`${drawnPath(folder)}: ${errorText(error)}`),
          texts: {
            kept: texts.current("operation.kept"),
            unverified: texts.current("operation.unverified"),
            changed: texts.current("operation.changed"),
            symlink: texts.current("operation.symlink"),
          },
        });
        done.add(item.name);
      }
    };

    /** Lists again each side that still shows the plan's source or target (of the plan's hosting). */
    const refreshShownSides = async (plan: TransferPlan) => {
      const listings: Promise<void>[] = [];
      for (const side of ["left", "right"] as const) {
        const panel = panelOf(side);
        const path = side === plan.side ? plan.from : plan.to;
        const mode = side === plan.side ? plan.sourceMode : plan.targetMode;
        if (panel.path !== path || panel.mode !== mode) continue;
        if (mode === "remote" && panel.listingHostId !== plan.host?.id) continue;
        listings.push(panel.refresh());
      }
      await Promise.all(listings);
    };

    /** What the run did, name by name: from the queue's rows when it went through the queue. */
    const outcomeOf = (plan: TransferPlan, done: ReadonlySet<string>, skipped: readonly string[]): CopyOutcome => {
      const names = plan.items.map((item) => item.name);
      if (plan.direction !== "local-copy" && plan.direction !== "archive-extract" && plan.operation === "copy") {
        return queueOutcome(names, latest.current.queue.currentRows());
      }
      const left = new Set(skipped);
      return { copied: names.filter((name) => done.has(name) && !left.has(name)), skipped: [...skipped] };
    };

    const confirm = async (options: TransferOptions) => {
      const plan = pendingRef.current;
      if (!plan || busy.current) return;
      busy.current = true;
      setIssue(null);
      setSettled(false);
      const done = new Set<string>();
      const skipped: string[] = [];
      try {
        revalidate(plan);
        if (plan.direction === "archive-extract") await extractFromArchive(plan, done);
        else if (plan.direction === "local-copy") await transferLocally(plan, options, done, skipped);
        else if (plan.operation === "copy") await copyThroughQueue(plan, options, done);
        else await moveVerified(plan, options, done, skipped);
        if (skipped.length > 0) toast.info(skipped.map(drawnName).join(", "), { description: texts.current("transferDialog.skip") });
        if (!plan.host) setPlan(null);
      } catch (error) {
        const text = errorText(error);
        setIssue(text);
        const remaining = plan.items.filter((item) => !done.has(item.name));
        setPlan({ ...plan, items: remaining, files: remaining.map((item) => item.name) });
        toast.error(text);
        setTransferring(false);
      } finally {
        busy.current = false;
        setSettled(true);
        const onEnded = ended.current;
        const outcome = { ...outcomeOf(plan, done, skipped), policy: options.overwrite };
        void refreshShownSides(plan).finally(() => onEnded?.(outcome));
      }
    };

    const closeDialog = () => {
      if (busy.current) return;
      ended.current = undefined;
      setPlan(null);
    };

    return {
      plan,
      copy: () => plan(latest.current.activePanel, [...panelOf(latest.current.activePanel).selection.selected], "copy"),
      move: () => plan(latest.current.activePanel, [...panelOf(latest.current.activePanel).selection.selected], "move"),
      dropOnPanel: (target: Side, names: readonly string[], operation: TransferOperation = "copy") =>
        plan(other(target), names, operation),
      confirm,
      closeDialog,
    };
  });

  return useMemo(
    () => ({
      ...actions,
      pendingTransfer,
      transferDialogOpen: pendingTransfer !== null,
      issue,
      isTransferring,
      settled,
      removal,
    }),
    [actions, pendingTransfer, issue, isTransferring, settled, removal],
  );
}
