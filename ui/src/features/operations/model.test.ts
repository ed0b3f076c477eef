import { describe, expect, it } from "vitest";

import type { FileItem } from "@/api";

import {
  archiveFileName,
  batchRenamePlan,
  currentModeText,
  deleteBarWidth,
  deletePercent,
  defaultArchiveName,
  defaultDateText,
  formatPermissions,
  formatPropertySize,
  isInsideFolder,
  lastName,
  namesWithExtension,
  type OperationPanel,
  propertyType,
  rowChanged,
  splitChunkBytes,
  stillAt,
  takeSnapshot,
  targetFolder,
} from "./model";

const MIB = 1024 * 1024;
const row = (over: Partial<FileItem> = {}): FileItem => ({
  name: "a.txt",
  size: 10,
  modified: "2024-01-01 10:00",
  isDirectory: false,
  revision: "r1",
  ...over,
});

describe("what the prompts read", () => {
  it.each([
    ["a private file offers its own bits", ["100600"], "600"],
    ["a folder's type bits are left out", ["40755"], "755"],
    ["special bits are kept", ["104755"], "4755"],
    ["at least three digits", ["100007"], "007"],
    ["several items with one mode", ["100640", "100640"], "640"],
    ["several items with different modes offer nothing", ["100600", "100644"], ""],
    ["an item without a mode offers nothing", ["100600", undefined], ""],
    ["FTP's words are no mode", ["dir"], ""],
    ["a symbolic mode is no mode", ["rwxr-xr-x"], ""],
    ["no items offer nothing", [], ""],
  ])("the permissions offer: %s", (_name, modes, offered) => {
    expect(currentModeText(modes.map((permissions) => (permissions === undefined ? {} : { permissions })))).toBe(offered);
  });

  it.each([
    ["10", 10 * MIB],
    ["25 MB", 25 * MIB],
    ["abc", 10 * MIB],
    ["0", 10 * MIB],
    ["-5", 1 * MIB],
    ["+3", 3 * MIB],
    ["", 10 * MIB],
  ])("split part size %j", (text, bytes) => {
    expect(splitChunkBytes(text)).toBe(bytes);
  });

  it.each<[string, string[]]>([
    ["TXT", ["notes.txt", "README.TXT"]],
    [".md", ["c.md"]],
    ["gz", ["b.tar.gz"]],
  ])("select by extension %j", (text, names) => {
    const files = [{ name: ".." }, { name: "notes.txt" }, { name: "README.TXT" }, { name: "c.md" }, { name: "b.tar.gz" }, { name: "txt" }];
    expect([...namesWithExtension(files, text)]).toEqual(names);
  });

  it("batch rename numbers the names in natural order and keeps their extensions", () => {
    expect(batchRenamePlan("file-", ["b10.txt", "b2.txt", "b1.txt", ".env", "README"], [])).toEqual({
      from: [".env", "b1.txt", "b2.txt", "b10.txt", "README"],
      to: ["file-1.env", "file-2.txt", "file-3.txt", "file-4.txt", "file-5"],
    });
  });

  it.each<[string, string, string[], string[], string | null]>([
    ["a name taken by a file that stays is refused", "x", ["a.txt", "b.txt"], ["a.txt", "b.txt", "x2.txt"], "Rename target already exists: x2.txt"],
    ["a name of another renamed file is allowed", "b", ["b1.txt", "b2.txt"], ["b1.txt", "b2.txt"], null],
    ["a prefix with a slash is refused", "a/b", ["a.txt"], [], "Name must be a single file or folder name."],
  ])("%s", (_name, prefix, names, listed, refusal) => {
    const run = () => batchRenamePlan(prefix, names, listed);
    if (refusal === null) expect(run).not.toThrow();
    else expect(run).toThrow(refusal);
  });

  it.each<[string[], string]>([
    [["photos"], "photos.zip"],
    [["old.tar.gz"], "old.zip"],
    [["old.TGZ"], "old.zip"],
    [[".zip"], "archive.zip"],
    [["a", "b"], "archive.zip"],
  ])("archive offered for %j: %s", (sources, name) => {
    expect(defaultArchiveName(sources)).toBe(name);
  });

  it.each([
    ["backup", "backup.zip"],
    ["Backup.ZIP", "Backup.ZIP"],
    [" x.tar ", "x.tar.zip"],
  ])("archive name %j is written %j", (typed, name) => {
    expect(archiveFileName(typed)).toBe(name);
  });

  it("the date offered is the item's own, else a fixed one", () => {
    expect(defaultDateText("2024-03-01 09:30")).toBe("2024-03-01 09:30");
    expect(defaultDateText("")).toBe("2026-05-31 12:00");
    expect(defaultDateText(undefined)).toBe("2026-05-31 12:00");
  });

  it.each<[string, string | null]>([
    ["/srv/out", "/srv/out"],
    ["  /srv/out  ", "/srv/out"],
    ["out", null],
    ["~/out", null],
    ["~", null],
    ["./out", null],
  ])("target folder %j", (text, folder) => {
    if (folder === null) expect(() => targetFolder(text, "absolute only")).toThrow("absolute only");
    else expect(targetFolder(text, "absolute only")).toBe(folder);
  });

  it.each<[string, string, boolean]>([
    ["/a", "/a", true],
    ["/a/b", "/a", true],
    ["/a/", "/a", true],
    ["//a//b", "/a", true],
    ["/ab", "/a", false],
    ["/", "/a", false],
    ["/x", "/", true],
  ])("%j lies in %j: %s", (target, folder, inside) => {
    expect(isInsideFolder(target, folder)).toBe(inside);
  });
});

