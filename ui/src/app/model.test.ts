import { describe, expect, it } from "vitest";

import type { FileItem } from "@/api";

import { archiveSources, baseName, invertedNames, itemPath, type PanelView } from "@/features/panels";

import { deriveWindowValues, type WindowValues } from "./model";

const file = (name: string, extra: Partial<FileItem> = {}): FileItem => ({
  name,
  size: 1,
  modified: "2024-01-01 10:00",
  isDirectory: false,
  ...extra,
});
const folder = (name: string): FileItem => ({ name, size: 0, modified: "", isDirectory: true });

const listing = [folder(".."), folder("docs"), file("a.txt"), file("b.tar.gz"), file("c.md", { entryPath: "c.md" })];

function local(path: string, selected: string[] = [], over: Partial<PanelView> = {}): PanelView {
  return {
    mode: "local",
    location: "local",
    path,
    isArchiveView: false,
    archivePath: null,
    files: listing,
    capabilities: { ready: true, write: true, rename: true, move: true },
    selected: new Set(selected),
    ...over,
  };
}

function archive(selected: string[] = []): PanelView {
  return local("/home/ann/x.zip!/", selected, {
    location: "archive",
    isArchiveView: true,
    archivePath: "/home/ann/x.zip",
    capabilities: { ready: true, write: false, rename: false, move: false },
  });
}

function remote(selected: string[] = [], { ready = true, bunny = false } = {}): PanelView {
  return local("/www", selected, {
    mode: "remote",
    location: "remote",
    capabilities: { ready, write: ready, rename: !bunny, move: !bunny },
  });
}

type Case = [string, PanelView, PanelView, boolean, Partial<WindowValues>];

