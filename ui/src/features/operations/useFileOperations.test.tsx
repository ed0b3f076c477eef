import { act, cleanup, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { FileItem, Protocol } from "@/api";
import { I18nProvider } from "@/i18n";
import { FakeShell } from "@/test/fakeShell";

import type { OperationPanel } from "./model";
import { useDeleteProgress } from "./useDeleteProgress";
import { type OperationConnections, useFileOperations } from "./useFileOperations";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), info: vi.fn(), success: vi.fn() } }));

const row = (name: string, extra: Partial<FileItem> = {}): FileItem => ({
  name,
  size: 1,
  modified: "2024-01-01 10:00",
  isDirectory: false,
  ...extra,
});

const wrapper = ({ children }: { children: ReactNode }) => <I18nProvider>{children}</I18nProvider>;

interface Setup {
  left: OperationPanel;
  right: OperationPanel;
  host: { id: string; protocol: Protocol } | null;
  connections: OperationConnections;
}

/** The file operations and the delete progress together, on panels the test changes between renders. */
function mount(setup: Setup) {
  return renderHook(
    () => {
      const deleteProgress = useDeleteProgress();
      const operations = useFileOperations({
        connections: setup.connections,
        activeHost: setup.host,
        activePanel: "left",
        leftPanel: setup.left,
        rightPanel: setup.right,
        deleteProgress,
        remoteNotConnectedMessage: "Remote panel is not connected.",
      });
      return { operations, progress: deleteProgress.status };
    },
    { wrapper },
  );
}

function panel(files: FileItem[], over: Partial<OperationPanel> = {}): OperationPanel {
  return {
    mode: "local",
    listingHostId: null,
    path: "/home/ann",
    isArchiveView: false,
    files,
    selection: { selected: new Set(), clear: vi.fn() },
    refresh: vi.fn(),
    ...over,
  };
}

function fakeConnections(over: Partial<OperationConnections> = {}): OperationConnections {
  return {
    getStatus: () => "connected",
    listRemote: vi.fn(async () => []),
    mkdirRemote: vi.fn(async () => undefined),
    renameRemote: vi.fn(async () => undefined),
    deleteRemote: vi.fn(async () => undefined),
    ...over,
  };
}

let shell: FakeShell;
beforeEach(() => {
  vi.mocked(toast.error).mockClear();
});
afterEach(() => cleanup());

describe("local rename, new folder and delete", () => {
  it("renaming to the same name closes the prompt and calls nothing; a taken name keeps it open", async () => {
    shell = new FakeShell((call) => {
      if (call.cmd === "fs_rename") throw "Target exists: /home/ann/b.txt";
      return null;
    }).install();
    const setup: Setup = { left: panel([row("a.txt"), row("b.txt")]), right: panel([]), host: null, connections: fakeConnections() };
    const hook = mount(setup);
    act(() => hook.result.current.operations.rename("left", ["a.txt"]));
    expect(hook.result.current.operations.pendingAction).toMatchObject({ type: "rename", oldName: "a.txt" });
    await act(() => hook.result.current.operations.confirmRename("  a.txt "));
    expect(shell.calls).toEqual([]);
    expect(hook.result.current.operations.pendingAction).toBeNull();
    expect(setup.left.refresh).toHaveBeenCalled();

    act(() => hook.result.current.operations.rename("left", ["a.txt"]));
    await act(() => hook.result.current.operations.confirmRename("a/b"));
    expect(toast.error).toHaveBeenLastCalledWith("Error: Name must be a single file or folder name.");
    await act(() => hook.result.current.operations.confirmRename("b.txt"));
    expect(shell.calls).toEqual([{ cmd: "fs_rename", args: { from: "/home/ann/a.txt", to: "/home/ann/b.txt" } }]);
    expect(toast.error).toHaveBeenLastCalledWith("Target exists: /home/ann/b.txt");
    expect(hook.result.current.operations.pendingAction).toMatchObject({ type: "rename" });
  });

  it("a new folder asked for in one folder is refused after the panel moved", async () => {
    shell = new FakeShell().install();
    const setup: Setup = { left: panel([]), right: panel([]), host: null, connections: fakeConnections() };
    const hook = mount(setup);
    act(() => hook.result.current.operations.createFolder());
    setup.left = { ...setup.left, path: "/tmp" };
    hook.rerender();
    await act(() => hook.result.current.operations.confirmCreateFolder("new"));
    expect(shell.calls).toEqual([]);
    expect(toast.error).toHaveBeenLastCalledWith("Error: The panel location changed. Select the files again.");
  });

  it("a delete keeps the item that changed since it was listed, and a retry deletes exactly it", async () => {
    const seen = [row("a.txt", { revision: "1" }), row("b.txt", { revision: "2" }), row("c.txt")];
    let onDisk = [row("a.txt", { revision: "1" }), row("b.txt", { revision: "2b", size: 9 }), row("c.txt")];
    shell = new FakeShell((call) => (call.cmd === "fs_list" ? onDisk : null)).install();
    const setup: Setup = { left: panel(seen), right: panel([]), host: null, connections: fakeConnections() };
    const hook = mount(setup);
    act(() => hook.result.current.operations.remove("left", ["c.txt", "a.txt", "b.txt"]));
    expect(hook.result.current.operations.pendingAction).toMatchObject({ type: "delete", count: 3 });
    await act(() => hook.result.current.operations.confirmDelete());

    const deletes = shell.calls.filter((c) => c.cmd !== "fs_list");
    expect(deletes).toEqual([
      { cmd: "fs_trash_entry", args: { path: "/home/ann/a.txt", revision: "1" } },
      { cmd: "fs_delete", args: { path: "/home/ann/c.txt" } },
    ]);
    const pending = hook.result.current.operations.pendingAction;
    expect(pending?.type === "delete" && pending.targets.map((t) => t.name)).toEqual(["b.txt"]);
    expect(hook.result.current.progress).toMatchObject({
      status: "error",
      error: "/home/ann/b.txt \u2014 Error: The selected item changed. Select it again.",
    });

    // The user looks again: the file is what it is now, and the retry deletes it.
    onDisk = [row("b.txt", { revision: "2" })];
    shell.calls.length = 0;
    await act(() => hook.result.current.operations.confirmDelete());
    expect(shell.calls.filter((c) => c.cmd !== "fs_list")).toEqual([
      { cmd: "fs_trash_entry", args: { path: "/home/ann/b.txt", revision: "2" } },
    ]);
    expect(hook.result.current.operations.pendingAction).toBeNull();
    expect(hook.result.current.progress).toMatchObject({ status: "done", completedItems: 1 });
  });

  it.each([[""], ["."], [".."], ["a/b"]])("a delete of %j is refused as an invalid name", (name) => {
    shell = new FakeShell().install();
    const hook = mount({ left: panel([row("a.txt")]), right: panel([]), host: null, connections: fakeConnections() });
    act(() => hook.result.current.operations.remove("left", ["a.txt", name]));
    expect(toast.error).toHaveBeenLastCalledWith("Invalid file name.");
    expect(hook.result.current.operations.pendingAction).toBeNull();
  });
});

