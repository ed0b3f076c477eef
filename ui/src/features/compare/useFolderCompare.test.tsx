import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import type { FileItem } from "@/api";
import { setShellTransportForTests } from "@/shell";
import { FakeShell } from "@/test/fakeShell";

import type { CompareSide } from "./model";
import { useFolderCompare } from "./useFolderCompare";

const file = (name: string, size: number, modified: string, extra: Partial<FileItem> = {}): FileItem => ({
  name,
  size,
  modified,
  isDirectory: false,
  ...extra,
});

const local = (files: FileItem[]): CompareSide => ({ files, kind: "local", times: "utc", folder: "/home/ann/site" });
const server = (files: FileItem[], times: CompareSide["times"] = "utc"): CompareSide => ({ files, kind: "remote", times });

afterEach(() => {
  cleanup();
  setShellTransportForTests(null);
});

function started(left: CompareSide, right: CompareSide) {
  const hook = renderHook(({ l, r }) => useFolderCompare(l, r), { initialProps: { l: left, r: right } });
  act(() => hook.result.current.compare());
  return hook;
}

describe("the comparison follows the listings", () => {
  const mine = [file("..", 0, ""), file("frac.txt", 5, "2024-01-01 10:00"), file("gone.txt", 3, "2024-01-01 10:00")];
  const before = [file("..", 0, ""), file("frac.txt", 5, "2024-01-01 10:00"), file("gone.txt", 3, "2024-01-01 10:00")];
  // A refresh of the server: frac.txt grew, a new file came, gone.txt went.
  const after = [file("..", 0, ""), file("frac.txt", 18, "2024-01-01 10:00"), file("server-new.txt", 4, "2024-01-01 10:00")];

  it("recomputes the counts, the marks and what each sync copies when a side's rows change", () => {
    const hook = started(local(mine), server(before));
    expect(hook.result.current.result?.stats).toMatchObject({ same: 2, sizeDiffers: 0, remoteOnly: 0, localOnly: 0 });
    expect(hook.result.current.syncNamesFrom("right")).toEqual([]);

    hook.rerender({ l: local(mine), r: server(after) });
    const now = hook.result.current;
    expect(now.result?.stats).toMatchObject({ same: 0, sizeDiffers: 1, remoteOnly: 1, localOnly: 1 });
    expect(Object.fromEntries(now.result!.statusMap)).toEqual({
      "frac.txt": "size-differs",
      "gone.txt": "local-only",
      "server-new.txt": "remote-only",
    });
    expect(now.syncNamesFrom("right")).toEqual(["frac.txt", "server-new.txt"]);
    expect(now.syncNamesFrom("left")).toEqual(["frac.txt", "gone.txt"]);
  });

  it("keeps a sync's summary with the comparison until it is closed, and shows nothing once closed", () => {
    const hook = started(local(mine), server(before));
    const summary = { policy: "overwrite" as const, copied: ["frac.txt"], skipped: [] };
    act(() => hook.result.current.synced(summary));
    hook.rerender({ l: local(mine), r: server(after) });
    expect(hook.result.current.summary).toEqual(summary);
    act(() => hook.result.current.stop());
    expect(hook.result.current.result).toBeNull();
    act(() => hook.result.current.synced(summary));
    expect(hook.result.current.summary).toBeNull();
    expect(hook.result.current.syncNamesFrom("right")).toEqual([]);
  });
});

describe("against a server that keeps no times, the local digests decide", () => {
  const DIGEST = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  const OTHER = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";

  it("reads each needed digest once and compares it with the listed checksum", async () => {
    const digests: Record<string, string> = { "/home/ann/site/same.txt": DIGEST.toUpperCase(), "/home/ann/site/edited.txt": OTHER };
    const shell = FakeShell.answering({
      fs_checksum: ({ args }) => {
        const digest = digests[args.path as string];
        if (!digest) throw new Error("Open failed: Permission denied");
        return digest;
      },
    }).install();
    const mine = [
      file("same.txt", 4, "2001-02-03 04:05"),
      file("edited.txt", 4, "2019-01-01 00:00"),
      file("locked.txt", 4, "2022-01-01 00:00"),
      file("plain.txt", 4, "2024-01-01 00:00"),
    ];
    const theirs = [
      file("same.txt", 4, "2026-12-15 01:00", { checksum: DIGEST }),
      file("edited.txt", 4, "2026-12-15 01:00", { checksum: DIGEST }),
      file("locked.txt", 4, "2026-12-15 01:00", { checksum: DIGEST }),
      file("plain.txt", 4, "2026-12-15 01:00"),
    ];
    const hook = started(local(mine), server(theirs, "none"));
    await waitFor(() => expect(hook.result.current.result?.statusMap.get("edited.txt")).toBe("size-differs"));
    await waitFor(() => expect(shell.calls).toHaveLength(3));
    expect(Object.fromEntries(hook.result.current.result!.statusMap)).toEqual({
      "same.txt": "same",
      "edited.txt": "size-differs",
      "locked.txt": "same-untimed",
      "plain.txt": "same-untimed",
    });
    expect(hook.result.current.syncNamesFrom("left")).toEqual(["edited.txt"]);
    expect(hook.result.current.syncNamesFrom("right")).toEqual(["edited.txt"]);
    // The same rows shown again read nothing more; a changed file is read again.
    hook.rerender({ l: local([...mine]), r: server([...theirs], "none") });
    const edited = file("same.txt", 4, "2001-02-03 04:05", { revision: "changed" });
    hook.rerender({ l: local([edited, ...mine.slice(1)]), r: server(theirs, "none") });
    await waitFor(() => expect(shell.calls).toHaveLength(4));
    expect(shell.calls.map((call) => call.args)).toEqual([
      { path: "/home/ann/site/same.txt", algorithm: "sha256" },
      { path: "/home/ann/site/edited.txt", algorithm: "sha256" },
      { path: "/home/ann/site/locked.txt", algorithm: "sha256" },
      { path: "/home/ann/site/same.txt", algorithm: "sha256" },
    ]);
  });
});