describe("properties", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [5 * MIB, "5.0 MB"],
    [3 * 1024 * MIB, "3.00 GB"],
  ])("size %d reads %j", (bytes, text) => {
    expect(formatPropertySize(bytes)).toBe(text);
  });

  it.each<[string, boolean, string]>([
    ["photo.jpeg", false, "JPEG file"],
    ["Makefile", false, "File"],
    ["trailing.", false, "File"],
    ["docs", true, "Folder"],
  ])("%s is a %s", (name, isDirectory, type) => {
    expect(propertyType({ name, isDirectory }, { folder: "Folder", file: "File" })).toBe(type);
  });

  it.each<[string, string]>([
    ["100644", "644 (rw-r--r--)"], // a server's whole mode: the file-type bits are not permissions
    ["40755", "755 (rwxr-xr-x)"],
    ["120777", "777 (rwxrwxrwx)"],
    ["644", "644 (rw-r--r--)"],
    ["0600", "600 (rw-------)"],
    ["0", "000 (---------)"],
    ["104755", "4755 (rwsr-xr-x)"],
    ["102750", "2750 (rwxr-s---)"],
    ["41777", "1777 (rwxrwxrwt)"],
    ["1644", "1644 (rw-r--r-T)"],
    ["6644", "6644 (rwSr-Sr--)"],
    ["dir", "dir"],
    ["unknown", "unknown"],
    ["rw-r--r--", "rw-r--r--"],
    ["", ""],
  ])("permissions %j read %j", (text, shown) => {
    expect(formatPermissions(text)).toBe(shown);
  });
});

describe("re-checks", () => {
  it.each<[string, FileItem | undefined, boolean]>([
    ["the same row", row(), false],
    ["gone", undefined, true],
    ["another change token", row({ revision: "r2" }), true],
    ["another size", row({ size: 11 }), true],
    ["another time", row({ modified: "2024-01-01 10:01" }), true],
    ["now a folder", row({ isDirectory: true }), true],
    ["now a link", row({ isSymlink: true }), true],
  ])("a row that is %s", (_name, fresh, changed) => {
    expect(rowChanged(row(), fresh)).toBe(changed);
  });

  it("a link whose target moved has changed", () => {
    const link = row({ isSymlink: true, symlinkTarget: "/x" });
    expect(rowChanged(link, { ...link })).toBe(false);
    expect(rowChanged(link, { ...link, symlinkTarget: "/y" })).toBe(true);
  });

  const panel = (over: Partial<OperationPanel> = {}): OperationPanel => ({
    mode: "local",
    listingHostId: null,
    path: "/home",
    isArchiveView: false,
    files: [],
    selection: { selected: new Set(), clear: () => undefined },
    refresh: () => undefined,
    ...over,
  });
  const host = { id: "h1", protocol: "sftp" as const, connected: true };

  it("a snapshot is taken only where a change can be made", () => {
    expect(takeSnapshot("left", panel(), null)).toEqual({ panel: "left", mode: "local", path: "/home" });
    expect(takeSnapshot("left", panel({ isArchiveView: true }), null)).toBeNull();
    expect(takeSnapshot("left", panel({ path: "" }), null)).toBeNull();
    const server = panel({ mode: "remote", listingHostId: "h1", path: "/www" });
    expect(takeSnapshot("right", server, host)).toEqual({ panel: "right", mode: "remote", path: "/www", remoteHostingId: "h1" });
    expect(takeSnapshot("right", { ...server, listingHostId: null }, host)).toBeNull();
    expect(takeSnapshot("right", server, { ...host, connected: false })).toBeNull();
  });

  it.each<[string, Partial<OperationPanel>, typeof host | null, boolean]>([
    ["the same server folder", {}, host, true],
    ["another folder", { path: "/www/sub" }, host, false],
    ["another hosting's listing", { listingHostId: "h2" }, { ...host, id: "h2" }, false],
    ["a disconnected hosting", {}, { ...host, connected: false }, false],
    ["a local panel now", { mode: "local", listingHostId: null }, host, false],
  ])("a server snapshot is still at %s: %s", (_name, over, now, still) => {
    const snapshot = { panel: "right" as const, mode: "remote" as const, path: "/www", remoteHostingId: "h1" };
    expect(stillAt(snapshot, panel({ mode: "remote", listingHostId: "h1", path: "/www", ...over }), now)).toBe(still);
  });
});

describe("delete progress", () => {
  it.each<[string, "pending" | "deleting" | "done" | "error", number, number, number, number]>([
    ["a starting delete shows some bar", "pending", 0, 3, 0, 6],
    ["one of three", "deleting", 1, 3, 33, 33],
    ["done without a total", "done", 0, 0, 100, 100],
    ["an error shows a sliver", "error", 0, 3, 0, 2],
    ["more than the total is 100", "deleting", 5, 3, 100, 100],
  ])("%s", (_name, status, completedItems, totalItems, percent, width) => {
    expect(deletePercent({ status, completedItems, totalItems })).toBe(percent);
    expect(deleteBarWidth({ status, completedItems, totalItems })).toBe(width);
  });

  it.each([
    ["/a/b/c", "c"],
    ["/a/b/", "b"],
    ["/", "/"],
    ["", "/"],
  ])("the last name of %j is %j", (path, name) => {
    expect(lastName(path)).toBe(name);
  });
});
