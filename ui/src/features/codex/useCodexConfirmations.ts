/**
 * The agent's plans and builds wait in the back end until the user approves
 * them here. Each announcement replaces what the information dialog shows;
 * its action button runs exactly the plan or build on screen. A plan's
 * deletions need a second confirmation that lists every path.
 *
 * An answer that comes back after a newer plan or build was announced does
 * not touch the dialog (the user can only approve what the dialog shows); it
 * is reported as a toast instead.
 *
 * Each time the dialog's plan, build or delete approval changes, its run
 * button is held back a moment (useApprovalHold), and a click runs only what
 * was drawn for the whole of that moment: the agent cannot swap a plan in
 * under the pointer. A plan that replaced another on screen says so; the
 * same plan announced again (under a new identity or not) changes nothing on
 * screen and does not hold the button back again. An agent that replaces
 * its plan more than five times a minute has its plans set aside: the dialog
 * closes and a note says why, until the replacements calm down. The dialog
 * also offers to switch the bridge off, as the Settings page does.
 */
import { useEffect, useRef, useState } from "react";

import {
  codexExecutePendingBuild,
  codexExecutePendingPlan,
  codexGetBridgeSettings,
  codexSaveBridgeSettings,
  errorText,
  useBackendEvent,
} from "@/api";
import { toast } from "@/components/ui/toast";
import type { InfoDialogButton, InfoDialogState } from "@/features/operations";
import { codexPlanTexts, useI18n } from "@/i18n";
import type { MarkedLine } from "@/lib/fileNames";
import { useLatest, useRefState } from "@/lib/useStableActions";

import {
  BUILD_EXECUTED,
  BUILD_FAILED,
  buildDialogText,
  type CodexDeleteApproval,
  deleteApprovalOf,
  planDialogText,
  planResultTitleKey,
  RUN_BUILD,
} from "./model";
import { type AnnouncedPlan, announcedPlan, replacedTooOften, samePlan, withReplacement } from "./announcements";
import { useApprovalHold } from "./useApprovalHold";

export interface CodexConfirmationsInput {
  infoDialog: InfoDialogState | null;
  showInfoDialog: (state: InfoDialogState) => void;
  closeInfo: () => void;
  /** The Settings page is open: nothing of the agent's may lie over it. */
  settingsOpen?: boolean;
}

export interface CodexConfirmations {
  /** The information dialog's action button for what it shows now; null when it shows no plan or build. */
  infoAction: InfoDialogButton | null;
  deleteApproval: CodexDeleteApproval | null;
  busy: boolean;
  /** The run or confirm button is held back: what it runs has only just been drawn. */
  held: boolean;
  /** Said beside a held button. */
  holdNote: string;
  /** Runs the delete approval or the plan on screen, once it has been there for the whole hold. */
  approve: () => void;
  dismissDeletes: () => void;
}

const json = (value: unknown) => JSON.stringify(value, null, 2);

/** The one note of plans set aside, replaced rather than stacked. */
const SET_ASIDE_TOAST = "codex-plans-set-aside";
/** How long the note stays: long enough to read, not for ever over the window. */
const SET_ASIDE_NOTE_MS = 15_000;

