import { describe, expect, it } from "vitest";

import { defaultTransferOptions, type FileItem, type TransferProgress } from "@/api";

import {
  notedFiles,
  advancedOptions,
  applyProgress,
  asksAboutPrivateFiles,
  cancelPending,
  copyName,
  defaultOptionsFor,
  existingNameDecision,
  formatBytes,
  formatDuration,
  emptyRateTrack,
  estimateRate,
  keepUnfinished,
  manifestsEqual,
  namesLine,
  newQueueItems,
  queueOutcome,
  planStillValid,
  planTransfer,
  policyChoices,
  type RateSample,
  type RateTrack,
  settleItem,
  summaryOf,
  type TransferEnd,
  type TransferHost,
  type TransferPanel,
  type TransferQueueItem,
  trackReading,
  transferRefusal,
  treeMismatch,
} from "./model";

const file = (name: string, extra: Partial<FileItem> = {}): FileItem => ({
  name,
  size: 1,
  modified: "2026-01-01 10:00",
  isDirectory: false,
  ...extra,
});
const dir = (name: string, extra: Partial<FileItem> = {}): FileItem => file(name, { isDirectory: true, size: 0, ...extra });

const local = (path: string, files: FileItem[] = [file("a.txt"), dir("sub")]): TransferPanel => ({
  mode: "local",
  listingHostId: null,
  path,
  isArchiveView: false,
  archivePath: null,
  archiveInnerPath: null,
  files,
});
const remote = (path: string, files: FileItem[] = [file("r.txt"), dir("rd")], hostId = "h1"): TransferPanel => ({
  ...local(path, files),
  mode: "remote",
  listingHostId: hostId,
});
const archive = (inner = "docs", files = [file("c.md", { entryPath: "docs/c.md" })]): TransferPanel => ({
  ...local("/home/ann/x.zip!/docs", files),
  isArchiveView: true,
  archivePath: "/home/ann/x.zip",
  archiveInnerPath: inner,
});
const ftpHost: TransferHost = { id: "h1", protocol: "ftp", status: "connected" };
const bunnyHost: TransferHost = { id: "h1", protocol: "bunnyStorage", status: "connected" };

describe("planning a transfer", () => {
  type Row = [string, TransferPanel, TransferPanel, string[], "copy" | "move", TransferHost | null, string];
  const rows: Row[] = [
    ["local to local", local("/a"), local("/b"), ["a.txt"], "copy", null, "local-copy"],
    ["local to server", local("/a"), remote("/srv"), ["a.txt", "sub"], "move", ftpHost, "upload"],
    ["server to local", remote("/srv"), local("/a"), ["r.txt"], "copy", ftpHost, "download"],
    ["server to server", remote("/srv"), remote("/other"), ["rd"], "move", ftpHost, "remote-copy"],
    ["archive to local", archive(), local("/a"), ["c.md"], "copy", null, "archive-extract"],
    ["copy out of Bunny Storage", remote("/z"), local("/a"), ["r.txt"], "copy", bunnyHost, "download"],
    ["bad name", local("/a", [file("a/b")]), local("/b"), ["a/b"], "copy", null, "invalidEntryName"],
    ["into an archive", local("/a"), archive(), ["a.txt"], "copy", null, "dialogs.archiveReadOnly"],
    ["move out of an archive", archive(), local("/a"), ["c.md"], "move", null, "dialogs.archiveReadOnly"],
    ["archive to server", archive(), remote("/srv"), ["c.md"], "copy", ftpHost, "operation.extractLocal"],
    ["archive row without entry", archive("", [file("c.md")]), local("/a"), ["c.md"], "copy", null, "operation.extractLocal"],
    ["move out of Bunny Storage", remote("/z"), local("/a"), ["r.txt"], "move", bunnyHost, "operation.bunnySource"],
    ["no hosting", local("/a"), remote("/srv"), ["a.txt"], "copy", null, "dialogs.remoteNotConnected"],
    ["not connected", local("/a"), remote("/srv"), ["a.txt"], "copy", { ...ftpHost, status: "connecting" }, "dialogs.remoteNotConnected"],
    ["other hosting's listing", local("/a"), remote("/srv", [], "h2"), ["a.txt"], "copy", ftpHost, "dialogs.remoteNotConnected"],
    ["same folder after normalising", local("/a/b/"), local("/a//b"), ["a.txt"], "copy", null, "operation.overlap"],
    ["folder into itself", local("/a"), local("/a/sub/deeper"), ["sub"], "copy", null, "operation.overlap"],
    ["a sibling with the same prefix is fine", local("/a"), local("/a/subway"), ["sub"], "copy", null, "local-copy"],
    ["a file named like the target is fine", local("/a"), local("/a/a.txt"), ["a.txt"], "copy", null, "local-copy"],
    ["server folder into itself", remote("/srv"), remote("/srv/rd"), ["rd"], "copy", ftpHost, "operation.overlap"],
  ];
  it.each(rows)("%s", (_name, source, target, names, op, host, expected) => {
    const result = planTransfer("left", names, op, source, target, host);
    expect(result).not.toBeNull();
    if (result && "refusal" in result) expect(result.refusal).toBe(expected);
    else expect(result?.plan.direction).toBe(expected);
  });

  it("keeps the source's order, leaves out '..' and unknown names, and records hosting and archive", () => {
    const source = remote("/srv", [file(".."), dir("z"), file("b"), file("a")]);
    const result = planTransfer("right", ["a", "z", "nope", ".."], "copy", source, local("/home"), ftpHost);
    expect(result && "plan" in result && result.plan).toMatchObject({
      side: "right",
      files: ["z", "a"],
      from: "/srv",
      to: "/home",
      sourceMode: "remote",
      targetMode: "local",
      host: { id: "h1", protocol: "ftp" },
      archivePath: null,
    });
    const extract = planTransfer("left", ["c.md"], "copy", archive(), local("/a"), ftpHost);
    expect(extract && "plan" in extract && extract.plan).toMatchObject({
      archivePath: "/home/ann/x.zip",
      archiveStripPrefix: "docs",
      host: null,
    });
  });

  it("plans nothing without items or without a path on either side", () => {
    expect(planTransfer("left", ["missing"], "copy", local("/a"), local("/b"), null)).toBeNull();
    expect(planTransfer("left", ["a.txt"], "copy", local(""), local("/b"), null)).toBeNull();
    expect(planTransfer("left", ["a.txt"], "copy", local("/a"), local(""), null)).toBeNull();
  });
});

