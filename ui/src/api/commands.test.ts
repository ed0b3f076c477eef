import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { setShellTransportForTests } from "@/shell";
import { FakeShell } from "@/test/fakeShell";

import * as api from "./commands";
import { defaultTransferOptions } from "./transfer";
import type { HostingConfig, MovedEntry, MoveManifest, NativeContextMenuPayload } from "./types";

let shell: FakeShell;

beforeEach(() => {
  shell = new FakeShell().install();
});

afterEach(() => setShellTransportForTests(null));

const options = { ...defaultTransferOptions, overwrite: "skip" as const };
const manifest: MoveManifest = { "": { directory: false, digest: "ab", identity: "1:2:3:4" } };
const moved: MovedEntry = { path: "/www/f", isDirectory: false, size: 2, modified: "2024-01-02 03:04", digest: "ab" };
const menu: NativeContextMenuPayload = {
  id: "m1",
  x: 4,
  y: 5,
  items: [{ kind: "action", action: "copy", label: "Copy", shortcut: "F5", enabled: true }, { kind: "separator" }],
};
const profile: HostingConfig = {
  id: "h1",
  name: "Site",
  host: "files.example.test",
  port: 21,
  username: "ann",
  password: "typed secret",
  protocol: "ftp",
  useTls: false,
  sshKeyPath: null,
  storageZoneName: null,
  pullZoneUrl: null,
};
const context = { activeLocalPath: "/home/ann", activeRemotePath: "/www", activeHostingId: "h1", localRoots: ["/home/ann"] };

type Row = [string, () => Promise<unknown>, Record<string, unknown>];

