import { act, cleanup, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { defaultTransferOptions, type FileItem, fsFinishMove, type MovedEntry } from "@/api";
import { I18nProvider } from "@/i18n";
import { FakeShell, type InvokeCall } from "@/test/fakeShell";

import type { QueueSource, TransferPlan, TransferQueueItem } from "./model";
import { TransferDialog, TransferSummary } from "./TransferDialog";
import { useTransferQueue } from "./useTransferQueue";
import { type MoveContext, verifiedMove } from "./verifiedMove";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), info: vi.fn(), success: vi.fn(), warning: vi.fn() } }));

const wrapper = ({ children }: { children: ReactNode }) => <I18nProvider>{children}</I18nProvider>;

afterEach(cleanup);

const sources = (names: string[]): QueueSource[] => names.map((name) => ({ name, path: `/home/${name}`, isDirectory: false }));

describe("the transfer queue", () => {
  it("Cancel all during the third of five: two done, the third cancelled once the back end has it, the last two never start", async () => {
    let releaseThird: (error: Error) => void = () => undefined;
    let cancelAnswers = [false, false, true];
    const shell = new FakeShell((call: InvokeCall) => {
      if (call.cmd === "cancel_transfer") {
        const found = cancelAnswers.shift() ?? true;
        if (found) releaseThird(new Error("Upload failed: Transfer cancelled"));
        return found;
      }
      if (call.args.localPath === "/home/c") return new Promise((_, reject) => (releaseThird = reject));
      return true;
    }).install();
    const { result } = renderHook(() => useTransferQueue(), { wrapper });
    await waitFor(() => expect(shell.listenerCount("transfer-progress")).toBe(1));

    let run!: Promise<boolean>;
    act(() => {
      result.current.resetForTransfer();
      run = result.current.startUpload(sources(["a", "b", "c", "d", "e"]), "/srv", "h1", "sftp", defaultTransferOptions);
    });
    await waitFor(() => expect(shell.calls.some((c) => c.args.localPath === "/home/c")).toBe(true));
    const third = shell.calls.find((c) => c.args.localPath === "/home/c")!.args.transferId as string;
    act(() => shell.emit("transfer-progress", { transferId: third, fileName: "c", progress: 50, status: "transferring", bytesTransferred: 5, totalBytes: 10, currentFileName: null, currentFileBytesTransferred: null, currentFileTotalBytes: null, completedFiles: null, totalFiles: null }));
    // An event for a transfer this queue never started adds no row.
    act(() => shell.emit("transfer-progress", { transferId: "agent-1", fileName: "x", progress: 1, status: "transferring", bytesTransferred: 1, totalBytes: 10, currentFileName: null, currentFileBytesTransferred: null, currentFileTotalBytes: null, completedFiles: null, totalFiles: null }));
    const statuses = () => Object.fromEntries(result.current.transfers.map((t) => [t.fileName, t.status]));
    expect(statuses()).toEqual({ a: "done", b: "done", c: "transferring", d: "pending", e: "pending" });

    act(() => result.current.cancelAll());
    expect(statuses()).toMatchObject({ d: "cancelled", e: "cancelled" });
    await act(async () => expect(await run).toBe(false));
    expect(statuses()).toEqual({ a: "done", b: "done", c: "cancelled", d: "cancelled", e: "cancelled" });
    expect(shell.calls.filter((c) => c.cmd === "cancel_transfer").map((c) => c.args.transferId)).toEqual([third, third, third]);
    expect(shell.calls.some((c) => c.args.localPath === "/home/d" || c.args.localPath === "/home/e")).toBe(false);
    expect(result.current.transfers.map((t) => t.fileName)).toEqual(["e", "d", "c", "b", "a"]);
    // The next run of the same state refuses at once; a reset starts afresh and drops finished rows.
    expect(result.current.isCancelled()).toBe(true);
    act(() => result.current.resetForTransfer());
    expect(result.current.transfers).toEqual([]);
    cancelAnswers = [];
  });

  it("a failed item ends in error with its text, the run goes on and resolves false; false answers are skips", async () => {
    new FakeShell((call) => {
      if (call.args.remotePath === "/srv/b") throw new Error("550 Permission denied");
      return call.args.remotePath !== "/srv/c";
    }).install();
    const { result } = renderHook(() => useTransferQueue(), { wrapper });
    let answer: boolean | undefined;
    await act(async () => {
      answer = await result.current.startDownload(
        ["a", "b", "c"].map((name) => ({ name, path: `/srv/${name}`, isDirectory: false })),
        "/home",
        "h1",
        "ftp",
        defaultTransferOptions,
      );
    });
    expect(answer).toBe(false);
    expect(result.current.transfers.map((t) => [t.fileName, t.status, t.error])).toEqual([
      ["c", "skipped", undefined],
      ["b", "error", "550 Permission denied"],
      ["a", "done", undefined],
    ]);
  });
});