describe("re-validating a plan", () => {
  const planned = planTransfer("left", ["a.txt"], "move", local("/a"), remote("/srv"), ftpHost);
  const plan = planned && "plan" in planned ? planned.plan : (null as never);
  it.each([
    ["unchanged", local("/a"), remote("/srv"), ftpHost, true],
    ["source navigated", local("/b"), remote("/srv"), ftpHost, false],
    ["target navigated", local("/a"), remote("/x"), ftpHost, false],
    ["target became local", local("/a"), local("/srv"), ftpHost, false],
    ["hosting disconnected", local("/a"), remote("/srv"), { ...ftpHost, status: "disconnected" }, false],
    ["another hosting active", local("/a"), remote("/srv", [], "h2"), { ...ftpHost, id: "h2" }, false],
    ["listing still loading", local("/a"), { ...remote("/srv"), listingHostId: null }, ftpHost, false],
    ["source opened an archive", archive(), remote("/srv"), ftpHost, false],
  ] as const)("%s", (_name, source, target, host, valid) => {
    expect(planStillValid(plan, source, target, host)).toBe(valid);
  });
});

describe("names at the target", () => {
  it.each([
    ["a.txt", ["a.txt", "a_copy1.txt"], "a_copy2.txt"],
    ["notes", ["notes"], "notes_copy1"],
    [".env", [".env"], ".env_copy1"],
    ["arch.tar.gz", ["arch.tar.gz"], "arch.tar_copy1.gz"],
  ])("%s among %j becomes %s", (name, taken, expected) => {
    expect(copyName(name, new Set(taken))).toBe(expected);
  });

  it.each([
    ["skip", { kind: "skip" }],
    ["rename", { kind: "rename", name: "a_copy1.txt" }],
    ["ask", { kind: "refuse" }],
    ["overwrite", { kind: "refuse" }],
    ["overwrite-older", { kind: "refuse" }],
  ] as const)("an existing name under %s", (policy, decision) => {
    expect(existingNameDecision("a.txt", new Set(["a.txt"]), policy)).toEqual(decision);
    expect(existingNameDecision("b.txt", new Set(["a.txt"]), policy)).toBeNull();
  });
});

const event = (transferId: string, changes: Partial<TransferProgress> = {}): TransferProgress => ({
  transferId,
  fileName: "",
  progress: 40,
  status: "transferring",
  bytesTransferred: 400,
  totalBytes: 1000,
  currentFileName: null,
  currentFileBytesTransferred: null,
  currentFileTotalBytes: null,
  completedFiles: null,
  totalFiles: null,
  ...changes,
});