describe("enabled flags and labels", () => {
  it.each<Case>([
    [
      "two local panels on the same folder cannot transfer",
      local("/home/ann", ["a.txt"]),
      local("/home/ann"),
      false,
      { canTransfer: false, canMove: false, canDelete: true, canRename: true, transferLabelKey: "copyAcross", transferKind: "copy" },
    ],
    [
      "two local folders can",
      local("/home/ann", ["a.txt"]),
      local("/tmp"),
      false,
      { canTransfer: true, canMove: true, canView: true, canEdit: true, deleteLabelKey: "trash" },
    ],
    [
      "nothing selected, nothing to transfer or delete",
      local("/home/ann"),
      local("/tmp"),
      false,
      { canTransfer: false, canDelete: false, canNewFolder: true, hasSelection: false, canSearch: true },
    ],
    [
      "an archive extracts to a local folder; it is read-only",
      archive(["c.md"]),
      local("/tmp"),
      false,
      {
        canTransfer: true,
        canMove: false,
        offReasons: { copyAcross: undefined, moveAcross: "dialogs.archiveReadOnly", newFolder: "dialogs.archiveReadOnly", delete: "dialogs.archiveReadOnly" },
        transferLabelKey: "extractAcross",
        transferKind: "extract",
        canView: true,
        canEdit: false,
        canNewFolder: false,
        canDelete: false,
        canRename: false,
        canSearch: false,
        isArchive: true,
      },
    ],
    ["a file of an archive without an entry path cannot be viewed", archive(["a.txt"]), local("/tmp"), false, { canView: false }],
    [
      "an archive does not extract to a server, and nothing in it is deleted: the keys say why",
      archive(["c.md"]),
      remote(),
      true,
      {
        canTransfer: false,
        canDelete: false,
        offReasons: {
          copyAcross: "operation.extractLocal",
          moveAcross: "dialogs.archiveReadOnly",
          newFolder: "dialogs.archiveReadOnly",
          delete: "dialogs.archiveReadOnly",
        },
      },
    ],
    [
      "nothing chosen needs no reason; a server that is not ready is one",
      local("/home/ann", ["a.txt"]),
      remote([], { ready: false }),
      false,
      { offReasons: { copyAcross: "dialogs.remoteNotConnected", moveAcross: "dialogs.remoteNotConnected", newFolder: undefined, delete: undefined } },
    ],
    ["nothing goes into an archive", local("/home/ann", ["a.txt"]), archive(), false, { canTransfer: false }],
    [
      "a connected server downloads",
      remote(["a.txt"]),
      local("/home/ann"),
      true,
      {
        canTransfer: true,
        canMove: true,
        transferLabelKey: "download",
        transferKind: "download",
        deleteLabelKey: "deleteRemote",
        canNewFolder: true,
        canView: false,
        isConnected: true,
      },
    ],
    [
      "Bunny Storage copies but neither moves nor renames",
      remote(["a.txt"], { bunny: true }),
      local("/home/ann"),
      true,
      { canTransfer: true, canMove: false, canRename: false, renameSupported: false },
    ],
    [
      "a server that is not ready takes part in nothing",
      local("/home/ann", ["a.txt"]),
      remote([], { ready: false }),
      false,
      { canTransfer: false, transferLabelKey: "upload", transferKind: "upload" },
    ],
    ["nor creates folders", remote(["a.txt"], { ready: false }), local("/home/ann"), false, { canNewFolder: false, canDelete: false }],
    [
      "a selected archive file opens; a folder is not viewable",
      local("/home/ann", ["b.tar.gz"]),
      local("/tmp"),
      false,
      { canOpenArchive: true, canCreateArchive: true },
    ],
    ["two selected names open no archive", local("/home/ann", ["b.tar.gz", "a.txt"]), local("/tmp"), false, { canOpenArchive: false, canView: false, canRename: false }],
    ["a folder is not viewable", local("/home/ann", ["docs"]), local("/tmp"), false, { canView: false, activeItemIsFile: false, hasActiveItem: true }],
    ["an empty path searches nothing", local("", ["a.txt"]), local("/tmp"), false, { canSearch: false, canNewFolder: false, canTransfer: false }],
    ["no selection in a folder: off, with nothing to explain", local("/home/ann"), remote(), true, { canTransfer: false, offReasons: { copyAcross: undefined, delete: undefined } }],
  ])("%s", (_what, active, other, connected, expected) => {
    expect(deriveWindowValues(active, other, connected)).toMatchObject(expected);
  });

  it("counts only listed names, without .., in listing order", () => {
    const values = deriveWindowValues(local("/home/ann", ["gone", "c.md", "..", "docs"]), local("/tmp"), false);
    expect(values.activeSelectedNames).toEqual(["docs", "c.md"]);
    expect(values.activeItem?.name).toBe("docs");
  });
});

describe("paths and names", () => {
  it.each<[PanelView, FileItem, string]>([
    [local("/home/ann"), file("a.txt"), "/home/ann/a.txt"],
    [local("/"), file("etc"), "/etc"],
    [archive(), file("c.md", { entryPath: "docs/c.md" }), "/home/ann/x.zip!/docs/c.md"],
  ])("the path of an item", (side, item, path) => {
    expect(itemPath(side, item)).toBe(path);
  });

  it.each([
    ["report.final.pdf", "report.final"],
    [".bashrc", ".bashrc"],
    ["Makefile", "Makefile"],
    ["a.", "a"],
  ])("the base name of %s is %s", (name, base) => {
    expect(baseName(name)).toBe(base);
  });

  it("archive sources: the selection, else the names given", () => {
    expect(archiveSources(local("/h", ["a.txt", ".."]))).toEqual({ baseDir: "/h", sourcePaths: ["a.txt"] });
    expect(archiveSources(local("/h", ["a.txt"]), ["docs"])).toEqual({ baseDir: "/h", sourcePaths: ["docs"] });
    expect(archiveSources(local("/h", ["a.txt", "docs"]), ["docs"])).toEqual({ baseDir: "/h", sourcePaths: ["a.txt", "docs"] });
    expect(archiveSources(local("/h"), [".."])).toBeNull();
    expect(archiveSources(archive(["c.md"]))).toBeNull();
  });

  it("inverts the selection over the listed names", () => {
    expect([...invertedNames(listing, new Set(["docs", "gone"]))]).toEqual(["a.txt", "b.tar.gz", "c.md"]);
  });
});