// ---------------------------------------------------------------------------
// Verified move against a back end that keeps manifests per path

const entry = (digest: string, directory = false) => ({ directory, digest, identity: "i" });
const remoteFile = (name: string, extra: Partial<FileItem> = {}): FileItem => ({
  name,
  size: 3,
  modified: "2026-01-01 10:00",
  isDirectory: false,
  isSymlink: false,
  revision: "r1",
  ...extra,
});

function movePlan(over: Partial<TransferPlan>): TransferPlan {
  return {
    side: "left",
    operation: "move",
    direction: "upload",
    items: [],
    files: [],
    from: "/home",
    to: "/srv",
    sourceMode: "local",
    targetMode: "remote",
    host: { id: "h1", protocol: "sftp" },
    archivePath: null,
    archiveStripPrefix: "",
    ...over,
  };
}

interface FakeMove {
  shell: FakeShell;
  context: MoveContext;
  deleted: string[];
  downloads: Array<{ name: string; path: string; folder: string }>;
}

/** Manifests answer by path; "verify" and "current" take the digest of what was last downloaded from the server. */
function fakeMove(manifests: Record<string, Record<string, ReturnType<typeof entry>>>, serverDigest: (path: string) => string, listing: Record<string, FileItem[]>): FakeMove {
  const downloaded = new Map<string, string>();
  let temps = 0;
  const shell: FakeShell = new FakeShell((call: InvokeCall): unknown => {
    switch (call.cmd) {
      case "fs_new_transfer_temp":
        return `/tmp/t${++temps}`;
      case "fs_move_manifest": {
        const path = call.args.path as string;
        if (manifests[path]) return manifests[path];
        const from = downloaded.get(path);
        return from === undefined ? {} : { "": entry(serverDigest(from)) };
      }
      default:
        return null;
    }
  }).install();
  const deleted: string[] = [];
  const downloads: FakeMove["downloads"] = [];
  return {
    shell,
    deleted,
    downloads,
    context: {
      listRemote: async (path) => listing[path] ?? [],
      download: async (items, folder) => {
        for (const item of items) {
          downloads.push({ name: item.name, path: item.path, folder });
          downloaded.set(`${folder}/${item.name}`, item.path);
        }
        return true;
      },
      upload: async () => true,
      guard: () => undefined,
      deleteRemote: async (path) => void deleted.push(path),
      finishLocal: (path, manifest) => fsFinishMove(path, manifest).then(() => undefined),
      onTempLeft: () => undefined,
      texts: { kept: "KEPT", unverified: "UNVERIFIED", changed: "CHANGED", symlink: "SYMLINK" },
    },
  };
}