describe("server panels", () => {
  const host = { id: "h1", protocol: "sftp" as Protocol };
  const server = (files: FileItem[]) => panel(files, { mode: "remote", listingHostId: "h1", path: "/www" });

  it("a folder is deleted with its contents and its progress follows the back end's events of this delete only", async () => {
    shell = new FakeShell().install();
    const listed = [row("site", { isDirectory: true, size: 0 }), row("link", { isDirectory: true, isSymlink: true, symlinkTarget: "/x" })];
    let finishDelete = () => undefined as void;
    const connections = fakeConnections({
      listRemote: vi.fn(async () => listed.map((f) => ({ ...f }))),
      deleteRemote: vi.fn(
        (_id: string, path: string) =>
          new Promise<void>((resolve) => {
            finishDelete = resolve;
            void path;
          }),
      ),
    });
    const hook = mount({ left: server(listed), right: panel([]), host, connections });
    act(() => hook.result.current.operations.remove("left", ["site", "link"]));
    const confirmed = hook.result.current.operations.confirmDelete();
    await vi.waitFor(() => expect(connections.deleteRemote).toHaveBeenCalledTimes(1));
    const [, path, isDir, protocol, deleteId, emptyOnly] = vi.mocked(connections.deleteRemote).mock.calls[0] ?? [];
    expect([path, isDir, protocol, emptyOnly]).toEqual(["/www/site", true, "sftp", false]);

    act(() => shell.emit("delete-progress", { deleteId: "another", path: "/www/elsewhere/x", itemName: "x" }));
    act(() => shell.emit("delete-progress", { deleteId, path: "/www/site/index.html", itemName: "" }));
    expect(hook.result.current.progress).toMatchObject({
      status: "deleting",
      mode: "remote",
      currentPath: "/www/site/index.html",
      currentName: "index.html",
      completedItems: 0,
      totalItems: 2,
    });
    act(() => finishDelete());
    await vi.waitFor(() => expect(connections.deleteRemote).toHaveBeenCalledTimes(2));
    // A link to a folder goes as a link.
    expect(vi.mocked(connections.deleteRemote).mock.calls[1]?.slice(1, 3)).toEqual(["/www/link", false]);
    act(() => finishDelete());
    await act(() => confirmed);
    expect(hook.result.current.progress).toMatchObject({ status: "done", completedItems: 2 });
    expect(connections.listRemote).toHaveBeenCalledWith("h1", "/www", "sftp", true);
  });

  it("a Bunny Storage panel offers no rename; a panel still loading offers nothing", () => {
    shell = new FakeShell().install();
    const bunny = mount({ left: server([row("a.txt")]), right: panel([]), host: { id: "h1", protocol: "bunnyStorage" }, connections: fakeConnections() });
    act(() => bunny.result.current.operations.rename("left", ["a.txt"]));
    expect(bunny.result.current.operations.pendingAction).toBeNull();
    const loading = mount({ left: { ...server([row("a.txt")]), listingHostId: null }, right: panel([]), host, connections: fakeConnections() });
    act(() => loading.result.current.operations.createFolder());
    act(() => loading.result.current.operations.remove("left", ["a.txt"]));
    expect(loading.result.current.operations.pendingAction).toBeNull();
  });
});