describe("the queue", () => {
  const started = newQueueItems(
    [
      { name: "f.txt", path: "/home/f.txt", isDirectory: false, size: 42 },
      { name: "dir", path: "/home/dir", isDirectory: true, step: true },
    ],
    "/srv",
    ["id1", "id2"],
  );

  it("starts rows pending, in order, with their paths, counters, listed sizes and kinds", () => {
    expect(started).toEqual([
      { id: "id1", fileName: "f.txt", from: "/home/f.txt", to: "/srv/f.txt", progress: 0, status: "pending", size: 42, currentFileName: "f.txt", completedFiles: 0, totalFiles: 1, isDirectory: false },
      { id: "id2", fileName: "dir", from: "/home/dir", to: "/srv/dir", progress: 0, status: "pending", size: 0, currentFileName: "dir", completedFiles: 0, totalFiles: undefined, isDirectory: true, step: true },
    ]);
  });

  it("folds events into the row they name", () => {
    const single = applyProgress(started, event("id1"));
    expect(single[0]!).toMatchObject({ status: "transferring", progress: 40, bytesTransferred: 400, totalBytes: 1000, size: 1000, fileName: "f.txt", totalFiles: 1 });
    expect(single[1]).toBe(started[1]!);

    const folder = applyProgress(
      single,
      event("id2", { fileName: "dir", totalBytes: 0, currentFileName: "dir/x.bin", currentFileBytesTransferred: 5, currentFileTotalBytes: 10, completedFiles: 2, totalFiles: 7 }),
    );
    expect(folder[1]!).toMatchObject({ size: 0, currentFileName: "dir/x.bin", currentFileBytesTransferred: 5, currentFileTotalBytes: 10, completedFiles: 2, totalFiles: 7 });
    // A later event without the folder counters keeps the last ones.
    expect(applyProgress(folder, event("id2"))[1]).toMatchObject({ size: 1000, completedFiles: 2, currentFileName: "dir/x.bin" });
    // Files written into the existing remote file are kept by name, once each.
    let noted = applyProgress(folder, event("id2", { currentFileName: "dir/a.conf", inPlace: true }));
    noted = applyProgress(noted, event("id2", { currentFileName: "dir/a.conf", inPlace: true }));
    noted = applyProgress(noted, event("id2", { currentFileName: "dir/b.bin" }));
    expect(noted[1]!.inPlace).toEqual(["dir/a.conf"]);
    // A file left partly overwritten by a cancel is kept by its remote path.
    const stopped = applyProgress(folder, event("id2", { status: "cancelled", partlyOverwritten: "/srv/dir/a.conf" }));
    expect(stopped[1]!.partlyOverwritten).toEqual(["/srv/dir/a.conf"]);
    expect(folder[1]!.inPlace).toBeUndefined();
    // So are copies whose times were not kept, also when their note comes after the row ended.
    noted = applyProgress(noted, event("id2", { currentFileName: "dir/b.bin", timeNotKept: true }));
    noted = noted.map((item) => (item.id === "id2" ? settleItem(item, { answer: true }) : item));
    const late = applyProgress(noted, event("id2", { status: "done", currentFileName: "dir/c.bin", timeNotKept: true, progress: 0 }));
    expect(late[1]!).toMatchObject({ status: "done", progress: 100, timeNotKept: ["dir/b.bin", "dir/c.bin"], inPlace: ["dir/a.conf"] });
    expect(applyProgress(late, event("id2", { status: "done", currentFileName: "dir/d.bin" }))).toBe(late);
    // Refused uploads are kept once each by their remote path, with their folder and reason.
    const refusal = { path: "/srv/dir/a.env", folder: "/srv/dir", unseen: false, reason: "privateNewFile" as const };
    let refused = applyProgress(folder, event("id2", { refused: refusal }));
    refused = applyProgress(refused, event("id2", { refused: refusal }));
    refused = applyProgress(refused, event("id2", { status: "error", refusedFiles: 1 }));
    expect(refused[1]!).toMatchObject({ status: "error", refused: [refusal] });
  });

  it("asks about private files only where private sources may go to a server that keeps modes", () => {
    const row = (permissions: string | undefined, isDirectory = false): FileItem => ({
      name: "x", size: 1, modified: "—", isDirectory, ...(permissions ? { permissions } : {}),
    });
    const cases: Array<[string, Parameters<typeof asksAboutPrivateFiles>, boolean]> = [
      ["a private file uploaded over FTP", ["upload", "ftp", [row("100600")]], true],
      ["a file its group may not read but others may", ["upload", "sftp", [row("100604")]], false],
      ["a group-readable file", ["upload", "ftps", [row("100640")]], false],
      ["a folder, which may hold private files", ["upload", "sftp", [row("40755", true)]], true],
      ["a mode not shown", ["upload", "ftp", [row(undefined)]], false],
      ["Bunny Storage keeps no modes", ["upload", "bunnyStorage", [row("100600")]], false],
      ["a download", ["download", "ftp", [row("100600")]], false],
      ["a copy between two servers goes through private copies", ["remote-copy", "sftp", [row("100644")]], true],
    ];
    for (const [label, args, asks] of cases) expect(asksAboutPrivateFiles(...args), label).toBe(asks);
  });

  it("tells what a copy did by name: a first leg through a temporary folder is no outcome", () => {
    const [a, b, c] = newQueueItems(
      ["a.txt", "b.txt", "c.txt"].map((name) => ({ name, path: `/tmp/${name}`, isDirectory: false })),
      "/srv",
      ["1", "2", "3"],
    );
    const rows = [
      { ...c!, status: "error" as const },
      { ...b!, status: "skipped" as const },
      { ...a!, status: "done" as const },
      { ...a!, id: "0", status: "skipped" as const, step: true },
    ];
    expect(queueOutcome(["a.txt", "b.txt", "c.txt"], rows)).toEqual({ copied: ["a.txt"], skipped: ["b.txt"] });
  });

  it("never adds a row for an id it did not start, and never reopens a finished row", () => {
    expect(applyProgress(started, event("someone-else"))).toBe(started);
    for (const status of ["done", "skipped", "cancelled"] as const) {
      const ended = [{ ...started[0]!, status }];
      expect(applyProgress(ended, event("id1"))).toBe(ended);
    }
    const failed = [{ ...started[0]!, status: "error" as const, error: "boom" }];
    expect(applyProgress(failed, event("id1", { status: "transferring" }))).toBe(failed);
    // An error the back end reports by event (no text yet) can still be ended by the command's answer.
    expect(applyProgress(started, event("id1", { status: "error" }))[0]?.status).toBe("error");
  });

  it.each([
    ["answered true", { answer: true }, "done"],
    ["answered null", { answer: null }, "done"],
    ["answered false", { answer: false }, "skipped"],
    ["cancelled by the back end", { failure: "Upload failed: Transfer cancelled", cancelled: false }, "cancelled"],
    ["failed after Cancel all", { failure: "Connection reset", cancelled: true }, "cancelled"],
    ["failed", { failure: "Permission denied", cancelled: false }, "error"],
  ] as const)("a command %s ends its row %s", (_name, outcome, status) => {
    const item = settleItem(started[0]!, outcome);
    expect(item.status).toBe(status);
    expect(item.error).toBe(status === "error" ? "Permission denied" : undefined);
    // A folder's count of files does not wait for its last progress event: done means all it counted.
    const folder = settleItem({ ...started[1]!, completedFiles: 2998, totalFiles: 3000 }, outcome);
    expect(folder.completedFiles).toBe(status === "done" ? 3000 : 2998);
  });

  it("Cancel all cancels waiting rows but not the running one; a reset keeps only unfinished rows", () => {
    const rows: TransferQueueItem[] = ["done", "transferring", "pending", "pending"].map((status, i) => ({
      ...started[0]!,
      id: `i${i}`,
      status: status as TransferQueueItem["status"],
    }));
    const cancelled = cancelPending(rows, new Set(["i1", "i3"]));
    expect(cancelled.map((r) => r.status)).toEqual(["done", "transferring", "cancelled", "pending"]);
    expect(keepUnfinished(cancelled).map((r) => r.id)).toEqual(["i1", "i3"]);
  });
});

describe("verifying a move", () => {
  const m = (entries: Record<string, [boolean, string]>) =>
    Object.fromEntries(Object.entries(entries).map(([k, [directory, digest]]) => [k, { directory, digest, size: 3 }]));

  it.each([
    ["same", m({ "": [true, ""], a: [false, "x"] }), m({ "": [true, ""], a: [false, "x"] }), true],
    ["other digest", m({ "": [true, ""], a: [false, "x"] }), m({ "": [true, ""], a: [false, "y"] }), false],
    ["extra key", m({ "": [true, ""] }), m({ "": [true, ""], a: [false, "x"] }), false],
    ["other key", m({ "": [true, ""], a: [false, "x"] }), m({ "": [true, ""], b: [false, "x"] }), false],
    ["file became folder", m({ "": [false, "x"] }), m({ "": [true, "x"] }), false],
  ])("manifests: %s", (_name, a, b, equal) => {
    expect(manifestsEqual(a, b)).toBe(equal);
  });

  it("checks the remote tree against the manifest", () => {
    const tree = new Map<string, FileItem>([
      ["/srv/d", dir("d", { isSymlink: false })],
      ["/srv/d/a", file("a", { isSymlink: false })],
    ]);
    const manifest = m({ "": [true, ""], a: [false, "x"] });
    expect(treeMismatch("/srv/d", tree, manifest)).toBeNull();
    expect(treeMismatch("/srv/d", tree, m({ "": [true, ""] }))).toEqual({ path: "/srv/d" });
    expect(treeMismatch("/srv/d", tree, m({ "": [true, ""], a: [true, ""] }))).toEqual({ path: "/srv/d/a" });
    const noTime = new Map(tree).set("/srv/d/a", file("a", { isSymlink: false, modified: "\u2014" }));
    expect(treeMismatch("/srv/d", noTime, manifest)).toEqual({ path: "/srv/d/a" });
  });
});

