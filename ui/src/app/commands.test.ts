import { describe, expect, it } from "vitest";

import type { FileItem } from "@/api";
import type { PanelView } from "@/features/panels";

import type { ActionId } from "./actions";
import { type CommandInputs, functionKeysDisabled, menuGroups, toolbarDisabled } from "./commands";
import { deriveWindowValues } from "./model";
import { claimedKey, type KeyPress, placeOf, shortcutFor, type ShortcutCommand } from "./shortcuts";

const file = (name: string): FileItem => ({ name, size: 1, modified: "2024-01-01 10:00", isDirectory: false });
const folder = (name: string): FileItem => ({ name, size: 0, modified: "", isDirectory: true });
const listing = [folder(".."), folder("docs"), file("a.txt"), file("b.zip"), file("c.md")];

function side(path: string, selected: string[], over: Partial<PanelView> = {}): PanelView {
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
const remote = (selected: string[], bunny = false) =>
  side("/www", selected, { mode: "remote", location: "remote", capabilities: { ready: true, write: true, rename: !bunny, move: !bunny } });
const archive = (selected: string[]) =>
  side("/home/x.zip!/", selected, {
    location: "archive",
    isArchiveView: true,
    archivePath: "/home/x.zip",
    files: [file("inner.txt")].map((f) => ({ ...f, entryPath: f.name })),
    capabilities: { ready: true, write: false, rename: false, move: false },
  });

function inputs(active: PanelView, other: PanelView, over: Partial<CommandInputs> = {}): CommandInputs {
  return {
    values: deriveWindowValues(active, other, active.mode === "remote" || other.mode === "remote"),
    viewerOpen: false,
    clipboardHasFiles: false,
    activeListingCount: active.files.length,
    selectionHasFolder: active.files.some((f) => f.isDirectory && f.name !== ".." && active.selected.has(f.name)),
    registered: () => true,
    has: () => true,
    ...over,
  };
}

/** The ids of the menu entries that can be chosen now. */
function enabledEntries(input: CommandInputs): string[] {
  return menuGroups(input).flatMap((g) => g.items.filter((i) => !i.disabled).map((i) => i.id));
}

describe("what the menu, the toolbar and the function keys offer", () => {
  it.each<[string, CommandInputs, string[], string[]]>([
    [
      "one local file selected, the other panel elsewhere",
      inputs(side("/home", ["a.txt"]), side("/tmp", [])),
      ["copy", "move", "copyTo", "moveTo", "view", "edit", "rename", "delete", "calculateChecksum", "splitFile", "chmod", "createArchive"],
      ["disconnect", "pasteFiles", "batchRename", "combineFiles", "openArchive", "extractTo"],
    ],
    [
      "two files: batch rename and combine; a folder among them: no combine",
      inputs(side("/home", ["a.txt", "c.md"]), side("/tmp", [])),
      ["batchRename", "combineFiles", "delete"],
      ["rename", "view"],
    ],
    [
      "a folder and a file: no combine, no view",
      inputs(side("/home", ["docs", "a.txt"]), side("/tmp", [])),
      ["batchRename", "delete"],
      ["combineFiles", "view", "edit"],
    ],
    [
      "an archive file: open and extract",
      inputs(side("/home", ["b.zip"]), side("/tmp", [])),
      ["openArchive", "extractHere", "extractTo"],
      [],
    ],
    [
      "nothing selected: only what needs no item",
      inputs(side("/home", []), side("/tmp", [])),
      ["newConnection", "refresh", "newFolder", "newFile", "selectAll", "invertSelection", "selectByPattern", "search", "settings"],
      ["copy", "delete", "deselectAll", "properties", "copyPath", "copyTo", "view"],
    ],
    [
      "two local panels on one folder: no copy or move",
      inputs(side("/home", ["a.txt"]), side("/home", [])),
      ["delete", "copyTo"],
      ["copy", "move"],
    ],
    [
      "inside an archive: view and copy out, nothing changes it",
      inputs(archive(["inner.txt"]), side("/tmp", [])),
      ["view", "copy", "copyTo", "properties"],
      ["edit", "move", "moveTo", "rename", "delete", "newFolder", "newFile", "chmod", "search", "calculateChecksum"],
    ],
    [
      "inside an archive beside a server: nothing to extract there, nothing to delete",
      inputs(archive(["inner.txt"]), remote([])),
      ["view", "properties"],
      ["copy", "move", "delete", "newFolder", "rename"],
    ],
    [
      "a server side: delete and rename, no local tools",
      inputs(remote(["a.txt"]), side("/home", [])),
      ["copy", "move", "rename", "delete", "disconnect", "properties", "newFolder"],
      ["view", "edit", "copyTo", "chmod", "newFile", "search", "aiExplainFile"],
    ],
    [
      "a Bunny Storage side: no rename, no move",
      inputs(remote(["a.txt"], true), side("/home", [])),
      ["copy", "delete"],
      ["rename", "move"],
    ],
    [
      "the open viewer can be closed even without a viewable item",
      inputs(side("/home", []), side("/tmp", []), { viewerOpen: true }),
      ["view"],
      [],
    ],
    [
      "files on the clipboard can be pasted into a local folder",
      inputs(side("/home", []), side("/tmp", []), { clipboardHasFiles: true }),
      ["pasteFiles"],
      [],
    ],
    [
      "an action without a handler yet is offered disabled",
      inputs(side("/home", ["a.txt"]), side("/tmp", []), { registered: (id: ActionId) => id !== "copyAcross" }),
      ["move"],
      ["copy"],
    ],
  ])("%s", (_name, input, on, off) => {
    const enabled = new Set(enabledEntries(input));
    for (const id of on) expect(enabled.has(id), `${id} enabled`).toBe(true);
    for (const id of off) expect(enabled.has(id), `${id} disabled`).toBe(false);
  });

  it("the function keys, the toolbar and the menu agree", () => {
    for (const input of [
      inputs(side("/home", ["a.txt"]), side("/tmp", [])),
      inputs(side("/home", []), side("/home", [])),
      inputs(archive(["inner.txt"]), side("/tmp", [])),
      inputs(archive(["inner.txt"]), remote([])),
      inputs(remote(["a.txt"], true), side("/home", [])),
    ]) {
      const keys = functionKeysDisabled(input);
      const bar = toolbarDisabled(input);
      const menu = new Map(menuGroups(input).flatMap((g) => g.items.map((i) => [i.id, i.disabled] as const)));
      expect([keys.preview, keys.editText, keys.copyAcross, keys.moveAcross, keys.newFolder, keys.delete, keys.search]).toEqual(
        ["view", "edit", "copy", "move", "newFolder", "delete", "search"].map((id) => menu.get(id)),
      );
      expect([bar.copyAcross, bar.newFolder, bar.rename, bar.delete, bar.search, bar.openArchive, bar.createArchive]).toEqual(
        ["copy", "newFolder", "rename", "delete", "search", "openArchive", "createArchive"].map((id) => menu.get(id)),
      );
    }
  });
});

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  altKey: false,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  ...mods,
});

