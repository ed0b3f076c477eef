/** What the window shows of the agent's pending plans and builds: pure, so a table of cases covers the texts. */
import type { CodexBuildPending, CodexPlanExecution, CodexPlanPending } from "@/api";
import type { CodexPlanTexts } from "@/i18n";

/** A plan that only deletes: delete counts above zero and no upload or download counts. */
export function isDeleteOnly(counts: Record<string, number> | null | undefined): boolean {
  const c = counts ?? {};
  const deletes = (c.deleteLocalFile ?? 0) + (c.deleteRemoteFile ?? 0);
  return deletes > 0 && !Object.keys(c).some((k) => k.startsWith("upload") || k.startsWith("download"));
}

export interface DialogText {
  title: string;
  body: string;
}

const present = (value: string | null | undefined): value is string => typeof value === "string" && value !== "";

/** The information dialog's title and body for an announced plan. */
export function planDialogText(plan: CodexPlanPending, texts: CodexPlanTexts): DialogText & { deleteOnly: boolean } {
  const report: Partial<CodexPlanPending["report"]> = plan.report ?? {};
  const counts = report.actionCounts;
  const deleteOnly = isDeleteOnly(counts);
  const lines = [
    deleteOnly ? texts.noTransfers : "",
    `Plan: ${plan.kind}`,
    `Plan ID: ${plan.planId}`,
    present(plan.hostingId) ? `Hosting ID: ${plan.hostingId}` : "",
    present(plan.localBasePath) ? `Local: ${plan.localBasePath}` : "",
    present(plan.remoteBasePath) ? `Remote: ${plan.remoteBasePath}` : "",
    `Actions: ${report.totalActions ?? 0}`,
    `Destructive actions: ${report.destructiveActions ?? 0}`,
    `Bytes: ${report.totalBytes ?? 0}`,
    counts ? JSON.stringify(counts, null, 2) : "",
    ...(report.risks ?? []).map((risk) => `Risk: ${risk}`),
    present(report.rollbackRecommendation) ? `Rollback: ${report.rollbackRecommendation}` : "",
  ];
  return {
    title: deleteOnly ? texts.reviewTitle : texts.title,
    body: lines.filter((line) => line !== "").join("\n"),
    deleteOnly,
  };
}

export const BUILD_TITLE = "Codex build requires confirmation";
export const RUN_BUILD = "Run build";
export const BUILD_EXECUTED = "Codex build executed";
export const BUILD_FAILED = "Codex build failed";

export function buildDialogText(build: CodexBuildPending): DialogText {
  return {
    title: BUILD_TITLE,
    body: [
      `Request ID: ${build.requestId}`,
      `Command: ${build.command}`,
      `Working dir: ${build.workingDir}`,
      "",
      "The command will run locally only after this Quarn confirmation.",
    ].join("\n"),
  };
}

/** The deletions an approved plan now waits for, when its answer asks for them. */
export function deleteApprovalOf(answer: CodexPlanExecution): CodexDeleteApproval | null {
  if (answer.status !== "requiresDeleteConfirmation") return null;
  if (!answer.deleteApprovalId || !answer.deletePaths?.length || !answer.deleteSide) return null;
  return {
    approval: answer.deleteApprovalId,
    paths: answer.deletePaths,
    side: answer.deleteSide,
    hostingId: answer.hostingId ?? null,
  };
}

export interface CodexDeleteApproval {
  approval: string;
  paths: string[];
  side: "local" | "remote";
  hostingId: string | null;
}

/**
 * The title key of a plan's result: an error when actions failed or the
 * deletions could not be offered for approval, of the deletions when they
 * were approved.
 */
export function planResultTitleKey(
  answer: Pick<CodexPlanExecution, "failedActions" | "deleteApprovalError">,
  approvedDeletions: boolean,
): string {
  if (!answer.failedActions && !answer.deleteApprovalError) return "transferStatus.done";
  return approvedDeletions ? "deleteStatus.error" : "transferStatus.error";
}
