import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { FileItem } from "@/api";
import { I18nProvider } from "@/i18n";
import { setShellTransportForTests } from "@/shell";
import { FakeShell, type InvokeCall } from "@/test/fakeShell";

import {
  CLOUD_FALLBACK_KEY,
  HEAD_ROWS,
  isCloudAccessError,
  PAGE_ROWS,
  type LocalPanelModel,
  reuseRows,
  reuseRowsInSteps,
  useLocalPanel,
} from "./useLocalPanel";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), info: vi.fn(), success: vi.fn() } }));

const HOME = "/home/ann";
const CLOUD_ERROR =
  "Access denied: /home/ann/OneDrive. Linux blocked access to CloudStorage. If this is OneDrive, grant the app access to that folder and try again.";

const row = (name: string, extra: Partial<FileItem> = {}): FileItem => ({
  name,
  size: 1,
  modified: "2024-01-01 10:00",
  isDirectory: false,
  ...extra,
});

/**
 * A back end whose listings are answered from a table; `holding` keeps a
 * path's answers until released, but for first rows given in `heads`, and
 * `holdingPages` its pages after the first. A page asked for of a reading in
 * `forgotten` fails as one no longer kept.
 */
class Listings {
  answers = new Map<string, FileItem[] | string>();
  heads = new Map<string, FileItem[]>();
  private held = new Map<string, (() => void)[]>();
  holding = new Set<string>();
  holdingPages = new Set<string>();
  forgotten = new Set<string>();

  answer = async (call: InvokeCall): Promise<unknown> => {
    if (call.cmd === "fs_get_home") return HOME;
    const key = call.cmd === "archive_list_dir" ? `${call.args.path}!/${call.args.innerPath ?? ""}` : String(call.args.path);
    const head = call.cmd === "fs_list_head" ? this.heads.get(key) : undefined;
    if (head) return head.map((r) => ({ ...r }));
    const laterPage = call.cmd === "fs_list_page" && call.args.listing !== "";
    if (this.holding.has(key) || (laterPage && this.holdingPages.has(key))) await this.hold(key);
    if (laterPage && this.forgotten.has(key)) throw `The listing of ${key} is no longer kept; list the folder again.`;
    const answer = this.answers.get(key);
    const found = call.cmd === "fs_list_head" && Array.isArray(answer) ? answer.slice(0, Number(call.args.count)) : answer;
    if (found === undefined) throw `Directory not found: ${key}`;
    if (typeof found === "string") throw found;
    // Every answer is new, as one parsed from the back end's text would be.
    const rows = (from: FileItem[]) => from.map((r) => ({ ...r }));
    if (call.cmd !== "fs_list_page") return rows(found);
    const offset = Number(call.args.offset);
    return { listing: `${key}#1`, total: found.length, rows: rows(found.slice(offset, offset + Number(call.args.count))) };
  };

  private hold(key: string): Promise<void> {
    return new Promise((resolve) => this.held.set(key, [...(this.held.get(key) ?? []), resolve]));
  }

  release(key: string) {
    this.holding.delete(key);
    this.holdingPages.delete(key);
    for (const resume of this.held.get(key) ?? []) resume();
    this.held.delete(key);
  }
}

let shell: FakeShell;
let listings: Listings;

const wrapper = ({ children }: { children: ReactNode }) => <I18nProvider>{children}</I18nProvider>;

async function started() {
  const hook = renderHook(() => useLocalPanel(), { wrapper });
  await waitFor(() => expect(hook.result.current.path).toBe(HOME));
  return hook;
}

/** The folder of each reading begun (the first rows read beside one are not counted). */
const paths = () =>
  shell.calls
    .filter((c) => c.cmd === "archive_list_dir" || c.cmd === "fs_list" || (c.cmd === "fs_list_page" && c.args.listing === ""))
    .map((c) => c.args.path);

beforeEach(() => {
  localStorage.clear();
  vi.mocked(toast.error).mockClear();
  vi.mocked(toast.info).mockClear();
  listings = new Listings();
  listings.answers.set(HOME, [row(".."), row("docs", { isDirectory: true }), row("a.zip")]);
  shell = new FakeShell(listings.answer).install();
});

