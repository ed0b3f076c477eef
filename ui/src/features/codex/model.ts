/** What the window shows of the agent's pending plans and builds: pure, so a table of cases covers the texts. */
import type { CodexBuildPending, CodexPlanAction, CodexPlanExecution, CodexPlanPending, Lookalike } from "@/api";
import { codexPlanTexts, fillPlaceholders, type LanguageCode, lookalikeValues } from "@/i18n";
import { type MarkedLine, markedText, namedLine, pathNames } from "@/lib/fileNames";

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

/** A dialog text whose lines name files: `lines` is what is drawn, `body` the same as plain text. */
export interface MarkedDialogText extends DialogText {
  lines: MarkedLine[];
}

const present = (value: string | null | undefined): value is string => typeof value === "string" && value !== "";

/** What each kind of action does, and which of its paths it writes or removes. */
const ACTION_WORDS: Record<string, { label: string; side: "local" | "remote" }> = {
  uploadFile: { label: "Upload", side: "remote" },
  uploadNewFile: { label: "Upload new", side: "remote" },
  uploadChangedFile: { label: "Upload changed", side: "remote" },
  downloadNewFile: { label: "Download new", side: "local" },
  downloadChangedFile: { label: "Download changed", side: "local" },
  deleteLocalFile: { label: "Delete local", side: "local" },
  deleteRemoteFile: { label: "Delete remote", side: "remote" },
};

/** What tells apart the names of `path` that look like another name, as the back end described them. */
function lookalikeMarks(path: string, lookalikes: Readonly<Record<string, string>> | undefined): string[] {
  if (!lookalikes) return [];
  return [...new Set(pathNames(path))].flatMap((name) => {
    const what = Object.prototype.hasOwnProperty.call(lookalikes, name) ? lookalikes[name] : undefined;
    return what === undefined ? [] : [what];
  });
}

/**
 * One line per listed action, "Upload changed: /www/index.html", then "+N
 * more" for the rest. A path whose name looks like another name is followed
 * by what tells it apart: "(Cyrillic, Latin: U+0441 U+043E U+0440)".
 */
export function planActionLines(
  actions: readonly CodexPlanAction[] | undefined,
  notListed: number | undefined,
  lookalikes?: Readonly<Record<string, string>>,
): MarkedLine[] {
  const lines: MarkedLine[] = (actions ?? []).map((action) => {
    const words = ACTION_WORDS[action.actionType];
    const shown = words?.side === "local" ? action.localPath : words?.side === "remote" ? action.remotePath : null;
    const path = shown ?? action.remotePath ?? action.localPath ?? "";
    const marks = lookalikeMarks(path, lookalikes);
    return [`${words?.label ?? action.actionType}: `, { path }, ...(marks.length > 0 ? [`  (${marks.join("; ")})`] : [])];
  });
  if (notListed && notListed > 0) lines.push([`+${notListed} more`]);
  return lines;
}

/** What a name passes for by the back end's look-alike rule, and what makes it pass for it; or undefined. */
export type LookalikeOf = (name: string) => Lookalike | undefined;

/**
 * A risk line for every name of these paths that passes for a plain one, each
 * name once, in path order: what it passes for, what it holds, the name.
 */
export function mixedScriptLines(
  paths: readonly (string | null | undefined)[],
  locale: LanguageCode,
  looksLike: LookalikeOf,
  prefix = "",
): MarkedLine[] {
  const texts = codexPlanTexts[locale];
  const names = new Set(paths.flatMap((path) => (present(path) ? pathNames(path).filter((name) => looksLike(name) !== undefined) : [])));
  return [...names].map((name) => {
    const values = lookalikeValues(locale, looksLike(name)!);
    // The name is set apart first: the texts put in its place never become it.
    const line = namedLine(texts.mixedScripts, name).map((p) => (typeof p === "string" ? fillPlaceholders(p, values) : p));
    return [prefix, ...line].filter((p) => p !== "");
  });
}

/** The plan's own verdict: the names of it that the back end found to pass for plain ones. */
export function planLookalikes(plan: Pick<CodexPlanPending, "lookalikes">): LookalikeOf {
  const found = plan.lookalikes ?? {};
  return (name) => (Object.prototype.hasOwnProperty.call(found, name) ? found[name] : undefined);
}