/** Each back-end command with the argument object its binding sends, keys in the order sent. */
const table: Row[] = [
  // Local files
  ["fs_list", () => api.fsList("/a"), { path: "/a" }],
  ["fs_list_head", () => api.fsListHead("/a", 200), { path: "/a", count: 200 }],
  ["fs_list_page", () => api.fsListPage("/a", "3", 200, 5000), { path: "/a", listing: "3", offset: 200, count: 5000 }],
  ["fs_get_home", () => api.fsGetHome(), {}],
  ["fs_get_temp_dir", () => api.fsGetTempDir(), {}],
  ["fs_new_transfer_temp", () => api.fsNewTransferTemp(), {}],
  ["fs_list_volumes", () => api.fsListVolumes(), {}],
  ["fs_list_cloud_storages", () => api.fsListCloudStorages(), {}],
  ["fs_is_dir", () => api.fsIsDir("/a"), { path: "/a" }],
  ["fs_mkdir", () => api.fsMkdir("/a/new"), { path: "/a/new" }],
  ["fs_chmod", () => api.fsChmod("/a/f", "755"), { path: "/a/f", mode: "755" }],
  ["fs_rename", () => api.fsRename("/a/x", "/a/y"), { from: "/a/x", to: "/a/y" }],
  ["fs_set_modified", () => api.fsSetModified("/a/f", "2024-05-01 10:00"), { path: "/a/f", modified: "2024-05-01 10:00" }],
  ["fs_delete", () => api.fsDelete("/a/f"), { path: "/a/f" }],
  ["fs_delete_many", () => api.fsDeleteMany(["/a/f"], "d1"), { paths: ["/a/f"], deleteId: "d1" }],
  ["fs_remove", () => api.fsRemove("/tmp/quarn-transfer-x"), { path: "/tmp/quarn-transfer-x" }],
  ["fs_trash_entry", () => api.fsTrashEntry("/a/f", "1:2:3:4"), { path: "/a/f", revision: "1:2:3:4" }],
  ["fs_batch_rename", () => api.fsBatchRename("/a", ["x", "y"], ["p-x", "p-y"]), { path: "/a", from: ["x", "y"], to: ["p-x", "p-y"] }],
  ["fs_copy", () => api.fsCopy("/a/f", "/b/f", options), { from: "/a/f", to: "/b/f", options }],
  ["fs_copy_dir", () => api.fsCopyDir("/a/d", "/b/d", options), { from: "/a/d", to: "/b/d", options }],
  ["fs_move", () => api.fsMove("/a/f", "/b/f", options), { from: "/a/f", to: "/b/f", options }],
  ["fs_move_manifest", () => api.fsMoveManifest("/a/f"), { path: "/a/f" }],
  ["fs_finish_move", () => api.fsFinishMove("/a/f", manifest), { path: "/a/f", expected: manifest }],
  ["fs_checksum", () => api.fsChecksum("/a/f", "sha512"), { path: "/a/f", algorithm: "sha512" }],
  ["fs_split_file", () => api.fsSplitFile("/a/f", 1048576), { path: "/a/f", chunkSize: 1048576 }],
  ["fs_combine_files", () => api.fsCombineFiles(["/a/f.part001"], "/a/f"), { parts: ["/a/f.part001"], outputPath: "/a/f" }],
  [
    "fs_search",
    () => api.fsSearch("/a", { namePattern: "*.txt", contentPattern: "todo", recursive: true, caseSensitive: false, showHidden: false }),
    { path: "/a", options: { namePattern: "*.txt", contentPattern: "todo", recursive: true, caseSensitive: false, showHidden: false } },
  ],
  ["fs_read_text", () => api.fsReadText("/a/f", 4096), { path: "/a/f", maxBytes: 4096 }],
  ["fs_read_hex", () => api.fsReadHex("/a/f", 32, 64), { path: "/a/f", offset: 32, length: 64 }],
  ["fs_read_editable_text", () => api.fsReadEditableText("/a/f"), { path: "/a/f" }],
  ["fs_save_editable_text", () => api.fsSaveEditableText("/a/f", "text", "v1"), { path: "/a/f", content: "text", expectedVersion: "v1" }],
  ["fs_create_file", () => api.fsCreateFile("/a/new.txt"), { path: "/a/new.txt" }],
  // Archives
  ["archive_list", () => api.archiveList("/a/z.zip"), { path: "/a/z.zip" }],
  ["archive_list_dir", () => api.archiveListDir("/a/z.zip", "docs"), { path: "/a/z.zip", innerPath: "docs" }],
  ["archive_read_text", () => api.archiveReadText("/a/z.zip", "r.md", 100), { archivePath: "/a/z.zip", entryPath: "r.md", maxBytes: 100 }],
  ["archive_read_hex", () => api.archiveReadHex("/a/z.zip", "r.md", 0, 16), { archivePath: "/a/z.zip", entryPath: "r.md", offset: 0, length: 16 }],
  [
    "archive_extract",
    () => api.archiveExtract("/a/z.zip", "/b", ["docs/r.md"], "docs/"),
    { archivePath: "/a/z.zip", targetDir: "/b", files: ["docs/r.md"], stripPrefix: "docs/" },
  ],
  ["archive_create", () => api.archiveCreate("/a/z.zip", ["/a/x"], "/a"), { outputPath: "/a/z.zip", sourcePaths: ["/a/x"], baseDir: "/a" }],
  // FTP, SFTP and Bunny Storage
  ...(["ftp", "sftp", "bunny_storage"] as const).flatMap((prefix): Row[] => {
    const family = api.remoteCommands(prefix === "ftp" ? "ftp" : prefix === "sftp" ? "sftp" : "bunnyStorage");
    return [
      [`${prefix}_list`, () => family.list("h1", "/www"), { hostingId: "h1", path: "/www" }],
      [`${prefix}_mkdir`, () => family.mkdir("h1", "/www/new"), { hostingId: "h1", path: "/www/new" }],
      [
        `${prefix}_delete`,
        () => family.delete("h1", "/www/old", true, "d1", true),
        { hostingId: "h1", path: "/www/old", isDir: true, deleteId: "d1", emptyOnly: true },
      ],
      [`${prefix}_rename`, () => family.rename("h1", "/www/a", "/www/b"), { hostingId: "h1", from: "/www/a", to: "/www/b" }],
      [`${prefix}_disconnect`, () => family.disconnect("h1"), { hostingId: "h1" }],
      [
        `${prefix}_upload`,
        () => family.upload("h1", "/l/f", "/www/f", "t1", options),
        { hostingId: "h1", localPath: "/l/f", remotePath: "/www/f", transferId: "t1", options },
      ],
      [
        `${prefix}_download`,
        () => family.download("h1", "/www/f", "/l/f", "t1", options),
        { hostingId: "h1", remotePath: "/www/f", localPath: "/l/f", transferId: "t1", options },
      ],
      [
        `${prefix}_upload_dir`,
        () => family.uploadDir("h1", "/l/d", "/www/d", "t1", options),
        { hostingId: "h1", localDir: "/l/d", remoteDir: "/www/d", transferId: "t1", options },
      ],
      [
        `${prefix}_download_dir`,
        () => family.downloadDir("h1", "/www/d", "/l/d", "t1", options),
        { hostingId: "h1", remoteDir: "/www/d", localDir: "/l/d", transferId: "t1", options },
      ],
      [
        `${prefix}_remove_moved`,
        () => family.removeMoved("h1", "t1", "/tmp/w", [moved]),
        { hostingId: "h1", transferId: "t1", workFolder: "/tmp/w", entries: [moved] },
      ],
    ];
  }),
  [
    "ftp_connect",
    () => api.ftpConnect("h1", profile),
    { hostingId: "h1", host: "files.example.test", port: 21, username: "ann", password: "", useTls: false },
  ],
  [
    "ftp_test_connection",
    () => api.ftpTestConnection(profile),
    { host: "files.example.test", port: 21, username: "ann", password: "typed secret", useTls: false },
  ],
  [
    "sftp_connect",
    () => api.sftpConnect("h1", { ...profile, protocol: "sftp", sshKeyPath: "/home/ann/.ssh/id_ed25519" }),
    { hostingId: "h1", host: "files.example.test", port: 21, username: "ann", password: "", sshKeyPath: "/home/ann/.ssh/id_ed25519" },
  ],
  [
    "sftp_test_connection",
    () => api.sftpTestConnection({ ...profile, protocol: "sftp" }),
    { host: "files.example.test", port: 21, username: "ann", password: "typed secret", sshKeyPath: null },
  ],
  [
    "bunny_storage_connect",
    () => api.bunnyStorageConnect("h1", { ...profile, protocol: "bunnyStorage", storageZoneName: "zone-a" }),
    { hostingId: "h1", endpoint: "files.example.test", storageZoneName: "zone-a", accessKey: "" },
  ],
  [
    "bunny_storage_test_connection",
    () => api.bunnyStorageTestConnection({ ...profile, protocol: "bunnyStorage", host: "", storageZoneName: "zone-a" }),
    { endpoint: "https://storage.bunnycdn.com", storageZoneName: "zone-a", accessKey: "typed secret" },
  ],
  // Application core
  ["cancel_transfer", () => api.cancelTransfer("t1"), { transferId: "t1" }],
  ["hosting_list", () => api.hostingList(), {}],
  ["hosting_save", () => api.hostingSave(profile), { config: profile }],
  ["hosting_delete", () => api.hostingDelete("h1"), { id: "h1" }],
  ["updater_get_status", () => api.updaterGetStatus(), {}],
  ["updater_check", () => api.updaterCheck(), {}],
  ["updater_install_pending", () => api.updaterInstallPending(), {}],
  ["ui_show_context_menu", () => api.uiShowContextMenu(menu), { payload: menu }],
  [
    "ui_open_local_item",
    () => api.uiOpenLocalItem("/a/f", "chooseApplication", "/usr/share/applications/org.gnome.gedit.desktop"),
    { path: "/a/f", action: "chooseApplication", application: "/usr/share/applications/org.gnome.gedit.desktop" },
  ],
  ["ui_write_clipboard_text", () => api.uiWriteClipboardText("/a/f"), { text: "/a/f" }],
  ["ui_lookalike_names", () => api.uiLookalikeNames(["a", "b"]), { names: ["a", "b"] }],
  // AI assistant and Codex bridge
  ["ai_get_settings", () => api.aiGetSettings(), {}],
  [
    "ai_save_settings",
    () => api.aiSaveSettings({ provider: "anthropic", model: "claude", baseUrl: "https://api.example.test", apiKey: "k" }),
    { settings: { provider: "anthropic", model: "claude", baseUrl: "https://api.example.test", apiKey: "k" } },
  ],
  ["ai_delete_api_key", () => api.aiDeleteApiKey("openai"), { provider: "openai" }],
  ["ai_test_settings", () => api.aiTestSettings(), {}],
  ["ai_run_prompt", () => api.aiRunPrompt({ task: "explain", content: "x" }), { request: { task: "explain", content: "x" } }],
  ["codex_get_bridge_settings", () => api.codexGetBridgeSettings(), {}],
  ["codex_save_bridge_settings", () => api.codexSaveBridgeSettings({ enabled: true, port: 17642 }), { settings: { enabled: true, port: 17642 } }],
  ["codex_get_connector_status", () => api.codexGetConnectorStatus(), {}],
  ["codex_install_connector", () => api.codexInstallConnector(), {}],
  ["codex_test_connector", () => api.codexTestConnector(), {}],
  ["codex_list_hostings", () => api.codexListHostings(), {}],
  ["codex_update_active_context", () => api.codexUpdateActiveContext(context), { context }],
  ["codex_execute_pending_plan", () => api.codexExecutePendingPlan("p1", true), { planId: "p1", dismiss: true }],
  ["codex_execute_pending_build", () => api.codexExecutePendingBuild("r1"), { requestId: "r1" }],
];