afterEach(() => {
  cleanup();
  setShellTransportForTests(null);
});

describe("useLocalPanel", () => {
  it("starts in the home folder", async () => {
    const { result } = await started();
    expect(result.current.files.map((f) => f.name)).toEqual(["..", "docs", "a.zip"]);
    expect(result.current.isArchiveView).toBe(false);
  });

  it("applies only the newest of two overlapping loads, and drops the older one's failure silently", async () => {
    const { result } = await started();
    listings.answers.set("/first", "Access denied: /first");
    listings.answers.set("/second", [row("second.txt")]);
    listings.holding.add("/first");
    let first: Promise<FileItem[] | undefined> | undefined;
    let second: Promise<FileItem[] | undefined> | undefined;
    act(() => {
      first = result.current.navigate("/first");
      second = result.current.navigate("/second");
    });
    await act(async () => {
      await second;
    });
    await act(async () => {
      listings.release("/first");
      expect(await first).toBeUndefined();
    });
    expect(result.current.path).toBe("/second");
    expect(toast.error).not.toHaveBeenCalled();
  });

  it("refreshes only when no other load is in flight, and keeps unchanged rows as they were", async () => {
    const { result } = await started();
    const before = result.current.files;
    listings.holding.add("/slow");
    listings.answers.set("/slow", [row("x")]);
    let slow: Promise<unknown> | undefined;
    act(() => {
      slow = result.current.navigate("/slow");
      result.current.refresh();
    });
    expect(paths().filter((p) => p === HOME)).toHaveLength(1);
    await act(async () => {
      listings.release("/slow");
      await slow;
    });
    await act(async () => result.current.navigate(HOME));
    const shown = result.current.files;
    act(() => void result.current.refresh());
    await waitFor(() => expect(paths().filter((p) => p === HOME)).toHaveLength(3));
    expect(result.current.files).toBe(shown);
    expect(shown).not.toBe(before);

    // A changed row is taken; the others keep their objects.
    listings.answers.set(HOME, [row(".."), row("docs", { isDirectory: true }), row("a.zip", { revision: "2" })]);
    act(() => void result.current.refresh());
    await waitFor(() => expect(result.current.files[2]?.revision).toBe("2"));
    expect(result.current.files[1]).toBe(shown[1]);
  });

  it("shows a slow folder's first rows until all of them come; a failure brings back what was shown", async () => {
    const { result } = await started();
    // A small folder: its first rows are all of it (its whole reading began beside them).
    expect(shell.calls.map((c) => c.cmd)).toEqual(["fs_get_home", "fs_list_page", "fs_list_head"]);
    const heads = () => shell.calls.filter((c) => c.cmd === "fs_list_head");
    const rows = (prefix: string, count: number) => Array.from({ length: count }, (_, i) => row(`${prefix}${String(i).padStart(3, "0")}`));
    const big = rows("f", HEAD_ROWS + 50);
    listings.answers.set("/big", big);
    listings.heads.set("/big", big.slice(0, HEAD_ROWS));
    listings.holding.add("/big");
    let listed: Promise<unknown> | undefined;
    act(() => {
      listed = result.current.navigate("/big");
    });
    await waitFor(() => expect(result.current.path).toBe("/big"));
    expect(result.current.complete).toBe(false);
    expect(result.current.files.map((f) => f.name)).toEqual(big.slice(0, HEAD_ROWS).map((f) => f.name));
    expect(heads().map((c) => c.args)).toEqual([
      { path: HOME, count: HEAD_ROWS },
      { path: "/big", count: HEAD_ROWS },
    ]);
    await act(async () => {
      listings.release("/big");
      await listed;
    });
    expect(result.current.complete).toBe(true);
    expect(result.current.files).toHaveLength(big.length);

    // A refresh of the folder shown keeps every row until the new listing comes.
    const shown = result.current.files;
    listings.holding.add("/big");
    act(() => void result.current.refresh());
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(result.current.files).toBe(shown);
    expect(heads()).toHaveLength(2);
    await act(async () => listings.release("/big"));

    // Its first rows listed, the folder then fails: the folder before comes back.
    listings.answers.set("/broken", "Read dir failed for /broken: Input/output error");
    listings.heads.set("/broken", rows("first", HEAD_ROWS));
    listings.holding.add("/broken");
    let failed: Promise<unknown> | undefined;
    act(() => {
      failed = result.current.navigate("/broken");
    });
    await waitFor(() => expect(result.current.path).toBe("/broken"));
    expect(result.current.files[0]?.name).toBe("first000");
    expect(result.current.complete).toBe(false);
    await act(async () => {
      listings.release("/broken");
      expect(await failed).toBeUndefined();
    });
    expect(result.current.path).toBe("/big");
    expect(result.current.complete).toBe(true);
    expect(result.current.files).toHaveLength(big.length);
    expect(toast.error).toHaveBeenCalledWith("Failed to open folder", { description: "Read dir failed for /broken: Input/output error" });
    // Up goes from the folder shown.
    listings.answers.set("/", [row("big", { isDirectory: true })]);
    await act(async () => result.current.navigateUp());
    await waitFor(() => expect(result.current.path).toBe("/"));
  });

  it("lists the rest of a large folder in pages of one reading, and stops asking once the user went elsewhere", async () => {
    const { result } = await started();
    const big = Array.from({ length: 3 * PAGE_ROWS + 5 }, (_, i) => row(`f${String(i).padStart(5, "0")}`));
    listings.answers.set("/big", big);
    const pagesOf = (path: string) => shell.calls.filter((c) => c.cmd === "fs_list_page" && c.args.path === path).map((c) => c.args);
    await act(async () => result.current.navigate("/big"));
    expect(result.current.complete).toBe(true);
    expect(result.current.files.map((f) => f.name)).toEqual(big.map((f) => f.name));
    expect(pagesOf("/big")).toEqual([
      { path: "/big", listing: "", offset: 0, count: PAGE_ROWS },
      { path: "/big", listing: "/big#1", offset: PAGE_ROWS, count: PAGE_ROWS },
      { path: "/big", listing: "/big#1", offset: 2 * PAGE_ROWS, count: PAGE_ROWS },
      { path: "/big", listing: "/big#1", offset: 3 * PAGE_ROWS, count: PAGE_ROWS },
    ]);

    // Left while its pages come: no more pages are asked for but one of
    // nothing at its end, which lets the reading go; its rows never show.
    listings.answers.set("/huge", [...big, ...big.map((r) => row(`g${r.name}`))]);
    listings.heads.set("/huge", big.slice(0, HEAD_ROWS));
    listings.holdingPages.add("/huge");
    let left: Promise<unknown> | undefined;
    act(() => {
      left = result.current.navigate("/huge");
    });
    await waitFor(() => expect(pagesOf("/huge")).toHaveLength(4));
    listings.answers.set("/small", [row("s")]);
    await act(async () => result.current.navigate("/small"));
    await act(async () => {
      listings.release("/huge");
      expect(await left).toBeUndefined();
    });
    expect(pagesOf("/huge").slice(4)).toEqual([{ path: "/huge", listing: "/huge#1", offset: 2 * big.length, count: 0 }]);
    expect(result.current.path).toBe("/small");
    expect(result.current.files.map((f) => f.name)).toEqual(["s"]);

    // A reading the back end no longer keeps is listed again whole.
    listings.forgotten.add("/big");
    await act(async () => result.current.navigate("/big"));
    expect(shell.calls.at(-1)).toEqual({ cmd: "fs_list", args: { path: "/big" } });
    expect(result.current.files.map((f) => f.name)).toEqual(big.map((f) => f.name));
    expect(toast.error).not.toHaveBeenCalled();
  });

  it("reports a failed listing and keeps what it showed", async () => {
    const { result } = await started();
    listings.answers.set("/locked", "Access denied: /locked");
    await act(async () => expect(await result.current.navigate("/locked")).toBeUndefined());
    expect(result.current.path).toBe(HOME);
    expect(toast.error).toHaveBeenCalledWith("Failed to open folder", { description: "Access denied: /locked" });
  });

  it("browses an archive and goes up out of it step by step", async () => {
    const { result } = await started();
    listings.answers.set("/home/ann/a.zip!/", [row("docs", { isDirectory: true, entryPath: "docs" })]);
    listings.answers.set("/home/ann/a.zip!/docs", [row("img", { isDirectory: true, entryPath: "docs/img" })]);
    listings.answers.set("/home/ann/a.zip!/docs/img", [row("p.png", { entryPath: "docs/img/p.png" })]);
    await act(async () => result.current.openArchive("/home/ann/a.zip", "docs/img"));
    expect(result.current.path).toBe("/home/ann/a.zip!/docs/img");
    expect(result.current.archiveInnerPath).toBe("docs/img");
    const steps: string[] = [];
    for (let i = 0; i < 3; i++) {
      const before = shell.calls.length;
      act(() => result.current.navigateUp());
      await waitFor(() => expect(shell.calls.length).toBeGreaterThan(before));
      await waitFor(() => expect(result.current.path).not.toBe(steps.at(-1) ?? "/home/ann/a.zip!/docs/img"));
      steps.push(result.current.path);
    }
    expect(steps).toEqual(["/home/ann/a.zip!/docs", "/home/ann/a.zip!/", HOME]);
    expect(result.current.isArchiveView).toBe(false);
    expect(result.current.archivePath).toBeNull();
  });

  it("goes up from / to / again", async () => {
    listings.answers.set("/", [row("etc", { isDirectory: true })]);
    const { result } = await started();
    await act(async () => result.current.navigate("/"));
    act(() => result.current.navigateUp());
    await waitFor(() => expect(paths().filter((p) => p === "/")).toHaveLength(2));
    expect(result.current.path).toBe("/");
  });
});