describe("the verified move", () => {
  it("keeps a local folder whose uploaded copy differs, and removes it only under its manifest when it matches", async () => {
    const folder = { "": entry("", true), "a.txt": entry("A"), "b.txt": entry("B") };
    const item = remoteFile("docs", { isDirectory: true, isSymlink: false });
    const plan = movePlan({});
    const differing = fakeMove({ "/home/docs": folder, "/tmp/t1/verify": { ...folder, "b.txt": entry("X") } }, () => "", {});
    await expect(verifiedMove(plan, item, "docs", differing.context)).rejects.toThrow("UNVERIFIED /home/docs");
    expect(differing.shell.calls.some((c) => c.cmd === "fs_finish_move")).toBe(false);
    expect(differing.shell.calls.filter((c) => c.cmd === "fs_remove")).toHaveLength(1);

    const same = fakeMove({ "/home/docs": folder, "/tmp/t1/verify": folder }, () => "", {});
    await verifiedMove(plan, item, "docs", same.context);
    expect(same.shell.calls.find((c) => c.cmd === "fs_finish_move")?.args).toEqual({ path: "/home/docs", expected: folder });
  });

  it("checks a single remote file moved to a local folder once more by digest before deleting it", async () => {
    const row = remoteFile("r.bin");
    const plan = movePlan({ direction: "download", from: "/srv", to: "/home", sourceMode: "remote", targetMode: "local", side: "right" });
    const copied = { "/home/r.bin": { "": entry("D") } };
    const good = fakeMove(copied, () => "D", { "/srv": [row] });
    await verifiedMove(plan, row, "r.bin", good.context);
    expect(good.downloads.map((d) => d.name)).toEqual(["r.bin", "verify", "current"]);
    expect(good.deleted).toEqual(["/srv/r.bin"]);

    // The server's file changed after the verifying download: the last read catches it and nothing is deleted.
    let reads = 0;
    const late = fakeMove(copied, () => (++reads >= 2 ? "E" : "D"), { "/srv": [row] });
    await expect(verifiedMove(plan, row, "r.bin", late.context)).rejects.toThrow("CHANGED /srv/r.bin");
    expect(late.deleted).toEqual([]);
  });

  it.each([
    ["a changed change token", { revision: "r2" }, "CHANGED /srv/r.bin"],
    ["a row that may be a link", { isSymlink: undefined }, "UNVERIFIED /srv/r.bin"],
    ["no modification time", { modified: "\u2014" }, "UNVERIFIED /srv/r.bin"],
  ])("keeps a remote source with %s", async (_name, change, message) => {
    const seen = remoteFile("r.bin");
    const plan = movePlan({ direction: "download", from: "/srv", to: "/home", sourceMode: "remote", targetMode: "local", side: "right" });
    const move = fakeMove({ "/home/r.bin": { "": entry("D") } }, () => "D", { "/srv": [{ ...seen, ...change }] });
    await expect(verifiedMove(plan, seen, "r.bin", move.context)).rejects.toThrow(message);
    expect(move.deleted).toEqual([]);
  });

  it("hands a remote folder to the session's removal with each file's digest and local copy, and names what it kept", async () => {
    const folder = remoteFile("d", { isDirectory: true, revision: undefined, size: 0 });
    const plan = movePlan({ direction: "download", from: "/srv", to: "/home", sourceMode: "remote", targetMode: "local", side: "right" });
    const manifest = { "": entry("", true), x: entry("X") };
    const listing = { "/srv": [folder], "/srv/d": [remoteFile("x")] };
    for (const [outcome, message] of [
      [{ removed: 2 }, null],
      [{ removed: 0, refused: "changed", path: "/srv/d/x" }, "CHANGED /srv/d/x"],
    ] as const) {
      const move = fakeMove({ "/home/d": manifest, "/tmp/t1/verify": manifest }, () => "X", listing);
      const handed: Array<{ folder: string; entries: MovedEntry[] }> = [];
      move.context.removeRemote = async (work, entries) => {
        handed.push({ folder: work, entries });
        return outcome;
      };
      const moved = verifiedMove(plan, folder, "d", move.context);
      await (message === null ? expect(moved).resolves.toBeUndefined() : expect(moved).rejects.toThrow(message));
      expect(handed).toEqual([
        {
          folder: "/tmp/t2",
          entries: [
            { path: "/srv/d", isDirectory: true, size: 0, modified: folder.modified },
            { path: "/srv/d/x", isDirectory: false, size: 3, modified: folder.modified, revision: "r1", digest: "X", localCopy: "/home/d/x" },
          ],
        },
      ]);
      expect(move.deleted).toEqual([]);
    }
  });

  it("deletes a remote folder's files before the folder, each checked, and leaves no transfer folder", async () => {
    const folder = remoteFile("d", { isDirectory: true, revision: undefined, size: 0 });
    const plan = movePlan({ direction: "remote-copy", from: "/srv", to: "/dst", sourceMode: "remote", targetMode: "remote", side: "left" });
    const manifest = { "": entry("", true), x: entry("X") };
    const move = fakeMove({ "/tmp/t1/original": manifest, "/tmp/t1/verify": manifest }, () => "X", {
      "/srv": [folder],
      "/srv/d": [remoteFile("x")],
    });
    await verifiedMove(plan, folder, "d", move.context);
    expect(move.deleted).toEqual(["/srv/d/x", "/srv/d"]);
    const made = move.shell.calls.filter((c) => c.cmd === "fs_new_transfer_temp").length;
    expect(move.shell.calls.filter((c) => c.cmd === "fs_remove")).toHaveLength(made);
  });
});

