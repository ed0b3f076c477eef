import { describe, expect, it } from "vitest";

import type { FileItem, NativeContextMenuItem } from "@/api";
import { ACTION_IDS } from "@/app/actions";
import { translate } from "@/i18n";

import {
  buildContextMenu,
  CONTEXT_MENU_SETTINGS_GROUPS,
  CONTEXT_MENU_SETTINGS_KEY,
  type ContextMenuRequest,
  type ContextMenuSettings,
  defaultContextMenuSettings,
  loadContextMenuSettings,
  parseContextMenuSettings,
  resetContextMenuSettings,
  saveContextMenuSettings,
} from "./model";

const fileItem = (name: string, isDirectory = false): FileItem => ({ name, isDirectory, size: 1, modified: "2026-01-01 10:00" });
const a = fileItem("a.txt");
const b = fileItem("b.txt");
const c = fileItem("c.txt");
const docs = fileItem("docs", true);
const zip = fileItem("pack.zip");

function request(overrides: Partial<ContextMenuRequest>): ContextMenuRequest {
  return {
    location: "local",
    destination: "local",
    files: [],
    settings: defaultContextMenuSettings(),
    locale: "en",
    t: (key, values) => translate("en", key, values),
    connected: false,
    clipboardAvailable: false,
    panelHasFiles: true,
    isArchiveFile: false,
    canTransfer: true,
    protocol: null,
    renameSupported: true,
    ...overrides,
  };
}

/** A tree written compactly: "Label [shortcut]" with " (off)" when disabled, "---" for separators, submenus as objects. */
type Shown = string | { [title: string]: Shown[] };

function show(items: NativeContextMenuItem[]): Shown[] {
  return items.map((item) => {
    if (item.kind === "separator") return "---";
    if (item.kind === "submenu") return { [item.label]: show(item.items) };
    return `${item.label}${item.shortcut ? ` [${item.shortcut}]` : ""}${item.enabled ? "" : " (off)"}`;
  });
}

const selection = (...rest: string[]) => ({ Selection: rest });

