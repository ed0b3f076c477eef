import { describe, expect, it } from "vitest";

import type { CodexPlanPending } from "@/api";
import { codexPlanTexts } from "@/i18n";
import { markedText } from "@/lib/fileNames";

import {
  buildDialogText,
  type CodexDeleteApproval,
  deleteApprovalLines,
  isDeleteOnly,
  planActionLines,
  planDialogText,
  planResultTitleKey,
} from "./model";

describe("the agent's plans and builds", () => {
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
      "en",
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
    const text = planDialogText(plan(null, { kind: "upload" }), "de");
    expect(text.title).toBe(codexPlanTexts.de.title);
    expect(text.body).toBe("Plan: upload\nPlan ID: p1\nActions: 0\nDestructive actions: 0\nBytes: 0");
  });

  it("lists the actions the plan will run above its summary, each by the path it writes or removes", () => {
    const act = (actionType: string, n: number) => ({
      actionType,
      localPath: `/l/f${n}`,
      remotePath: `/r/f${n}`,
      size: 1,
      destructive: true,
    });
    const cases: [string, ReturnType<typeof act>, string][] = [
      ["an upload", act("uploadFile", 1), "Upload: /r/f1"],
      ["a changed upload", act("uploadChangedFile", 2), "Upload changed: /r/f2"],
      ["a new download", act("downloadNewFile", 3), "Download new: /l/f3"],
      ["a local delete", act("deleteLocalFile", 4), "Delete local: /l/f4"],
      ["a remote delete", act("deleteRemoteFile", 5), "Delete remote: /r/f5"],
      ["a kind this window does not know", act("mirrorFile", 6), "mirrorFile: /r/f6"],
    ];
    const lines = (...args: Parameters<typeof planActionLines>) => markedText(planActionLines(...args)).split("\n");
    for (const [name, action, line] of cases) expect(lines([action], 0), name).toEqual([line]);
    expect(lines([act("uploadFile", 1)], 7)).toEqual(["Upload: /r/f1", "+7 more"]);
    // A name that looks like another is followed by what tells it apart.
    const lookalike = { ...act("uploadFile", 1), remotePath: "/r/\u0441\u043e\u0440.txt" };
    expect(lines([lookalike, act("uploadFile", 2)], 0, { "\u0441\u043e\u0440.txt": "Cyrillic, Latin: U+0441 U+043E U+0440" })).toEqual([
      "Upload: /r/\u0441\u043e\u0440.txt  (Cyrillic, Latin: U+0441 U+043E U+0440)",
      "Upload: /r/f2",
    ]);
    expect(planActionLines(undefined, undefined)).toEqual([]);

    const text = planDialogText(
      { ...plan({ totalActions: 9 }, { kind: "upload" }), actions: [act("uploadFile", 1), act("uploadFile", 2)], actionsNotListed: 7 },
      "en",
    );
    expect(text.body.split("\n").slice(0, 4)).toEqual(["Upload: /r/f1", "Upload: /r/f2", "+7 more", "Plan: upload"]);
  });

  // Names that look alike when drawn as they are, and one with a Cyrillic "а".
  const lookalikes = ["invoice\u202Etxt.exe", "invoiceexe.txt", "a\u200Bb.txt", "ab.txt", "\u0430pp.js", "app.js"];

  it("names the hosting by its name and address, draws names apart and flags a name that passes for another", () => {
    const actions = lookalikes.map((name) => ({
      actionType: "uploadNewFile",
      localPath: `/home/u/proj/${name}`,
      remotePath: `/site/${name}`,
      size: 1,
      destructive: false,
    }));
    const text = planDialogText(
      {
        ...plan({ actionCounts: { uploadNewFile: 6 }, risks: ["Review risky file before upload: a\u200Bb.txt"] }, { hostingId: "h1" }),
        hostingName: "Site",
        hostingAddress: "deploy@example.org:2222",
        actions,
        // The back end's verdict: the Cyrillic name passes for the Latin one beside it.
        lookalikeNames: { "\u0430pp.js": "Cyrillic, Latin: U+0430", "app.js": "ASCII" },
        lookalikes: { "\u0430pp.js": { looksLike: "app.js", holds: { Cyrl: "\u0430" } } },
      },
      "en",
    );
    const body = text.body.split("\n");
    expect(body.slice(0, 6)).toEqual([
      "Upload new: /site/invoice\u2039U+202E\u203Atxt.exe",
      "Upload new: /site/invoiceexe.txt",
      "Upload new: /site/a\u2039U+200B\u203Ab.txt",
      "Upload new: /site/ab.txt",
      "Upload new: /site/\u0430pp.js  (Cyrillic, Latin: U+0430)",
      "Upload new: /site/app.js  (ASCII)",
    ]);
    expect(body).toContain("Hosting: Site (deploy@example.org:2222)");
    expect(body).toContain("Hosting ID: h1");
    expect(body).toContain("Risk: Review risky file before upload: a\u2039U+200B\u203Ab.txt");
    // The name the plan's own verdict found, with what it passes for and what it holds.
    expect(body.filter((line) => line.includes("looks like plain Latin"))).toEqual([
      "Risk: Name looks like plain Latin (app.js) but is written in other characters (Cyrillic: U+0430): \u0430pp.js",
    ]);
    // The paths are marked for drawing, each as written.
    expect(text.lines[0]).toEqual(["Upload new: ", { path: "/site/invoice\u202Etxt.exe" }]);
  });

  it("lists where and every path in the delete approval, with the same risk lines", () => {
    const approval: CodexDeleteApproval = {
      approval: "a1",
      paths: lookalikes.map((name) => `/site/old/${name}`),
      side: "remote",
      hostingId: "h1",
      hostingName: null,
      hostingAddress: "deploy@example.org:2222",
      risks: ["Names look alike: app.js (ASCII) and \u0430pp.js (Cyrillic, Latin: U+0430)"],
    };
    const where = { server: "Server", local: "Local", savedName: "Site" };
    const looksLike = (name: string) => (name === "\u0430pp.js" ? { looksLike: "app.js", holds: { Cyrl: "\u0430" } } : undefined);
    const lines = markedText(deleteApprovalLines(approval, where, "en", looksLike)).split("\n");
    expect(lines[0]).toBe("Server \u00b7 Site \u00b7 deploy@example.org:2222 \u00b7 h1");
    expect(lines[1]).toBe("Name looks like plain Latin (app.js) but is written in other characters (Cyrillic: U+0430): \u0430pp.js");
    expect(lines[2]).toBe("Names look alike: app.js (ASCII) and \u0430pp.js (Cyrillic, Latin: U+0430)");
    expect(new Set(lines.slice(3)).size).toBe(6);
    expect(markedText(deleteApprovalLines({ ...approval, side: "local", paths: ["/l/a"], risks: [] }, where, "en", looksLike))).toBe("Local\n/l/a");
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