describe("the transfer dialog", () => {
  it("offers the policies and check boxes of each kind of transfer", () => {
    expect(policyChoices("archive-extract", "copy")).toEqual([]);
    expect(policyChoices("upload", "move").map((c) => c.value)).toEqual(["ask", "skip", "rename"]);
    expect(policyChoices("local-copy", "copy").map((c) => c.value)).toEqual(["overwrite-older", "overwrite", "skip", "rename"]);
    expect(advancedOptions("archive-extract", "copy")).toEqual([]);
    expect(advancedOptions("upload", "move")).toEqual([]);
    expect(advancedOptions("download", "copy")).toEqual(["createDirs"]);
    expect(advancedOptions("upload", "copy")).toEqual(["followSymlinks", "createDirs"]);
    expect(advancedOptions("local-copy", "move")).toEqual(["resume", "preserveTimestamps", "preservePermissions", "createDirs", "verifyAfterTransfer"]);
  });

  it("lists 8 names whole and cuts 9 to 6 and a count", () => {
    const names = (n: number) => Array.from({ length: n }, (_, i) => `f${i + 1}`);
    expect(namesLine(names(8), "more files")).toBe("f1 · f2 · f3 · f4 · f5 · f6 · f7 · f8");
    expect(namesLine(names(9), "more files")).toBe("f1 · f2 · f3 · f4 · f5 · f6 · +3 more files");
  });

  it("summarises the queue: counts, current item and a bar of the whole transfer, as its text says", () => {
    const base = { from: "", to: "", progress: 0, size: 0 };
    const items: TransferQueueItem[] = [
      { ...base, id: "1", fileName: "a", status: "transferring", bytesTransferred: 30, totalBytes: 100 },
      { ...base, id: "2", fileName: "b", status: "done", totalBytes: 50 },
      { ...base, id: "3", fileName: "c", status: "error", error: "x" },
    ];
    expect(summaryOf(items, true)).toMatchObject({ running: true, done: 1, errors: 1, ended: 2, total: 3, barMax: 150, barValue: 80, icon: "running" });
    // A folder whose current file is whole: the bar is not full while the folder is not.
    const folder = [{ ...items[0]!, bytesTransferred: 2355, totalBytes: 23245, currentFileBytesTransferred: 2355, currentFileTotalBytes: 2355 }];
    expect(summaryOf(folder, true)).toMatchObject({ barMax: 23245, barValue: 2355, bytesDone: 2355, bytesTotal: 23245 });
    expect(summaryOf([{ ...items[0]!, totalBytes: 0 }], true)).toMatchObject({ barMax: 1, barValue: null });
    expect(summaryOf(items.slice(1), true).icon).toBe("error");
    expect(summaryOf([{ ...items[1]!, status: "cancelled" }], true).icon).toBe("cancelled");
    expect(summaryOf([items[1]!], false).running).toBe(true);
  });

  it("counts the items the user chose: a folder as a folder, a move's verification downloads not at all", () => {
    const base = { from: "", to: "", progress: 0, size: 0 };
    // A move of two files and a folder with a server side: each chosen item, then its verification.
    const items: TransferQueueItem[] = [
      { ...base, id: "1", fileName: "a.bin", status: "done", totalBytes: 1000 },
      { ...base, id: "1v", fileName: "verify", status: "done", totalBytes: 1000, step: true },
      { ...base, id: "2", fileName: "b.bin", status: "done", totalBytes: 500 },
      { ...base, id: "2v", fileName: "verify", status: "done", totalBytes: 500, step: true },
      { ...base, id: "3", fileName: "photos", status: "done", totalBytes: 4000, isDirectory: true },
      { ...base, id: "3v", fileName: "verify", status: "done", totalBytes: 4000, isDirectory: true, step: true },
    ];
    expect(summaryOf(items, true)).toMatchObject({
      done: 3,
      doneFiles: 2,
      doneFolders: 1,
      ended: 3,
      total: 3,
      bytesDone: 5500,
      bytesTotal: 5500,
      icon: "success",
    });
    // What was moved: a file is one, a folder the files it went through.
    expect(summaryOf([items[0]!, { ...items[4]!, completedFiles: 3000, totalFiles: 3000 }], true).movedFiles).toBe(3001);
    // A failed verification still fails the move.
    const failed = items.map((item) => (item.id === "3v" ? { ...item, status: "error" as const, error: "differs" } : item));
    expect(summaryOf(failed, true)).toMatchObject({ done: 3, errors: 1, icon: "error" });
  });

  it("adds up the bytes of the chosen items, the listed size until a transfer says its own", () => {
    const base = { from: "", to: "", progress: 0 };
    const cases: [string, TransferQueueItem[], number, number | null][] = [
      [
        "one running, one waiting with its listed size",
        [
          { ...base, id: "1", fileName: "a", size: 1000, status: "transferring", bytesTransferred: 400, totalBytes: 1000 },
          { ...base, id: "2", fileName: "b", size: 3000, status: "pending" },
        ],
        400,
        4000,
      ],
      [
        "a waiting folder: no total yet",
        [
          { ...base, id: "1", fileName: "a", size: 1000, status: "done", totalBytes: 1000 },
          { ...base, id: "2", fileName: "dir", size: 0, status: "pending", isDirectory: true },
        ],
        1000,
        null,
      ],
      [
        "a skipped file leaves the total",
        [
          { ...base, id: "1", fileName: "a", size: 1000, status: "done", totalBytes: 1000 },
          { ...base, id: "2", fileName: "b", size: 3000, status: "skipped" },
        ],
        1000,
        1000,
      ],
    ];
    for (const [name, items, done, total] of cases) {
      const s = summaryOf(items, true);
      expect([s.bytesDone, s.bytesTotal], name).toEqual([done, total]);
    }
  });

  // An upload (or download) as the dialog sees it: the readings of the bytes
  // counted (the back end reads its count every 100 ms), and when the server
  // itself has read everything. The server reads `rate` bytes a second from
  // 0.1 s on; `buffer` bytes wait for it in buffers it has acknowledged, the
  // first of them taken at once (over `opening` ms), and it acknowledges more
  // only once `chunk` bytes (varying by `jitter`) have room again, each such
  // burst read in two parts `split` ms apart.
  interface Shape {
    rate: number;
    total: number;
    buffer: number;
    chunk: number;
    jitter?: number;
    split?: number;
    opening?: number;
  }
  function trace({ rate, total, buffer, chunk, jitter = 0, split = 0, opening = 0 }: Shape) {
    const server = (at: number) => Math.min(total, Math.max(0, ((at - 100) * rate) / 1000));
    const end = 100 + (total * 1000) / rate;
    const readings: RateSample[] = [{ at: 0, bytes: 0 }];
    let seed = 7;
    const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
    const counted = () => readings[readings.length - 1]!.bytes;
    for (let i = 1; buffer > 0 && i <= 4; i += 1) {
      const at = 100 + (opening * (i - 1)) / 3;
      readings.push({ at, bytes: Math.min(total, Math.round(server(at) + (buffer * i) / 4)) });
    }
    let room = chunk;
    for (let at = 200 + opening; at < end; at += 100) {
      const count = counted();
      const target = Math.min(total, Math.floor(server(at) + buffer));
      if (count >= total || target - count < Math.min(room, total - count)) continue;
      if (split > 0) {
        readings.push({ at, bytes: count + Math.round((target - count) * 0.9) });
        at += split;
      }
      readings.push({ at, bytes: target });
      room = chunk * (1 + jitter * (2 * random() - 1));
    }
    return { readings, end };
  }

  // What the dialog shows twice a second from the start to the end.
  function watch(shape: Shape, ahead: boolean) {
    const { readings, end } = trace(shape);
    const shown: { at: number; speed: number | null; left: number | null; counted: number }[] = [];
    let track: RateTrack = emptyRateTrack;
    let next = 0;
    for (let at = 0; at < end; at += 500) {
      while (next < readings.length && readings[next]!.at <= at) track = trackReading(track, readings[next++]!);
      const { speed, secondsLeft } = estimateRate(track, at, shape.total, ahead);
      shown.push({ at, speed, left: secondsLeft, counted: track.changes[track.changes.length - 1]!.bytes });
    }
    return { shown, end };
  }

  const KiB = 1024;
  const MiB = 1024 * KiB;
  it.each([
    // Measured against vsftpd with anon_max_rate on loopback: its buffers
    // grow to 1.3 MB and open a third of a megabyte every five seconds or so.
    ["a server whose buffers open in large bursts", { rate: 64 * KiB, total: 6 * MiB, buffer: 1350 * KiB, chunk: 330 * KiB, jitter: 0.1, split: 250, opening: 1300 }, true],
    // pyftpdlib reading evenly: 93 KiB acknowledged every 1.5 s.
    ["a server reading evenly into small buffers", { rate: 64 * KiB, total: 3 * MiB, buffer: 125 * KiB, chunk: 93 * KiB }, true],
    ["SFTP's confirmed writes, nothing ahead of the server", { rate: 128 * KiB, total: 4 * MiB, buffer: 0, chunk: 32 * KiB }, true],
    ["a fast download", { rate: 10 * MiB, total: 400 * MiB, buffer: 0, chunk: 1 }, false],
  ] as const)("follows a steady transfer: %s", (_name, shape, ahead = true) => {
    const { shown, end } = watch(shape, ahead);
    for (const { at, speed, left, counted } of shown) {
      const trueLeft = (end - at) / 1000;
      // Never a stop while bytes move: no speed yet, or one above 0.
      if (speed !== null) expect(speed, `at ${at} ms`).toBeGreaterThan(0);
      if (left !== null) expect(left, `at ${at} ms`).toBeGreaterThanOrEqual(1);
      if (at < 10000) continue;
      // From ten seconds on, both within a tenth of the truth...
      expect(Math.abs(speed! - shape.rate) / shape.rate, `speed at ${at} ms`).toBeLessThanOrEqual(0.1);
      if (trueLeft >= 20) expect(Math.abs(left! - trueLeft) / trueLeft, `time left at ${at} ms`).toBeLessThanOrEqual(0.1);
      // ...and near the end a few seconds at most off, never "0 s" while
      // the server still reads what its buffers hold.
      else if (left !== null) expect(Math.abs(left - trueLeft), `time left at ${at} ms (counted ${counted})`).toBeLessThanOrEqual(3);
      else expect(counted, `at ${at} ms`).toBe(shape.total);
    }
  });

  // Recorded through the loopback host against an FTP server that moves its
  // bytes in one burst at the start of each second (with a small receive
  // buffer): the progress events as they arrived ([ms, bytes counted]) and
  // the server's own count at the end of each burst ([ms, bytes]), on one
  // clock. An upload counts what the server acknowledged (its buffer's worth
  // ahead of what it read, in steps of that buffer's window); a download what
  // reached the file. The last two: FTP uploads to a server with the
  // system's own receive buffer, which grows and tells of the bytes read
  // only as its window reopens, seconds apart; their count leaves out what
  // waits in that buffer, so nothing is ahead, and each reading is held to
  // the 15 % promised.
  const bursting: readonly {
    name: string;
    rate: number;
    total: number;
    ahead: boolean;
    /** How close each reading must be (a tenth unless said). */
    within?: number;
    events: readonly (readonly [number, number])[];
    server: readonly (readonly [number, number])[];
  }[] = [
    {
      name: "an upload, 64 KiB a second",
      rate: 64 * KiB,
      total: 6 * MiB,
      ahead: true,
      events: [[7, 0], [31, 73728], [333, 81920], [1168, 155648], [2154, 212992], [3164, 286720], [4185, 344064], [5207, 417792], [6213, 475136], [7219, 548864], [8230, 606208], [9234, 679936], [10243, 737280], [11255, 811008], [12319, 868352], [13075, 933888], [13326, 942080], [14079, 999424], [15081, 1064960], [15332, 1073152], [16089, 1130496]],
      server: [[30, 65536], [1045, 131072], [2034, 196608], [3034, 262144], [4033, 327680], [5034, 393216], [6035, 458752], [7032, 524288], [8041, 589824], [9033, 655360], [10032, 720896], [11033, 786432], [12035, 851968], [13034, 917504], [14032, 983040], [15032, 1048576], [16033, 1114112], [17032, 1179648]],
    },
    {
      name: "an upload, 128 KiB a second",
      rate: 128 * KiB,
      total: 6 * MiB,
      ahead: true,
      events: [[22, 0], [232, 8192], [588, 155648], [1340, 278528], [2345, 417792], [3348, 540672], [4353, 679936], [5360, 802816], [6363, 942080], [7365, 1064960], [8368, 1204224], [9371, 1327104], [10230, 1441792], [10481, 1466368], [11235, 1581056], [11486, 1589248], [12242, 1703936], [12495, 1728512], [13247, 1843200], [13500, 1851392], [14248, 1966080], [14499, 1990656], [15251, 2105344], [15501, 2113536], [16253, 2228224], [16504, 2252800]],
      server: [[229, 131072], [1254, 262144], [2243, 393216], [3236, 524288], [4231, 655360], [5235, 786432], [6230, 917504], [7230, 1048576], [8231, 1179648], [9229, 1310720], [10229, 1441792], [11231, 1572864], [12240, 1703936], [13234, 1835008], [14229, 1966080], [15232, 2097152], [16229, 2228224], [17230, 2359296]],
    },
    {
      name: "an upload over TLS, 64 KiB a second",
      rate: 64 * KiB,
      total: 6 * MiB,
      ahead: true,
      events: [[20, 0], [264, 65272], [513, 73062], [1269, 114022], [1528, 122214], [2287, 187750], [2543, 195942], [3300, 269670], [4304, 318822], [5351, 392550], [6371, 466278], [7374, 515430], [8381, 589158], [9385, 662886], [10390, 712038], [11399, 785766], [12406, 859494], [13410, 908646], [14415, 982374], [15417, 1056102], [16435, 1105254]],
      server: [[248, 65536], [1249, 131072], [2248, 196608], [3248, 262144], [4251, 327680], [5250, 393216], [6257, 458752], [7247, 524288], [8247, 589824], [9248, 655360], [10248, 720896], [11251, 786432], [12248, 851968], [13248, 917504], [14251, 983040], [15247, 1048576], [16247, 1114112], [17248, 1179648]],
    },
    {
      name: "a download, 64 KiB a second",
      rate: 64 * KiB,
      total: 6 * MiB,
      ahead: false,
      events: [[14, 0], [18, 65536], [1046, 131072], [2028, 196608], [3043, 262144], [4020, 327680], [5022, 393216], [6022, 458752], [7027, 524288], [8026, 589824], [9020, 655360], [10046, 720896], [11097, 786432], [12023, 851968], [13025, 917504], [14024, 983040], [15019, 1048576], [16020, 1114112], [17020, 1179648]],
      server: [[17, 65536], [1020, 131072], [2024, 196608], [3044, 262144], [4019, 327680], [5021, 393216], [6020, 458752], [7025, 524288], [8022, 589824], [9019, 655360], [10020, 720896], [11096, 786432], [12022, 851968], [13024, 917504], [14019, 983040], [15018, 1048576], [16020, 1114112], [17019, 1179648]],
    },
    {
      name: "a download, 128 KiB a second",
      rate: 128 * KiB,
      total: 6 * MiB,
      ahead: false,
      events: [[20, 0], [31, 113152], [283, 131072], [1104, 262144], [2052, 393216], [3028, 458752], [3280, 524288], [4030, 655360], [5029, 786432], [6030, 851968], [6281, 917504], [7031, 983040], [7283, 1048576], [8038, 1114112], [8293, 1179648], [9028, 1310720], [10030, 1376256], [10281, 1441792], [11035, 1572864], [12030, 1638400], [12281, 1703936], [13049, 1769472], [13303, 1835008], [14030, 1966080], [15028, 2097152], [16029, 2162688], [16283, 2228224], [17034, 2359296]],
      server: [[26, 131072], [1114, 262144], [2028, 393216], [3028, 524288], [4029, 655360], [5029, 786432], [6030, 917504], [7030, 1048576], [8037, 1179648], [9028, 1310720], [10030, 1441792], [11027, 1572864], [12030, 1703936], [13049, 1835008], [14030, 1966080], [15028, 2097152], [16029, 2228224], [17028, 2359296]],
    },
    {
      name: "a download, 128 KiB a second, counted as a back end that showed the second half of a burst only with the next one",
      rate: 128 * KiB,
      total: 6 * MiB,
      ahead: false,
      events: [[10, 0], [10, 113152], [1015, 262144], [2010, 393216], [3009, 524288], [4011, 655360], [5009, 786432], [6009, 851968], [7009, 983040], [8010, 1179648], [9009, 1310720], [10009, 1376256], [11010, 1507328], [12009, 1703936], [13009, 1769472], [14011, 1966080], [15010, 2097152], [16009, 2228224]],
      server: [[6, 131072], [1009, 262144], [2009, 393216], [3009, 524288], [4009, 655360], [5009, 786432], [6009, 917504], [7009, 1048576], [8009, 1179648], [9008, 1310720], [10009, 1441792], [11010, 1572864], [12009, 1703936], [13009, 1835008], [14010, 1966080], [15009, 2097152], [16009, 2228224], [17014, 2359296]],
    },
    {
      name: "an FTP upload to a server whose buffer grows (counted as what its program read), 64 KiB a second",
      rate: 64 * KiB,
      total: 6 * MiB,
      ahead: false,
      within: 0.15,
      events: [[12, 0], [285, 130074], [2035, 225306], [4040, 320538], [5045, 415770], [7057, 511002], [8057, 606234], [10059, 701466], [11062, 796698], [13069, 891930], [14069, 987162], [16077, 1082394], [17079, 1177626], [18083, 1272858], [20088, 1368090], [21032, 1455463], [23038, 1550695], [24040, 1645927], [26046, 1741159], [27051, 1836391], [29058, 1931623]],
      server: [[29, 65536], [1030, 131072], [2031, 195557], [2031, 196608], [3031, 262144], [4032, 290789], [4032, 327680], [5034, 386021], [5034, 393216], [6031, 458752], [7031, 481253], [7032, 524288], [8030, 576485], [8030, 589824], [9034, 655360], [10031, 671717], [10031, 720896], [11031, 766949], [11031, 786432], [12034, 851968], [13030, 862181], [13030, 917504], [14031, 957413], [14031, 983040], [15034, 1048576], [16031, 1052645], [16031, 1114112], [17031, 1147877], [17032, 1179648], [18034, 1243109], [18034, 1245184], [19031, 1310720], [20031, 1338341], [20031, 1376256], [21031, 1433573], [21037, 1441792], [22031, 1507328], [23032, 1528805], [23032, 1572864], [24030, 1624037], [24030, 1638400], [25034, 1703936], [26031, 1719269], [26031, 1769472], [27031, 1814501], [27032, 1835008], [28034, 1900544], [29031, 1909733], [29031, 1966080], [30029, 2004965], [30030, 2031616]],
    },
    {
      name: "an FTPS upload to a server whose buffer grows (counted as what its program read), 64 KiB a second",
      rate: 64 * KiB,
      total: 6 * MiB,
      ahead: false,
      within: 0.15,
      events: [[2, 0], [282, 47616], [1029, 118235], [3033, 225755], [5037, 333275], [6041, 429884], [8044, 537404], [10051, 644924], [11053, 741478], [13058, 848998], [14060, 947934], [16066, 1055454], [18073, 1162974], [19078, 1261279], [21028, 1373721], [23035, 1466591], [24037, 1562773], [26040, 1670293], [28047, 1777813], [29049, 1872806]],
      server: [[22, 16384], [22, 32768], [23, 49152], [23, 65536], [1024, 81920], [1025, 98304], [1025, 114688], [1025, 131072], [2026, 147456], [2027, 163840], [2027, 180224], [2027, 196608], [3024, 212992], [3025, 229376], [3025, 245760], [3025, 262144], [4026, 278528], [4027, 294912], [4027, 311296], [4027, 327680], [5025, 344064], [5025, 360448], [5025, 376832], [5025, 393216], [6026, 409600], [6026, 425984], [6026, 442368], [6027, 458752], [7024, 475136], [7025, 491520], [7025, 507904], [7025, 524288], [8026, 540672], [8027, 557056], [8027, 573440], [8027, 589824], [9024, 606208], [9025, 622592], [9025, 638976], [9025, 655360], [10025, 671744], [10025, 688128], [10025, 704512], [10025, 720896], [11027, 737280], [11027, 753664], [11027, 770048], [11027, 786432], [12027, 802816], [12027, 819200], [12027, 835584], [12027, 851968], [13025, 868352], [13025, 884736], [13025, 901120], [13025, 917504], [14026, 933888], [14027, 950272], [14027, 966656], [14027, 983040], [15024, 999424], [15025, 1015808], [15025, 1032192], [15025, 1048576], [16025, 1064960], [16025, 1081344], [16025, 1097728], [16025, 1114112], [17026, 1130496], [17027, 1146880], [17027, 1163264], [17027, 1179648], [18024, 1196032], [18025, 1212416], [18025, 1228800], [18025, 1245184], [19026, 1261568], [19027, 1277952], [19027, 1294336], [19027, 1310720], [20024, 1327104], [20025, 1343488], [20025, 1359872], [20025, 1376256], [21027, 1392640], [21027, 1409024], [21028, 1425408], [21028, 1441792], [22024, 1458176], [22024, 1474560], [22024, 1490944], [22024, 1507328], [23027, 1523712], [23027, 1540096], [23027, 1556480], [23027, 1572864], [24024, 1589248], [24025, 1605632], [24025, 1622016], [24025, 1638400], [25025, 1654784], [25025, 1671168], [25025, 1687552], [25025, 1703936], [26026, 1720320], [26027, 1736704], [26027, 1753088], [26027, 1769472], [27025, 1785856], [27025, 1802240], [27025, 1818624], [27025, 1835008], [28026, 1851392], [28027, 1867776], [28027, 1884160], [28027, 1900544], [29024, 1916928], [29025, 1933312], [29025, 1949696], [29025, 1966080], [30026, 1982464], [30026, 1998848], [30026, 2015232], [30026, 2031616]],
    },
  ];
  it.each(bursting)("follows a server that moves its bytes in one-second bursts: $name", ({ rate, total, ahead, within = 0.1, events, server }) => {
    const serverAt = (at: number) => server.reduce((held, [t, bytes]) => (t <= at ? bytes : held), 0);
    let track: RateTrack = emptyRateTrack;
    let next = 0;
    const lastEvent = events[events.length - 1]![0];
    // What the dialog shows twice a second; from 10 s on each reading is
    // within a tenth of the server's own rate and of the time it truly has
    // left (15 % is the promise: the rest is left for a live run's delays).
    let read = 0;
    for (let at = 0; at <= lastEvent; at += 500) {
      while (next < events.length && events[next]![0] <= at) {
        const [t, bytes] = events[next++]!;
        track = trackReading(track, { at: t, bytes });
      }
      const { speed, secondsLeft } = estimateRate(track, at, total, ahead);
      if (speed !== null) expect(speed, `at ${at} ms`).toBeGreaterThan(0);
      if (at < 10000) continue;
      const trueLeft = (total - serverAt(at)) / rate;
      expect(Math.abs(speed! / rate - 1), `speed ${speed} at ${at} ms`).toBeLessThanOrEqual(within);
      expect(Math.abs(secondsLeft! / trueLeft - 1), `${secondsLeft} s left at ${at} ms, truly ${trueLeft}`).toBeLessThanOrEqual(within);
      read += 1;
    }
    expect(read).toBeGreaterThanOrEqual(12);
  });

  it("slows down while the count stands still, and starts over with a new run", () => {
    let track: RateTrack = emptyRateTrack;
    for (let at = 0; at <= 10000; at += 500) track = trackReading(track, { at, bytes: at * 100 });
    const steady = estimateRate(track, 10000, 10_000_000, false);
    expect(steady.speed).toBe(100_000);
    expect(steady.secondsLeft).toBe(90);
    const stalled = estimateRate(track, 30000, 10_000_000, false);
    expect(stalled.speed!).toBeGreaterThan(0);
    expect(stalled.speed!).toBeLessThan(30_000);
    expect(stalled.secondsLeft!).toBeGreaterThan(300);
    expect(estimateRate(trackReading(track, { at: 10500, bytes: 10 }), 10500, 10_000_000, false)).toEqual({ speed: null, secondsLeft: null });
    // No total: a speed alone.
    expect(estimateRate(track, 10000, null, false)).toEqual({ speed: 100_000, secondsLeft: null });
  });

  it("writes amounts and times as a clock and a file manager do", () => {
    const cases: [number, string][] = [
      [512, "512 B"],
      [1536, "1.5 KB"],
      [5 * 1048576, "5.0 MB"],
      [3.25 * 1073741824, "3.3 GB"],
    ];
    for (const [bytes, text] of cases) expect(formatBytes(bytes)).toBe(text);
    expect([formatDuration(45), formatDuration(185), formatDuration(3720)]).toEqual(["45 s", "3 min 05 s", "1 h 02 min"]);
  });

  it("starts a move from rename, binary and no links, a copy from the defaults", () => {
    expect(defaultOptionsFor("move", defaultTransferOptions)).toEqual({ ...defaultTransferOptions, overwrite: "rename", mode: "binary", followSymlinks: false });
    expect(defaultOptionsFor("copy", defaultTransferOptions)).toEqual(defaultTransferOptions);
  });
});

