import { describe, expect, it } from "vitest";

import type { CodexPlanPending } from "@/api";
import { codexPlanTexts } from "@/i18n";

import { buildDialogText, isDeleteOnly, planDialogText, planResultTitleKey } from "./model";

describe("the agent's plans and builds", () => {
  const en = codexPlanTexts.en;
  const plan = (report: Partial<CodexPlanPending["report"]> | null, rest: Partial<CodexPlanPending> = {}) =>
    ({ planId: "p1", kind: "syncLocalToRemote", hostingId: null, localBasePath: null, remoteBasePath: null, report, ...rest }) as CodexPlanPending;

  it.each<[string, Record<string, number> | undefined, boolean]>([
    ["only remote deletes", { deleteRemoteFile: 2 }, true],
    ["deletes beside an upload", { uploadNewFile: 1, deleteRemoteFile: 2 }, false],
    ["deletes beside a download", { downloadChangedFile: 1, deleteLocalFile: 1 }, false],
    ["zero deletes", { deleteLocalFile: 0 }, false],
    ["no counts", undefined, false],
  ])("%s: delete-only is %s", (_what, counts, deleteOnly) => {
    expect(isDeleteOnly(counts)).toBe(deleteOnly);
  });

  it("shows a delete-only plan with its review wording, and every present field", () => {
    const text = planDialogText(
      plan(
        { actionCounts: { deleteRemoteFile: 1 }, totalActions: 1, destructiveActions: 1, totalBytes: 0, risks: ["a", "b"], rollbackRecommendation: "Keep a backup" },
        { hostingId: "h1", localBasePath: "/l", remoteBasePath: "/r" },
      ),
      en,
    );
    expect(text.title).toBe("Review the synchronization plan");
    expect(text.deleteOnly).toBe(true);
    expect(text.body).toBe(
      [
        "There are no files to transfer. Continue to review which files to delete.",
        "Plan: syncLocalToRemote",
        "Plan ID: p1",
        "Hosting ID: h1",
        "Local: /l",
        "Remote: /r",
        "Actions: 1",
        "Destructive actions: 1",
        "Bytes: 0",
        '{\n  "deleteRemoteFile": 1\n}',
        "Risk: a",
        "Risk: b",
        "Rollback: Keep a backup",
      ].join("\n"),
    );
  });

  it("shows a plan without report, hosting or paths without blank lines, in the interface language", () => {
    const text = planDialogText(plan(null, { kind: "upload" }), codexPlanTexts.de);
    expect(text.title).toBe(codexPlanTexts.de.title);
    expect(text.body).toBe("Plan: upload\nPlan ID: p1\nActions: 0\nDestructive actions: 0\nBytes: 0");
  });

  it("shows a build and titles results", () => {
    expect(buildDialogText({ requestId: "r1", command: "npm test", workingDir: "/w" })).toEqual({
      title: "Codex build requires confirmation",
      body: "Request ID: r1\nCommand: npm test\nWorking dir: /w\n\nThe command will run locally only after this Quarn confirmation.",
    });
    expect(planResultTitleKey({ failedActions: 0 }, true)).toBe("transferStatus.done");
    expect(planResultTitleKey({ failedActions: 2 }, false)).toBe("transferStatus.error");
    expect(planResultTitleKey({ failedActions: 1 }, true)).toBe("deleteStatus.error");
    expect(planResultTitleKey({ failedActions: 0, deleteApprovalError: "Delete approval could not be stored" }, false)).toBe(
      "transferStatus.error",
    );
  });
});