describe("the context-menu tree", () => {
  it.each<[string, Partial<ContextMenuRequest>, Shown[]]>([
    [
      "empty space in a local folder",
      {},
      [
        "New file",
        "New folder [F7]",
        "Paste files (off)",
        "---",
        selection("Select all [Cmd+A]", "Invert selection", "Select by extension", "Select by pattern…"),
        "---",
        "Search [Alt+F7]",
        "Compare folders",
        "Refresh [Cmd+R]",
      ],
    ],
    [
      "empty space in an empty, disconnected server panel",
      { location: "remote", panelHasFiles: false, clipboardAvailable: true },
      ["Compare folders", "Refresh [Cmd+R]"],
    ],
    [
      "one local file, the other panel local",
      { files: [a], clipboardAvailable: true },
      [
        "Open in system",
        { Open: ["View [F3]", "Edit [F4]", "Show in file manager", "Open in VS Code", "Choose application…"] },
        "---",
        "Copy to other panel [F5]",
        "Move to other panel [F6]",
        "Rename",
        "---",
        {
          Clipboard: ["Copy files", "Copy path", "Copy name", "Copy name without extension", "Paste files"],
        },
        {
          Tools: [
            "Create archive…",
            "Copy to…",
            "Move to…",
            "---",
            "Change permissions…",
            "Change date…",
            "Calculate checksum…",
            "Split file…",
            "---",
            "AI explain file",
            "Show Codex context",
          ],
        },
        "Properties",
        "---",
        "Move to Trash… [F8]",
      ],
    ],
    [
      "three local files uploaded to a server, no transfer possible now",
      { files: [a, b, c], destination: "remote", canTransfer: false },
      [
        "Upload (3) [F5] (off)",
        "Move to other panel (3) [F6] (off)",
        "Batch rename… (3)",
        "---",
        { Clipboard: ["Copy files (3)", "Copy path", "Copy name", "Paste files (off)"] },
        { Tools: ["Create archive… (3)", "Copy to…", "Move to…", "---", "Combine files…"] },
        selection("Deselect all", "Invert selection"),
        "---",
        "Move to Trash… (3) [F8]",
      ],
    ],
    [
      "a local folder",
      { files: [docs] },
      [
        "Open folder",
        { Open: ["Show in file manager", "Open in VS Code"] },
        "---",
        "Copy to other panel [F5]",
        "Move to other panel [F6]",
        "Rename",
        "---",
        {
          Clipboard: ["Copy files", "Copy path", "Copy name", "Copy name without extension", "Paste files (off)"],
        },
        { Tools: ["Create archive…", "Copy to…", "Move to…", "---", "Change permissions…", "Change date…", "---", "Show Codex context"] },
        "Properties",
        "---",
        "Move to Trash… [F8]",
      ],
    ],
    [
      "a single local archive file",
      { files: [zip], isArchiveFile: true },
      [
        "Open archive",
        "Extract to…",
        "---",
        "Copy to other panel [F5]",
        "Move to other panel [F6]",
        "Rename",
        "---",
        {
          Clipboard: ["Copy files", "Copy path", "Copy name", "Copy name without extension", "Paste files (off)"],
        },
        {
          Tools: [
            "View [F3]",
            "Open in system",
            "Show in file manager",
            "Open in VS Code",
            "Choose application…",
            "Extract here",
            "Copy to…",
            "Move to…",
            "---",
            "Change permissions…",
            "Change date…",
            "Calculate checksum…",
            "Split file…",
            "---",
            "AI explain file",
            "Show Codex context",
          ],
        },
        "Properties",
        "---",
        "Move to Trash… [F8]",
      ],
    ],
    [
      "one file inside an archive view",
      { location: "archive", files: [a] },
      [
        "View [F3]",
        "Extract to…",
        "---",
        "Extract to other panel [F5]",
        "---",
        { Clipboard: ["Copy files", "Copy path", "Copy name", "Copy name without extension"] },
        { Tools: ["AI explain file", "Show Codex context"] },
        "Properties",
      ],
    ],
    [
      "one file on a connected server panel, downloaded to a local one",
      { location: "remote", files: [a], connected: true, protocol: "sftp" },
      [
        "Download [F5]",
        "Move to other panel [F6]",
        "Rename",
        "---",
        { Clipboard: ["Copy path", "Copy name", "Copy name without extension"] },
        { Tools: ["Show Codex context"] },
        "Properties",
        "---",
        "Delete from server permanently… [F8]",
      ],
    ],
    [
      "one file on a Bunny Storage panel",
      { location: "remote", files: [a], connected: true, protocol: "bunnyStorage", renameSupported: false },
      [
        "Download [F5]",
        "Move to other panel [F6] (off)",
        "---",
        { Clipboard: ["Copy path", "Copy name", "Copy name without extension"] },
        { Tools: ["Show Codex context"] },
        "Properties",
        "---",
        "Delete from server permanently… [F8]",
      ],
    ],
    [
      "one file on a server panel that is not connected",
      { location: "remote", files: [a], connected: false, canTransfer: false },
      [
        "Download [F5] (off)",
        "Move to other panel [F6] (off)",
        "---",
        { Clipboard: ["Copy path", "Copy name", "Copy name without extension"] },
        { Tools: ["Show Codex context"] },
        "Properties",
      ],
    ],
  ])("%s", (_what, overrides, expected) => {
    expect(show(buildContextMenu(request(overrides)))).toEqual(expected);
  });

  it("follows the settings: nothing at all, no empty submenu or doubled separator, no shortcut texts", () => {
    const off = defaultContextMenuSettings();
    for (const id of ACTION_IDS) off.actions[id] = false;
    expect(buildContextMenu(request({ settings: off }))).toEqual([]);
    expect(buildContextMenu(request({ settings: off, files: [a] }))).toEqual([]);

    const noClipboard = defaultContextMenuSettings();
    for (const id of ["copyPath", "copyName", "copyBaseName", "copyFiles", "pasteFiles"]) noClipboard.actions[id] = false;
    noClipboard.showShortcuts = false;
    expect(show(buildContextMenu(request({ location: "archive", files: [a], settings: noClipboard })))).toEqual([
      "View",
      "Extract to…",
      "---",
      "Extract to other panel",
      "---",
      { Tools: ["AI explain file", "Show Codex context"] },
      "Properties",
    ]);

    const onlyDelete = defaultContextMenuSettings();
    for (const id of ACTION_IDS) onlyDelete.actions[id] = id === "delete";
    expect(show(buildContextMenu(request({ files: [a, b], settings: onlyDelete })))).toEqual(["Move to Trash… (2) [F8]"]);
  });

  it("labels entries in the interface language", () => {
    const menu = buildContextMenu(request({ files: [a], locale: "de", t: (key, values) => translate("de", key, values) }));
    const labels = JSON.stringify(menu);
    expect(labels).toContain("In den Papierkorb verschieben…");
    expect(labels).not.toContain("Move to Trash");
  });
});

