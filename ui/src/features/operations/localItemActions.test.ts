import { describe, expect, it } from "vitest";

import { clipboardElementsFor } from "./localItemActions";

describe("copying files to the file clipboard", () => {
  const file = (name: string, isDirectory = false, entryPath?: string) => ({
    name,
    isDirectory,
    size: 0,
    modified: "",
    ...(entryPath !== undefined ? { entryPath } : {}),
  });

  it("writes folder entries in selection order, and archive entries with the shown archive folder", () => {
    const folder = { path: "/home/u", files: [file("a.txt"), file("pics", true)], isArchiveView: false, archivePath: null, archiveInnerPath: null };
    expect(clipboardElementsFor(folder, ["pics", "a.txt", "gone"])).toEqual([
      { path: "/home/u/pics", isDirectory: true },
      { path: "/home/u/a.txt", isDirectory: false },
      { path: "/home/u/gone", isDirectory: false },
    ]);
    const archive = {
      path: "/home/u/x.zip!/docs",
      files: [file("r.md", false, "docs/r.md")],
      isArchiveView: true,
      archivePath: "/home/u/x.zip",
      archiveInnerPath: "docs",
    };
    expect(clipboardElementsFor(archive, ["r.md"])).toEqual([
      { archivePath: "/home/u/x.zip", entryPath: "docs/r.md", name: "r.md", isDirectory: false, stripPrefix: "docs" },
    ]);
  });
});