describe("the one rule of whether a transfer can run", () => {
  const end = (path: string, over: Partial<TransferEnd> = {}): TransferEnd => ({
    mode: "local",
    path,
    isArchiveView: false,
    archivePath: null,
    capabilities: { ready: true },
    ...over,
  });
  const server = (path: string, ready = true) => end(path, { mode: "remote", capabilities: { ready } });
  const inArchive = end("/home/ann/x.zip!/docs", { isArchiveView: true, archivePath: "/home/ann/x.zip" });
  const entry = file("c.md", { entryPath: "docs/c.md" });
  type Row = [string, TransferEnd, TransferEnd, FileItem[], "copy" | "move", string | null, string | null];
  const rows: Row[] = [
    ["two local folders", end("/a"), end("/b"), [file("a.txt")], "copy", null, null],
    ["nothing selected", end("/a"), end("/b"), [], "copy", null, "nothing"],
    ["a side without a path", end(""), end("/b"), [file("a.txt")], "copy", null, "nothing"],
    ["the same folder, written two ways", end("/a/b/"), end("/a//b"), [file("a.txt")], "copy", null, "operation.overlap"],
    ["a folder into its own subfolder", end("/a"), end("/a/sub/deeper"), [dir("sub")], "move", null, "operation.overlap"],
    ["a sibling with the same prefix", end("/a"), end("/a/subway"), [dir("sub")], "copy", null, null],
    ["into an archive", end("/a"), inArchive, [file("a.txt")], "copy", null, "dialogs.archiveReadOnly"],
    ["out of an archive to a local folder", inArchive, end("/a"), [entry], "copy", null, null],
    ["a move out of an archive", inArchive, end("/a"), [entry], "move", null, "dialogs.archiveReadOnly"],
    ["out of an archive to a server", inArchive, server("/srv"), [entry], "copy", "ftp", "operation.extractLocal"],
    ["an archive row without its entry", inArchive, end("/a"), [file("c.md")], "copy", null, "operation.extractLocal"],
    ["to a server that is ready", end("/a"), server("/srv"), [file("a.txt")], "copy", "sftp", null],
    ["to a server that is not ready", end("/a"), server("/srv", false), [file("a.txt")], "copy", "sftp", "dialogs.remoteNotConnected"],
    ["from a server that is not ready", server("/srv", false), end("/a"), [file("a.txt")], "copy", "ftp", "dialogs.remoteNotConnected"],
    ["a copy out of Bunny Storage", server("/z"), end("/a"), [file("a.txt")], "copy", "bunnyStorage", null],
    ["a move out of Bunny Storage", server("/z"), end("/a"), [file("a.txt")], "move", "bunnyStorage", "operation.bunnySource"],
    ["one server folder onto itself", server("/srv"), server("/srv"), [file("a.txt")], "copy", "ftp", "operation.overlap"],
    ["a name that is not one entry", end("/a"), end("/b"), [file("a/b")], "copy", null, "invalidEntryName"],
  ];
  it.each(rows)("%s", (_name, from, to, items, operation, protocol, expected) => {
    expect(transferRefusal(from, to, items, operation, protocol)).toBe(expected);
  });
});

describe("the files a summary notes", () => {
  it.each<[string, string[], string[]]>([
    ["en", ["b.txt", "a.txt", "c.txt"], ["a.txt", "b.txt", "c.txt"]],
    ["en", ["file10", "file2", "file1"], ["file1", "file2", "file10"]],
    ["en", ["dir/b", "dir/a", "a/z"], ["a/z", "dir/a", "dir/b"]],
    ["en", ["x", "x", "y"], ["x", "y"]],
    ["en", ["B.txt", "a.txt"], ["a.txt", "B.txt"]],
    ["cs", ["chata", "cukr", "hrad"], ["cukr", "hrad", "chata"]],
    ["en", [], []],
  ])("%s: %j are listed as %j", (locale, names, listed) => {
    expect(notedFiles(names, locale)).toEqual(listed);
  });
});