describe("command bindings", () => {
  it("cover the back end's 99 commands, one row each", () => {
    const names = table.map(([name]) => name);
    expect(new Set(names).size).toBe(names.length);
    expect(names).toHaveLength(99);
  });

  it.each(table)("%s sends its argument object", async (name, call, args) => {
    await call();
    expect(shell.calls).toHaveLength(1);
    expect(shell.calls[0]?.cmd).toBe(name);
    expect(shell.calls[0]?.args).toStrictEqual(args);
    expect(Object.keys(shell.calls[0]?.args ?? {})).toEqual(Object.keys(args));
  });

  it.each<[string, () => Promise<unknown>, Record<string, unknown>]>([
    ["ftp_list browsing sends no strict key", () => api.ftp.list("h1", "/"), { hostingId: "h1", path: "/" }],
    ["ftp_list re-check sends strict true", () => api.ftp.list("h1", "/", true), { hostingId: "h1", path: "/", strict: true }],
    ["ftp_list strict false is left out", () => api.ftp.list("h1", "/", false), { hostingId: "h1", path: "/" }],
    ["sftp_list never sends strict", () => api.sftp.list("h1", "/", true), { hostingId: "h1", path: "/" }],
    ["bunny_storage_list never sends strict", () => api.bunnyStorage.list("h1", "/", true), { hostingId: "h1", path: "/" }],
    ["fs_move leaves absent options out", () => api.fsMove("/a", "/b"), { from: "/a", to: "/b" }],
    ["fs_copy sends absent options as null", () => api.fsCopy("/a", "/b"), { from: "/a", to: "/b", options: null }],
    ["fs_delete_many sends no delete id as null", () => api.fsDeleteMany(["/a"]), { paths: ["/a"], deleteId: null }],
    ["fs_read_text sends no limit as null", () => api.fsReadText("/a"), { path: "/a", maxBytes: null }],
    ["archive_list_dir at the root sends null", () => api.archiveListDir("/z.zip"), { path: "/z.zip", innerPath: null }],
    [
      "archive_extract of everything sends nulls",
      () => api.archiveExtract("/z.zip", "/b"),
      { archivePath: "/z.zip", targetDir: "/b", files: null, stripPrefix: null },
    ],
    [
      "a remote delete defaults to no id and not empty-only",
      () => api.ftp.delete("h1", "/x", false),
      { hostingId: "h1", path: "/x", isDir: false, deleteId: null, emptyOnly: false },
    ],
    [
      "a transfer without options sends null",
      () => api.sftp.upload("h1", "/l", "/r", "t1"),
      { hostingId: "h1", localPath: "/l", remotePath: "/r", transferId: "t1", options: null },
    ],
    [
      "fs_search leaves an empty content pattern out",
      () => api.fsSearch("/a", { namePattern: "*", contentPattern: "", recursive: false, caseSensitive: true, showHidden: true }),
      { path: "/a", options: { namePattern: "*", recursive: false, caseSensitive: true, showHidden: true } },
    ],
    ["ui_open_local_item leaves application out for open", () => api.uiOpenLocalItem("/a", "open", "/x.desktop"), { path: "/a", action: "open" }],
    [
      "ui_open_local_item without an application leaves it out",
      () => api.uiOpenLocalItem("/a", "chooseApplication"),
      { path: "/a", action: "chooseApplication" },
    ],
    [
      "ai_save_settings sends empty texts as null",
      () => api.aiSaveSettings({ provider: "openai", model: "", baseUrl: "", apiKey: "  " }),
      { settings: { provider: "openai", model: "", baseUrl: null, apiKey: null } },
    ],
    ["a plan is run unless dismissed", () => api.codexExecutePendingPlan("p1"), { planId: "p1", dismiss: false }],
    [
      "FTPS connects with TLS and an empty password",
      () => api.connectHosting({ ...profile, protocol: "ftps" }),
      { hostingId: "h1", host: "files.example.test", port: 21, username: "ann", password: "", useTls: true },
    ],
    [
      "FTP with the profile's TLS flag connects with TLS",
      () => api.connectHosting({ ...profile, useTls: true }),
      { hostingId: "h1", host: "files.example.test", port: 21, username: "ann", password: "", useTls: true },
    ],
    [
      "a Bunny Storage profile without endpoint or zone uses the main endpoint and the user name",
      () => api.connectHosting({ ...profile, protocol: "bunnyStorage", host: "", storageZoneName: "" }),
      { hostingId: "h1", endpoint: "https://storage.bunnycdn.com", storageZoneName: "ann", accessKey: "" },
    ],
    [
      "an SFTP profile with an empty key path sends null",
      () => api.connectHosting({ ...profile, protocol: "sftp", sshKeyPath: "" }),
      { hostingId: "h1", host: "files.example.test", port: 21, username: "ann", password: "", sshKeyPath: null },
    ],
  ])("%s", async (_, call, args) => {
    await call();
    expect(shell.calls[0]?.args).toStrictEqual(args);
    expect(Object.keys(shell.calls[0]?.args ?? {})).toEqual(Object.keys(args));
  });

  it("deletes a listed row through its change token, and a row without one by path", async () => {
    await api.deleteLocalItem("/a/f", "1:2:3:4");
    await api.deleteLocalItem("/a/g");
    expect(shell.calls).toEqual([
      { cmd: "fs_trash_entry", args: { path: "/a/f", revision: "1:2:3:4" } },
      { cmd: "fs_delete", args: { path: "/a/g" } },
    ]);
  });

  it("rejects with the back end's error text unchanged", async () => {
    shell.answer = () => {
      throw "Folder already exists: /a/new";
    };
    await expect(api.fsMkdir("/a/new")).rejects.toBe("Folder already exists: /a/new");
  });

  it("lets calls overlap and answers each in its own time", async () => {
    const pending: Array<(value: unknown) => void> = [];
    shell.answer = () => new Promise((resolve) => pending.push(resolve));
    const first = api.fsIsDir("/a");
    const second = api.fsIsDir("/b");
    await Promise.resolve();
    expect(shell.calls.map((call) => call.args.path)).toEqual(["/a", "/b"]);
    pending[1]?.(false);
    pending[0]?.(true);
    await expect(Promise.all([first, second])).resolves.toEqual([true, false]);
  });
});
