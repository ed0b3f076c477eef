import { describe, expect, it } from "vitest";

import type { InstallEvent } from "@/api";

import {
  applyInstallEvent,
  canCheck,
  canInstall,
  initialUpdater,
  type UpdaterSnapshot,
  updateErrorReason,
  updateStatusText,
} from "./model";

const status = { configured: true, currentVersion: "1.0.7", endpoint: "https://127.0.0.1/latest.json" };
const update = { version: "1.0.8", currentVersion: "1.0.7", date: null, body: null };

function run(events: InstallEvent[], start: UpdaterSnapshot = { ...initialUpdater, status }): UpdaterSnapshot {
  return events.reduce(applyInstallEvent, start);
}

describe("the updates box's status text", () => {
  const cases: [string, Partial<UpdaterSnapshot>, string, Record<string, unknown> | undefined, string][] = [
    ["before the status", { status: null }, "common.loading", undefined, "muted"],
    ["the status could not be read", { status: null, state: "error", error: "no" }, "common.loading", undefined, "destructive"],
    ["no update feed", { status: { ...status, configured: false }, state: "no-update" }, "about.updatesNotConfigured", undefined, "success"],
    ["checking", { state: "checking" }, "about.checking", undefined, "muted"],
    ["up to date", { state: "no-update" }, "about.latest", undefined, "success"],
    ["an update", { state: "available", availableUpdate: update }, "about.updateAvailable", { version: "1.0.8" }, "primary"],
    ["available without an update", { state: "available" }, "about.notChecked", undefined, "primary"],
    ["installing, size unknown", { state: "installing", contentLength: null }, "common.loading", undefined, "muted"],
    ["installing, size 0", { state: "installing", contentLength: 0 }, "common.loading", undefined, "muted"],
    ["installing", { state: "installing", contentLength: 1000, downloadedBytes: 333 }, "about.installing", { percent: 33 }, "muted"],
    ["a failure", { state: "error", error: "Update check failed: 404" }, "about.updateError", undefined, "destructive"],
    ["never checked", {}, "about.notChecked", undefined, "muted"],
  ];
  it.each(cases)("%s", (_name, given, key, values, tone) => {
    const shown = updateStatusText({ ...initialUpdater, status, ...given });
    expect([shown.key, shown.values, shown.tone]).toEqual([key, values, tone]);
  });

  it("puts a spinner before Checking and a check before Latest version", () => {
    expect(updateStatusText({ ...initialUpdater, status, state: "checking" }).icon).toBe("spinner");
    expect(updateStatusText({ ...initialUpdater, status, state: "no-update" }).icon).toBe("check");
  });
});

describe("install events", () => {
  it("count a download announced at 1000 bytes in whole percent, never above 100", () => {
    const half = run([
      { event: "started", data: { contentLength: 1000 } },
      { event: "progress", data: { chunkLength: 250 } },
      { event: "progress", data: { chunkLength: 250 } },
    ]);
    expect(updateStatusText(half).values).toEqual({ percent: 50 });
    const over = run([{ event: "progress", data: { chunkLength: 900 } }, { event: "finished" }], half);
    expect([over.state, updateStatusText(over).values]).toEqual(["installing", { percent: 100 }]);
  });

  it("start again from nothing and move any state to installing", () => {
    const before = { ...initialUpdater, status, state: "error" as const, error: "x", downloadedBytes: 70, contentLength: 5 };
    const started = run([{ event: "started", data: { contentLength: null } }], before);
    expect([started.state, started.downloadedBytes, started.contentLength]).toEqual(["installing", 0, null]);
    expect(updateStatusText({ ...started, error: null }).key).toBe("common.loading");
  });

  it("leave the buttons to the state: both off while installing, Install only with an update", () => {
    const installing = run([{ event: "started", data: { contentLength: 10 } }]);
    expect([canCheck(installing), canInstall(installing)]).toEqual([false, false]);
    expect(canInstall({ ...initialUpdater, state: "available", availableUpdate: update })).toBe(true);
    expect(canInstall({ ...initialUpdater, state: "no-update" })).toBe(false);
    expect(canCheck({ ...initialUpdater, state: "error", error: "x" })).toBe(true);
  });

  it("keep Check off in a build without updates, but not while the status is unknown", () => {
    const cases: [Partial<UpdaterSnapshot>, boolean][] = [
      [{ status: { ...status, configured: false } }, false],
      [{ status: { ...status, configured: false }, state: "error", error: "x" }, false],
      [{ status: null }, true],
      [{ status: null, state: "error", error: "status failed" }, true],
      [{ status }, true],
    ];
    for (const [snapshot, expected] of cases) expect(canCheck({ ...initialUpdater, ...snapshot })).toBe(expected);
  });
});

describe("the reason under Update error", () => {
  it("is the failure's text, only while the state is an error", () => {
    const reason = "Update check failed: the server answered with status 404";
    const cases: [Partial<UpdaterSnapshot>, string | null][] = [
      [{ state: "error", error: reason }, reason],
      [{ state: "error", error: "" }, null],
      [{ state: "checking", error: null }, null],
      [{ state: "idle", error: null }, null],
    ];
    for (const [snapshot, expected] of cases) expect(updateErrorReason({ ...initialUpdater, status, ...snapshot })).toBe(expected);
  });
});