export function useCodexConfirmations(input: CodexConfirmationsInput): CodexConfirmations {
  const { t, locale } = useI18n();
  const latest = useLatest(input);
  const [deleteApproval, approvalRef, setDeleteApproval] = useRefState<CodexDeleteApproval | null>(null);
  const [busy, busyRef, setBusy] = useRefState(false);
  /**
   * Counts what was put on screen to approve (announcements and delete
   * approvals): an answer started under an older count belongs to something
   * no longer shown, and a click drawn under an older count runs nothing.
   */
  const announcements = useRef(0);
  const [generation, setGeneration] = useState(0);
  const hold = useApprovalHold(generation);
  const nextGeneration = () => {
    announcements.current += 1;
    setGeneration(announcements.current);
  };

  const codex = (
    title: string,
    body: string,
    action?: InfoDialogState["action"],
    lines?: MarkedLine[],
    notice?: string,
  ): InfoDialogState => ({
    type: "codex",
    title,
    body,
    ...(lines ? { lines } : {}),
    loading: false,
    ...(action ? { action } : {}),
    ...(notice ? { notice } : {}),
  });

  /** Something the agent put on screen to approve is there now. */
  const approvalShown = () => latest.current.infoDialog?.action !== undefined || approvalRef.current !== null;

  /** The notice of an announcement that takes the place of a plan, build or delete approval on screen. */
  const replacing = () => (approvalShown() ? codexPlanTexts[locale].replaced : undefined);

  /** The plan on screen as it was announced, or the one set aside. */
  const shownPlan = useRef<AnnouncedPlan | null>(null);
  /** When the agent replaced what was on screen (or set aside), over the last minute. */
  const replacements = useRef<number[]>([]);
  const setAside = useRef(false);

  const turnOffBridge = () => {
    const texts = codexPlanTexts[locale];
    codexGetBridgeSettings()
      .then((settings) => codexSaveBridgeSettings({ enabled: false, port: settings.port }))
      .then(
        () => {
          setAside.current = false;
          shownPlan.current = null;
          if (latest.current.infoDialog?.action !== undefined) latest.current.closeInfo();
          toast.dismiss(SET_ASIDE_TOAST);
          toast.success(texts.turnedOff);
        },
        (error: unknown) => toast.error(errorText(error)),
      );
  };

  // The Settings page, where the bridge is switched off, is never covered by the note.
  const { settingsOpen } = input;
  useEffect(() => {
    if (settingsOpen) toast.dismiss(SET_ASIDE_TOAST);
  }, [settingsOpen]);

  useBackendEvent("quarn-codex-plan-pending", (plan) => {
    const texts = codexPlanTexts[locale];
    const announced = announcedPlan(plan);
    const planOnScreen = latest.current.infoDialog?.action?.kind === "plan";
    const previous = setAside.current || planOnScreen ? shownPlan.current : null;
    const text = planDialogText(plan, locale);
    const action = { kind: "plan" as const, planId: plan.planId, deleteOnly: text.deleteOnly, nothingToRun: text.nothingToRun };
    const same = samePlan(previous, announced);
    // While the plan on screen runs, the same plan again is another run to
    // approve: the running one's answer then comes as a note, not over it.
    if (same && !setAside.current && !busyRef.current) {
      // The same plan again: the person reads on, the button keeps its state.
      shownPlan.current = announced;
      latest.current.showInfoDialog(codex(text.title, text.body, action, text.lines, latest.current.infoDialog?.notice));
      return;
    }
    const now = Date.now();
    if (!same && (setAside.current || approvalShown())) replacements.current = withReplacement(replacements.current, now);
    shownPlan.current = announced;
    if (replacedTooOften(replacements.current, now)) {
      // Too fast to read: nothing of it stays on screen, over the Settings
      // page or anything else, and the person is told why.
      if (!setAside.current) {
        setAside.current = true;
        nextGeneration();
        setDeleteApproval(null);
        if (latest.current.infoDialog?.action !== undefined) latest.current.closeInfo();
        toast.warning(texts.setAside, {
          id: SET_ASIDE_TOAST,
          duration: SET_ASIDE_NOTE_MS,
          action: { label: texts.turnOff, onClick: turnOffBridge },
        });
      }
      return;
    }
    // Calm again: what the agent announces now is put before the person.
    if (setAside.current) toast.dismiss(SET_ASIDE_TOAST);
    const notice = setAside.current ? texts.replaced : replacing();
    setAside.current = false;
    nextGeneration();
    setDeleteApproval(null);
    latest.current.showInfoDialog(codex(text.title, text.body, action, text.lines, notice));
  });

  useBackendEvent("quarn-codex-build-pending", (build) => {
    const notice = replacing();
    nextGeneration();
    const text = buildDialogText(build);
    setDeleteApproval(null);
    latest.current.showInfoDialog(codex(text.title, text.body, { kind: "build", requestId: build.requestId }, undefined, notice));
  });

  const shown = input.infoDialog?.action;

  /** Runs what was drawn under `drawnAs`, when it is still what is on screen and has been for the whole hold. */
  const approveShown = (drawnAs: number) => {
    if (drawnAs !== announcements.current || !hold.armed(drawnAs)) return;
    const approval = approvalRef.current;
    const action = latest.current.infoDialog?.action;
    if (approval === null && action?.kind === "plan" && action.nothingToRun) return;
    const id = approval?.approval ?? (action?.kind === "plan" ? action.planId : null);
    if (!id || busyRef.current) return;
    const approvingDeletes = approval !== null;
    const started = announcements.current;
    setBusy(true);
    codexExecutePendingPlan(id, false)
      .then(
        (answer) => {
          const title = t(planResultTitleKey(answer, approvingDeletes));
          if (announcements.current !== started) {
            const description = `Plan ID: ${answer.planId ?? id}`;
            if (answer.failedActions) toast.error(title, { description });
            else toast.success(title, { description });
            return;
          }
          const deletions = deleteApprovalOf(answer);
          if (deletions) {
            latest.current.closeInfo();
            nextGeneration();
            setDeleteApproval(deletions);
            return;
          }
          setDeleteApproval(null);
          latest.current.showInfoDialog(codex(title, json(answer)));
        },
        (error: unknown) => {
          const title = t(approvingDeletes ? "deleteStatus.error" : "transferStatus.error");
          if (announcements.current !== started) {
            toast.error(title, { description: String(error) });
            return;
          }
          setDeleteApproval(null);
          latest.current.showInfoDialog(codex(title, String(error)));
        },
      )
      .finally(() => setBusy(false));
  };

  const runBuild = (drawnAs: number) => {
    if (drawnAs !== announcements.current || !hold.armed(drawnAs)) return;
    const action = latest.current.infoDialog?.action;
    if (action?.kind !== "build" || busyRef.current) return;
    const { requestId } = action;
    const started = announcements.current;
    setBusy(true);
    codexExecutePendingBuild(requestId)
      .then(
        (answer) => {
          if (announcements.current !== started) toast.success(BUILD_EXECUTED, { description: `Request ID: ${requestId}` });
          else latest.current.showInfoDialog(codex(BUILD_EXECUTED, json(answer)));
        },
        (error: unknown) => {
          // The build stays pending in the back end, so it is offered again.
          if (announcements.current !== started) toast.error(BUILD_FAILED, { description: String(error) });
          else latest.current.showInfoDialog(codex(BUILD_FAILED, String(error), { kind: "build", requestId }));
        },
      )
      .finally(() => setBusy(false));
  };

  const dismissDeletes = () => {
    const approval = approvalRef.current;
    if (!approval) return;
    setDeleteApproval(null);
    codexExecutePendingPlan(approval.approval, true).catch((error: unknown) => {
      toast.error(String(error));
    });
  };

  const texts = codexPlanTexts[locale];
  // The buttons run what this render draws, and nothing drawn after it.
  const drawn = generation;
  const approve = () => approveShown(drawn);
  const note = hold.held ? texts.hold : undefined;
  const turnOff = { label: texts.turnOff, onAction: turnOffBridge };
  const infoAction =
    shown?.kind === "plan"
      ? shown.nothingToRun
        ? { label: "", disabled: true, onAction: () => undefined, turnOff }
        : { label: shown.deleteOnly ? texts.review : texts.transfer, disabled: busy || hold.held, note, onAction: approve, turnOff }
      : shown?.kind === "build"
        ? { label: RUN_BUILD, disabled: busy || hold.held, note, onAction: () => runBuild(drawn), turnOff }
        : null;

  return { infoAction, deleteApproval, busy, held: hold.held, holdNote: texts.hold, approve, dismissDeletes };
}