describe("the transfer summary", () => {
  it("notes each file written into the existing remote file, under the counts", () => {
    const item = (id: string, inPlace?: string[]): TransferQueueItem => ({
      id, fileName: id, from: `/home/${id}`, to: `/srv/${id}`, progress: 100, status: "done", size: 10, ...(inPlace ? { inPlace } : {}),
    });
    render(<TransferSummary transfers={[item("site.conf", ["site.conf"]), item("plain.txt"), item("web", ["web/.htaccess"])]} settled />, { wrapper });
    expect(screen.getByTestId("transfer-in-place").textContent).toBe("2 files: written into the existing filesite.confweb/.htaccess");
    cleanup();
    render(<TransferSummary transfers={[item("plain.txt")]} settled />, { wrapper });
    expect(screen.queryByTestId("transfer-in-place")).toBeNull();
  });

  it("says which remote file a cancelled or failed upload left partly overwritten", () => {
    const cancelled: TransferQueueItem = {
      id: "c", fileName: "site.conf", from: "/home/site.conf", to: "/srv/site.conf", progress: 0, status: "cancelled", size: 10,
      partlyOverwritten: ["/srv/site.conf"],
    };
    const failed: TransferQueueItem = {
      id: "f", fileName: "web", from: "/home/web", to: "/srv/web", progress: 40, status: "error", size: 10,
      error: "FTP upload failed: Connection error: reset; /srv/web/.htaccess was partly overwritten", partlyOverwritten: ["/srv/web/.htaccess"],
    };
    render(<TransferSummary transfers={[cancelled, failed]} settled />, { wrapper });
    expect(screen.getByTestId("transfer-partly-overwritten").textContent).toBe(
      "/srv/site.conf was partly overwritten/srv/web/.htaccess was partly overwritten",
    );
  });

  it("counts the copies that kept no modification time and lists them sorted, however many and in whatever order they came", () => {
    const names = Array.from({ length: 500 }, (_, i) => `site/file-${(i * 7919) % 500}.txt`);
    const item: TransferQueueItem = {
      id: "z", fileName: "site", from: "/home/site", to: "/zone/site", progress: 100, status: "done", size: 10, timeNotKept: names,
    };
    render(<TransferSummary transfers={[item]} settled />, { wrapper });
    expect(screen.getByTestId("transfer-time-not-kept-count").textContent).toBe("500 files: modification time not kept");
    const listed = within(screen.getByTestId("transfer-time-not-kept")).getAllByRole("listitem").map((li) => li.textContent);
    expect(listed).toHaveLength(500);
    expect(listed.slice(0, 3)).toEqual(["site/file-0.txt", "site/file-1.txt", "site/file-2.txt"]);
    expect(listed.at(-1)).toBe("site/file-499.txt");
    cleanup();
    render(<TransferSummary transfers={[{ ...item, timeNotKept: ["only.txt"] }]} settled />, { wrapper });
    expect(screen.getByTestId("transfer-time-not-kept-count").textContent).toBe("1 file: modification time not kept");
  });

  it("says which copies kept no modification time, and stays open until closed when any did", () => {
    vi.useFakeTimers();
    try {
      const done = (id: string, timeNotKept?: string[]): TransferQueueItem => ({
        id, fileName: id, from: `/home/${id}`, to: `/zone/${id}`, progress: 100, status: "done", size: 10, ...(timeNotKept ? { timeNotKept } : {}),
      });
      const dialog = (transfers: TransferQueueItem[], onClose: () => void) => (
        <TransferDialog open files={transfers.map((t) => t.fileName)} fromPath="/home" toPath="/zone" direction="upload" transfers={transfers}
          transferring issue={null} onConfirm={async () => undefined} onCancelAll={() => undefined} onClose={onClose} />
      );
      const kept = vi.fn();
      render(dialog([done("a.txt"), done("site", ["site/b.txt", "site/c.txt"])], kept), { wrapper });
      expect(screen.getByTestId("transfer-time-not-kept").textContent).toBe("2 files: modification time not keptsite/b.txtsite/c.txt");
      act(() => void vi.advanceTimersByTime(5000));
      expect(kept).not.toHaveBeenCalled();
      cleanup();
      const closed = vi.fn();
      render(dialog([done("a.txt")], closed), { wrapper });
      expect(screen.queryByTestId("transfer-time-not-kept")).toBeNull();
      act(() => void vi.advanceTimersByTime(5000));
      expect(closed).toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("private files on a server", () => {
  const refusedItem = (refused: TransferQueueItem["refused"], error: string): TransferQueueItem => ({
    id: "r", fileName: "site", from: "/home/site", to: "/srv/site", progress: 100, status: "error", size: 10, error, refused,
  });
  const backEndText =
    "2 of 5 files were refused, and nothing of them was written to the server; the other files were sent. Refused /drop/a.env: ...";

  it("says in every language which uploads were refused, that nothing was written, and what can be done", () => {
    const refused = [
      { path: "/drop/a.env", folder: "/drop", unseen: false, reason: "privateNewFile" as const },
      { path: "/drop/b.env", folder: "/", unseen: true, reason: "privateFile" as const },
    ];
    const said = new Map<string, string>();
    for (const language of ["en", "cs", "de", "sk", "pl", "es"]) {
      localStorage.setItem("quarn-language", language);
      render(<TransferSummary transfers={[refusedItem(refused, backEndText)]} settled />, { wrapper });
      const notes = screen.getByTestId("transfer-refused");
      const text = notes.textContent ?? "";
      expect(screen.getByTestId("transfer-refused-count").textContent).toMatch(/2/);
      for (const path of ["/drop/a.env", "/drop/b.env", "/drop"]) expect(text).toContain(path);
      for (const serverWord of ["SITE", "UMASK", "CHMOD"]) expect(text).not.toContain(serverWord);
      // The back end's English text is not shown in its place.
      expect(document.body.textContent).not.toContain("were refused, and nothing of them");
      said.set(language, text);
      cleanup();
    }
    expect(said.get("en")).toContain("nothing of them was written to the server");
    expect(said.get("en")).toContain("make the local file readable by its group");
    expect(said.get("en")).toContain("a folder only your login may read");
    expect(new Set(said.values()).size).toBe(6);
    localStorage.clear();
  });

  it("offers keeping private files private first, sends the other choice only when taken, and labels the close button in the language shown", async () => {
    localStorage.setItem("quarn-language", "de");
    const confirmed: Array<Record<string, unknown>> = [];
    const dialog = (items: FileItem[], direction: "upload" | "download" = "upload") => (
      <TransferDialog open files={items.map((i) => i.name)} items={items} fromPath="/home" toPath="/srv" direction={direction}
        protocol="ftp" transfers={[]} transferring={false} issue={null}
        onConfirm={async (options) => void confirmed.push({ ...options })} onCancelAll={() => undefined} onClose={() => undefined} />
    );
    const row = (name: string, permissions: string, isDirectory = false): FileItem => ({ name, size: 1, modified: "—", isDirectory, permissions });
    document.documentElement.lang = "de";
    render(dialog([row("a.env", "100600"), row("b.txt", "100644")]), { wrapper });
    const group = screen.getByTestId("private-files");
    const choices = within(group).getAllByRole("radio");
    expect(choices.map((c) => c.textContent)).toEqual(["Privat lassen", "Mitglieder des Ordners dürfen sie lesen"]);
    expect(choices[0]?.getAttribute("aria-checked")).toBe("true");
    expect(screen.getAllByText("Schließen").length).toBeGreaterThan(0);
    await act(async () => screen.getByRole("button", { name: "Hochladen" }).click());
    act(() => choices[1]?.click());
    await act(async () => screen.getByRole("button", { name: "Hochladen" }).click());
    expect(confirmed.map((o) => o.sharePrivateFiles ?? false)).toEqual([false, true]);
    cleanup();
    // Public files alone, or a download, ask nothing.
    render(dialog([row("b.txt", "100644")]), { wrapper });
    expect(screen.queryByTestId("private-files")).toBeNull();
    cleanup();
    render(dialog([row("a.env", "100600")], "download"), { wrapper });
    expect(screen.queryByTestId("private-files")).toBeNull();
    cleanup();
    render(dialog([row("site", "40755", true)]), { wrapper });
    expect(screen.getByTestId("private-files")).toBeTruthy();
    localStorage.clear();
    document.documentElement.lang = "en";
  });
});