describe("cloud-storage fallback", () => {
  async function refusedCloudFolder(setup: (model: LocalPanelModel) => void = () => undefined) {
    const hook = await started();
    listings.answers.set("/home/ann/OneDrive", CLOUD_ERROR);
    setup(hook.result.current);
    let answer: FileItem[] | undefined = [];
    await act(async () => {
      answer = await hook.result.current.navigate("/home/ann/OneDrive");
    });
    expect(answer).toBeUndefined();
    return hook;
  }

  it("opens the stored folder when it lists", async () => {
    localStorage.setItem(CLOUD_FALLBACK_KEY, "/home/ann/Synced");
    listings.answers.set("/home/ann/Synced", [row("s.txt")]);
    const { result } = await refusedCloudFolder();
    expect(result.current.path).toBe("/home/ann/Synced");
    expect(toast.info).toHaveBeenCalledWith("OneDrive was opened via the stored path.");
    expect(shell.pickers).toHaveLength(0);
  });

  it("forgets a stored folder that fails, asks the picker, and stores and opens the choice", async () => {
    localStorage.setItem(CLOUD_FALLBACK_KEY, "/gone");
    listings.answers.set("/home/ann/Picked", [row("p.txt")]);
    shell.pick = () => "/home/ann/Picked";
    const { result } = await refusedCloudFolder();
    await waitFor(() => expect(result.current.path).toBe("/home/ann/Picked"));
    expect(toast.error).toHaveBeenCalledWith("Failed to open folder", { description: "Directory not found: /gone" });
    expect(shell.pickers).toEqual([
      { title: "Select OneDrive folder", directory: true, multiple: false, defaultPath: HOME },
    ]);
    expect(localStorage.getItem(CLOUD_FALLBACK_KEY)).toBe("/home/ann/Picked");
    expect(toast.info).toHaveBeenCalledWith("OneDrive was opened via the system folder picker.");
  });

  it("shows the first failure when the picker is dismissed and nothing stored was tried", async () => {
    const { result } = await refusedCloudFolder();
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("Failed to open folder", { description: CLOUD_ERROR }));
    expect(shell.pickers).toHaveLength(1);
    expect(result.current.path).toBe(HOME);
  });

  it("reports a picker that fails", async () => {
    shell.pick = () => {
      throw "no portal";
    };
    await refusedCloudFolder();
    await waitFor(() =>
      expect(toast.error).toHaveBeenCalledWith("Failed to select OneDrive folder", { description: "no portal" }),
    );
  });

  it("stops when the user navigates while the picker is open", async () => {
    listings.answers.set("/elsewhere", [row("e")]);
    listings.answers.set("/home/ann/Picked", [row("p.txt")]);
    let answerPicker: (path: string) => void = () => undefined;
    shell.pick = () => new Promise((resolve) => (answerPicker = resolve));
    const { result } = await started();
    listings.answers.set("/home/ann/OneDrive", CLOUD_ERROR);
    let failed: Promise<unknown> | undefined;
    act(() => {
      failed = result.current.navigate("/home/ann/OneDrive");
    });
    await waitFor(() => expect(shell.pickers).toHaveLength(1));
    await act(async () => result.current.navigate("/elsewhere"));
    await act(async () => {
      answerPicker("/home/ann/Picked");
      await failed;
    });
    expect(result.current.path).toBe("/elsewhere");
    expect(localStorage.getItem(CLOUD_FALLBACK_KEY)).toBeNull();
  });

  it.each([
    ["a bare Operation not permitted", "Read dir failed for /srv/x: Operation not permitted (os error 1)"],
    ["an access refusal elsewhere", "Access denied: /srv/x"],
    ["a missing cloud folder", "Directory not found: /Users/ann/Library/CloudStorage/OneDrive"],
  ])("never starts for %s", async (_what, error) => {
    const { result } = await started();
    listings.answers.set("/srv/x", error);
    await act(async () => result.current.navigate("/srv/x"));
    expect(shell.pickers).toHaveLength(0);
    expect(toast.error).toHaveBeenCalledWith("Failed to open folder", { description: error });
  });

  it("never starts for an archive", async () => {
    const { result } = await started();
    listings.answers.set("/home/ann/a.zip!/", `Open archive /home/ann/a.zip: ${CLOUD_ERROR}`);
    await act(async () => result.current.openArchive("/home/ann/a.zip"));
    expect(shell.pickers).toHaveLength(0);
    expect(toast.error).toHaveBeenCalledTimes(1);
  });

  it.each([
    [CLOUD_ERROR, true],
    ["/Users/ann/Library/CloudStorage/OneDrive: Operation not permitted", true],
    ["Access denied: /srv/data", false],
    ["Operation not permitted (os error 1)", false],
    ["Directory not found: /x/CloudStorage/y", false],
  ])("%j is a cloud-storage refusal: %s", (text, cloud) => {
    expect(isCloudAccessError(text)).toBe(cloud);
  });
});

