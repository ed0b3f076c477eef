import { describe, expect, it } from "vitest";

import { clipboardHasFiles, parseFileClipboard, pasteSteps, readFileClipboardForPaste } from "./fileClipboard";

describe("the stored file clipboard", () => {
  it.each<[string, string | null, unknown[]]>([
    ["nothing stored", null, []],
    ["text that is not JSON", "[{broken", []],
    ["JSON that is not an array", '{"path":"/a"}', []],
    ["null", "null", []],
    ["an empty array", "[]", []],
    [
      "the three forms, in order",
      JSON.stringify([
        { path: "/home/a.txt", isDirectory: false },
        "/home/old-form",
        { archivePath: "/home/x.zip", entryPath: "docs/b.md", name: "b.md", isDirectory: false, stripPrefix: "docs" },
      ]),
      [
        { path: "/home/a.txt", isDirectory: false },
        "/home/old-form",
        { archivePath: "/home/x.zip", entryPath: "docs/b.md", name: "b.md", isDirectory: false, stripPrefix: "docs" },
      ],
    ],
    [
      "missing flags and prefixes take their defaults",
      JSON.stringify([{ path: "/d", isDirectory: "yes" }, { archivePath: "/x.zip", entryPath: "a" }]),
      [
        { path: "/d", isDirectory: false },
        { archivePath: "/x.zip", entryPath: "a", name: "", isDirectory: false, stripPrefix: "" },
      ],
    ],
    ["elements of unknown shapes are left out", JSON.stringify([42, null, [], { name: "x" }, { path: 7 }, "/kept"]), ["/kept"]],
  ])("%s", (_what, text, elements) => {
    expect(parseFileClipboard(text)).toEqual(elements);
  });

  it("has files only when a known element is stored", () => {
    const storage = (value: string | null) => ({ getItem: () => value });
    expect(clipboardHasFiles(storage('["/a"]'))).toBe(true);
    expect(clipboardHasFiles(storage("[1, 2]"))).toBe(false);
    expect(clipboardHasFiles(storage("not json"))).toBe(false);
    expect(
      clipboardHasFiles({
        getItem: () => {
          throw new Error("storage refused");
        },
      }),
    ).toBe(false);
  });
});

describe("pasting the file clipboard", () => {
  it("copies files first, skips pathless elements, then extracts one group per archive and folder", () => {
    const zipEntry = (archivePath: string, entryPath: string, stripPrefix: string) => ({
      archivePath,
      entryPath,
      name: entryPath,
      isDirectory: false,
      stripPrefix,
    });
    const steps = pasteSteps(
      [
        zipEntry("/x.zip", "docs/a.md", "docs"),
        { path: "/home/u/pics/", isDirectory: true },
        "/home/u/old.txt",
        "///",
        zipEntry("/y.zip", "b", ""),
        zipEntry("/x.zip", "docs/c.md", "docs"),
        zipEntry("/x.zip", "e.md", ""),
      ],
      "/dest",
    );
    expect(steps).toEqual([
      { kind: "copy", from: "/home/u/pics/", to: "/dest/pics", isDirectory: true },
      { kind: "copy", from: "/home/u/old.txt", to: "/dest/old.txt", isDirectory: null },
      { kind: "extract", archivePath: "/x.zip", files: ["docs/a.md", "docs/c.md"], stripPrefix: "docs" },
      { kind: "extract", archivePath: "/y.zip", files: ["b"], stripPrefix: "" },
      { kind: "extract", archivePath: "/x.zip", files: ["e.md"], stripPrefix: "" },
    ]);
  });

  it("reports a stored text that is not JSON, and reads nothing stored as empty", () => {
    expect(() => readFileClipboardForPaste({ getItem: () => "[{broken" })).toThrow(SyntaxError);
    expect(readFileClipboardForPaste({ getItem: () => null })).toEqual([]);
  });
});