describe("shortcuts", () => {
  it.each<[string, KeyPress, { inList?: boolean; selection?: boolean }, ShortcutCommand | null]>([
    ["F3 views", press("F3"), {}, "preview"],
    ["F4 edits", press("F4"), {}, "editText"],
    ["F5 copies, also with Cmd", press("F5", { metaKey: true }), {}, "copyAcross"],
    ["F6 moves", press("F6", { shiftKey: true }), {}, "moveAcross"],
    ["Alt+F7 searches", press("F7", { altKey: true }), {}, "search"],
    ["F7 makes a folder", press("F7"), {}, "newFolder"],
    ["F8 deletes", press("F8"), {}, "delete"],
    ["Delete deletes", press("Delete"), {}, "delete"],
    ["Ctrl+R refreshes", press("r", { ctrlKey: true }), {}, "refresh"],
    ["Cmd+R refreshes", press("r", { metaKey: true }), {}, "refresh"],
    ["Ctrl+Shift+R is not a refresh", press("R", { ctrlKey: true, shiftKey: true }), {}, null],
    ["r alone is nothing", press("r"), {}, null],
    ["Ctrl+A selects all", press("a", { ctrlKey: true }), {}, "selectAll"],
    ["* inverts", press("*", { shiftKey: true }), {}, "invertSelection"],
    ["Tab in a list toggles the panel", press("Tab"), { inList: true }, "togglePanel"],
    ["Shift+Tab in a list is focus movement", press("Tab", { shiftKey: true }), { inList: true }, null],
    ["Tab outside a list is focus movement", press("Tab"), {}, null],
    ["Backspace with a selection deletes", press("Backspace"), { selection: true }, "delete"],
    ["Backspace without one goes up", press("Backspace"), {}, "navigateUp"],
    ["other keys do nothing", press("x"), {}, null],
  ])("%s", (_name, key, where, expected) => {
    expect(shortcutFor(key, where.inList ?? false, where.selection ?? false)).toBe(expected);
  });

  it.each<[string, KeyPress, boolean, boolean]>([
    ["F5 never reloads, also in a field", press("F5"), true, true],
    ["F7 never turns on caret browsing", press("F7"), true, true],
    ["Ctrl+R never reloads", press("r", { ctrlKey: true }), true, true],
    ["Backspace outside a field never goes back", press("Backspace"), false, true],
    ["Backspace in a field edits the text", press("Backspace"), true, false],
    ["F12 is left to the browser", press("F12"), false, false],
  ])("%s", (_name, key, typing, claimed) => {
    expect(claimedKey(key, typing)).toBe(claimed);
  });

  it.each<[string, string, boolean]>([
    ["a text box", '<input id="t">', true],
    ["a button in an open dialog", '<div role="dialog" data-state="open"><button id="t"></button></div>', true],
    ["a button in a closing dialog", '<div role="dialog" data-state="closed"><button id="t"></button></div>', false],
    ["the text box of a prompt that is closing", '<div role="dialog" data-state="closed"><input id="t"></div>', false],
    ["a text box in an open menu", '<div role="menu" data-state="open"><input id="t"></div>', true],
    ["a list row", '<div role="listbox"><div role="option" id="t"></div></div>', false],
  ])("a press on %s", (_name, html, typing) => {
    document.body.innerHTML = html;
    expect(placeOf(document.getElementById("t")).typing).toBe(typing);
  });
});