/** "Site (user@host:port)", or whichever of the two is known. */
export function hostingLabel(name: string | null | undefined, address: string | null | undefined): string {
  if (present(name) && present(address)) return `${name} (${address})`;
  return present(name) ? name : present(address) ? address : "";
}

/** The information dialog's title and body for an announced plan: the actions it will run, then its summary. */
export function planDialogText(
  plan: CodexPlanPending,
  locale: LanguageCode,
): MarkedDialogText & { deleteOnly: boolean; nothingToRun: boolean } {
  const texts = codexPlanTexts[locale];
  const report: Partial<CodexPlanPending["report"]> = plan.report ?? {};
  const counts = report.actionCounts;
  const deleteOnly = isDeleteOnly(counts);
  // Every action excluded (or none needed): there is nothing to offer to run.
  const nothingToRun = report.totalActions === 0;
  const hosting = hostingLabel(plan.hostingName, plan.hostingAddress);
  const listed = (plan.actions ?? []).flatMap((action) => [action.localPath, action.remotePath]);
  const lines: MarkedLine[] = [
    ...planActionLines(plan.actions, plan.actionsNotListed, plan.lookalikeNames),
    deleteOnly ? [texts.noTransfers] : [],
    nothingToRun ? [texts.nothingToRun] : [],
    [`Plan: ${plan.kind}`],
    [`Plan ID: ${plan.planId}`],
    hosting !== "" ? [`Hosting: ${hosting}`] : [],
    present(plan.hostingId) ? [`Hosting ID: ${plan.hostingId}`] : [],
    present(plan.localBasePath) ? ["Local: ", { path: plan.localBasePath }] : [],
    present(plan.remoteBasePath) ? ["Remote: ", { path: plan.remoteBasePath }] : [],
    [`Actions: ${report.totalActions ?? 0}`],
    [`Destructive actions: ${report.destructiveActions ?? 0}`],
    [`Bytes: ${report.totalBytes ?? 0}`],
    ...(counts ? JSON.stringify(counts, null, 2).split("\n").map((line) => [line]) : []),
    ...mixedScriptLines([plan.localBasePath, plan.remoteBasePath, ...listed], locale, planLookalikes(plan), "Risk: "),
    ...(report.risks ?? []).map((risk) => [`Risk: ${risk}`]),
    present(report.rollbackRecommendation) ? [`Rollback: ${report.rollbackRecommendation}`] : [],
  ].filter((line) => line.length > 0);
  return {
    title: deleteOnly ? texts.reviewTitle : texts.title,
    body: markedText(lines),
    lines,
    deleteOnly,
    nothingToRun,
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
    hostingName: answer.hostingName ?? null,
    hostingAddress: answer.hostingAddress ?? null,
    risks: answer.deleteRisks ?? [],
  };
}

export interface CodexDeleteApproval {
  approval: string;
  paths: string[];
  side: "local" | "remote";
  hostingId: string | null;
  /** The hosting's name and "user@host:port" when the plan was made. */
  hostingName: string | null;
  hostingAddress: string | null;
  /** The back end's risk lines of names to delete that look alike. */
  risks: string[];
}

/**
 * The delete approval's message: where ("Server · Site · user@host:port ·
 * id", or "Local"), a risk line for each name that passes for another and each
 * look-alike the back end found, then every path to delete. `savedName` is the hosting's saved name, for an
 * answer without one.
 */
export function deleteApprovalLines(
  approval: CodexDeleteApproval,
  where: { server: string; local: string; savedName: string | null },
  locale: LanguageCode,
  looksLike: LookalikeOf,
): MarkedLine[] {
  const place =
    approval.side === "remote"
      ? [where.server, approval.hostingName ?? where.savedName, approval.hostingAddress, approval.hostingId].filter(present).join(" \u00b7 ")
      : where.local;
  return [
    [place],
    ...mixedScriptLines(approval.paths, locale, looksLike),
    ...approval.risks.map((risk): MarkedLine => [risk]),
    ...approval.paths.map((path): MarkedLine => [{ path }]),
  ];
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