describe("reuseRows", () => {
  it("keeps the previous listing when nothing changed and single rows that did not", () => {
    const previous = [row("a", { revision: "1" }), row("b", { revision: "1" })];
    expect(reuseRows(previous, previous.map((r) => ({ ...r })))).toBe(previous);
    const fresh = reuseRows(previous, [row("b", { revision: "1" }), row("a", { revision: "2" }), row("c")]);
    expect(fresh[0]).toBe(previous[1]);
    expect(fresh[1]).not.toBe(previous[0]);
    expect(fresh.map((r) => r.name)).toEqual(["b", "a", "c"]);
  });

  it("answers the same in short steps as at once", () => {
    const previous = Array.from({ length: 50 }, (_, i) => row(`r${i}`, { revision: "1" }));
    const fresh = [...previous.slice(0, 20), row("r20", { revision: "2" }), ...previous.slice(21)].map((r) => ({ ...r }));
    for (const given of [previous.map((r) => ({ ...r })), fresh, fresh.slice(3)]) {
      const job = reuseRowsInSteps(previous, given, 4);
      let pauses = 0;
      let step = job.next();
      for (; !step.done; step = job.next()) pauses++;
      const atOnce = reuseRows(previous, given);
      expect(step.value).toHaveLength(atOnce.length);
      expect(step.value.every((r, i) => r === atOnce[i])).toBe(true);
      expect(pauses).toBeGreaterThan(given.length / 4 - 1);
    }
  });
});