describe("the stored menu settings", () => {
  const all = (on: boolean, except: Record<string, boolean> = {}): Record<string, boolean> =>
    Object.fromEntries(ACTION_IDS.map((id) => [id, except[id] ?? on]));

  it.each<[string, string | null, ContextMenuSettings]>([
    ["nothing stored", null, { showShortcuts: true, actions: all(true) }],
    ["text that is not JSON", "{not json", { showShortcuts: true, actions: all(true) }],
    ["a value that is no object", "[1,2]", { showShortcuts: true, actions: all(true) }],
    [
      "today's form",
      JSON.stringify({ showShortcuts: false, actions: { ...all(true), copyPath: false, openFolder: true } }),
      { showShortcuts: false, actions: all(true, { copyPath: false }) },
    ],
    [
      "only the older archive flag switched off",
      JSON.stringify({ showArchives: false }),
      { showShortcuts: true, actions: all(true, { openArchive: false, openAsArchive: false, createArchive: false }) },
    ],
    [
      "older single flags, turned into booleans",
      JSON.stringify({ showCopyPath: 0, showOpenInFinder: "", showDelete: 1, showRename: false, showShortcuts: null }),
      { showShortcuts: true, actions: all(true, { copyPath: false, openInFinder: false, rename: false }) },
    ],
    [
      "an older action map kept archives under either id",
      JSON.stringify({ actions: { openArchive: false, openAsArchive: true } }),
      { showShortcuts: true, actions: all(true) },
    ],
    [
      "a current action map: openAsArchive follows openArchive",
      JSON.stringify({ actions: { openFolder: true, openArchive: false, openAsArchive: true } }),
      { showShortcuts: true, actions: all(true, { openArchive: false, openAsArchive: false }) },
    ],
  ])("%s", (_what, text, expected) => {
    expect(parseContextMenuSettings(text)).toEqual(expected);
  });

  it("loads without writing, saves in field order and resets to the defaults", () => {
    const stored = new Map<string, string>([[CONTEXT_MENU_SETTINGS_KEY, "{broken"]]);
    const storage = {
      getItem: (k: string) => stored.get(k) ?? null,
      setItem: (k: string, v: string) => void stored.set(k, v),
    };
    expect(loadContextMenuSettings(storage)).toEqual(defaultContextMenuSettings());
    expect(stored.get(CONTEXT_MENU_SETTINGS_KEY)).toBe("{broken");

    const settings = defaultContextMenuSettings();
    settings.actions.delete = false;
    saveContextMenuSettings(settings, storage);
    expect(stored.get(CONTEXT_MENU_SETTINGS_KEY)?.startsWith('{"showShortcuts":true,"actions":{"preview":true')).toBe(true);
    expect(loadContextMenuSettings(storage).actions.delete).toBe(false);

    expect(resetContextMenuSettings(storage)).toEqual(defaultContextMenuSettings());
    expect(loadContextMenuSettings(storage)).toEqual(defaultContextMenuSettings());

    const refusing = {
      getItem: () => {
        throw new Error("denied");
      },
    };
    expect(loadContextMenuSettings(refusing)).toEqual(defaultContextMenuSettings());
  });

  it("lists every id but openAsArchive once in the settings groups", () => {
    const listed = CONTEXT_MENU_SETTINGS_GROUPS.flatMap((g) => g.ids);
    expect(new Set(listed).size).toBe(listed.length);
    expect([...listed].sort()).toEqual(ACTION_IDS.filter((id) => id !== "openAsArchive").sort());
  });
});
