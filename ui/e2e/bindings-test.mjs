// The command bindings in headless chromium against `quarn --serve`: real
// commands through the shell adapter's loopback transport, a real
// `delete-progress` event over the event stream, and every binding's
// argument object accepted by the back end's dispatcher.
//
//   node e2e/bindings-test.mjs PATH/TO/quarn
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";

import { build } from "vite";

import { launchBrowser, startServer } from "./support.mjs";

const quarn = process.argv[2];
if (!quarn) throw new Error("usage: node e2e/bindings-test.mjs PATH/TO/quarn");

const uiDir = dirname(dirname(fileURLToPath(import.meta.url)));
const root = mkdtempSync(join(tmpdir(), "quarn-bindings-"));
const home = join(root, "home");
const temp = join(root, "tmp");
const bundle = join(root, "bundle");
mkdirSync(home);
mkdirSync(temp);

let server;
let context;
let page;

/** Bundles the test page's script: the real modules, nothing of the application's page. */
async function buildPage() {
  await build({
    configFile: false,
    root: uiDir,
    logLevel: "warn",
    resolve: { alias: { "@": join(uiDir, "src") } },
    define: { __APP_VERSION__: JSON.stringify("test"), "process.env.NODE_ENV": JSON.stringify("production") },
    build: {
      outDir: bundle,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(uiDir, "e2e/bindings/entry.ts"), formats: ["es"], fileName: () => "entry.js" },
    },
  });
}

/** Runs `body(window.quarnTest, arg)` in the page and answers its result. */
function inPage(body, arg) {
  return page.evaluate(
    async ([source, value]) => {
      // eslint-disable-next-line no-new-func
      const run = new Function("quarn", "arg", `return (${source})(quarn, arg);`);
      return run(window.quarnTest, value);
    },
    [body.toString(), arg],
  );
}

before(async () => {
  await buildPage();
  const started = await startServer(quarn, {
    HOME: home,
    XDG_DATA_HOME: join(home, ".local/share"),
    TMPDIR: temp,
  });
  server = started.child;
  const address = new URL(started.url);
  context = await launchBrowser(join(root, "chromium-profile"));
  page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (error) => console.error("page error:", error));
  const script = readFileSync(join(bundle, "entry.js"), "utf8");
  await page.route(`${address.origin}/__bindings__/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path.endsWith("/entry.js")) return route.fulfill({ contentType: "text/javascript", body: script });
    return route.fulfill({
      contentType: "text/html",
      body: '<!doctype html><html lang="en"><head><meta charset="utf-8"><title>bindings</title>' +
        '<script type="module" src="/__bindings__/entry.js"></script></head><body></body></html>',
    });
  });
  await page.goto(`${address.origin}/__bindings__/index.html${address.search}`);
  await page.locator("body[data-ready=true]").waitFor({ state: "attached" });
});

after(async () => {
  await context?.close();
  server?.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
});

test("local bindings answer the back end's results", async () => {
  const folder = join(home, "work");
  mkdirSync(join(folder, "sub"), { recursive: true });
  writeFileSync(join(folder, "b.txt"), "two\nlines\n");
  writeFileSync(join(folder, "A.txt"), "a");
  const result = await inPage(
    async ({ api }, dir) => ({
      home: await api.fsGetHome(),
      rows: await api.fsList(dir),
      head: await api.fsListHead(dir, 3),
      pages: await (async () => {
        const first = await api.fsListPage(dir, "", 0, 3);
        return [first, await api.fsListPage(dir, first.listing, 3, 3)];
      })(),
      isDir: await api.fsIsDir(`${dir}/sub`),
      text: await api.fsReadText(`${dir}/b.txt`),
      hex: await api.fsReadHex(`${dir}/A.txt`, 0, 16),
      mkdirError: await api.fsMkdir(`${dir}/sub`).then(
        () => "no error",
        (error) => error,
      ),
    }),
    folder,
  );
  assert.equal(result.home, home);
  assert.deepEqual(
    result.rows.map((row) => [row.name, row.isDirectory]),
    [["..", true], ["sub", true], ["A.txt", false], ["b.txt", false]],
  );
  assert.deepEqual(result.head, result.rows.slice(0, 3));
  assert.deepEqual(
    result.pages.map((page) => page.total),
    [4, 4],
  );
  assert.deepEqual([...result.pages[0].rows, ...result.pages[1].rows], result.rows);
  // Every entry of the folder carries its change token.
  assert.ok(result.rows.slice(1).every((row) => typeof row.revision === "string" && row.revision.length > 0));
  assert.equal(result.isDir, true);
  assert.equal(result.text.content, "two\nlines\n");
  assert.equal(result.text.totalLines, 2);
  assert.deepEqual(result.hex, [{ offset: 0, hex: "61", ascii: "a" }]);
  // A back-end failure arrives as its error text, unchanged.
  assert.equal(typeof result.mkdirError, "string");
  assert.match(result.mkdirError, /sub/);
});

test("withTransferTemp runs inside a new transfer folder and removes it", async () => {
  const result = await inPage(async ({ api, helpers }) => {
    let inside;
    const value = await api.withTransferTemp(async (folder) => {
      await api.fsMkdir(helpers.joinPath(folder, "part"));
      inside = { folder, made: await api.fsIsDir(`${folder}/part`) };
      return "done";
    });
    return { value, ...inside, after: await api.fsIsDir(inside.folder) };
  });
  assert.equal(result.value, "done");
  assert.ok(result.folder.startsWith(`${temp}/quarn-transfer-`), result.folder);
  assert.equal(result.made, true);
  assert.equal(result.after, false);
});

test("delete progress arrives as a real event for its delete id", async () => {
  const folder = join(home, "to-trash");
  mkdirSync(folder);
  writeFileSync(join(folder, "one.txt"), "1");
  writeFileSync(join(folder, "two.txt"), "2");
  const events = await inPage(async ({ api, helpers }, dir) => {
    const seen = [];
    const deleteId = helpers.newUuid();
    let done;
    const finished = new Promise((resolve) => (done = resolve));
    const stop = await api.onDeleteProgress((payload) => {
      seen.push(payload);
      if (payload.completedItems === 2) done();
    });
    await api.fsDeleteMany([`${dir}/one.txt`, `${dir}/two.txt`], deleteId);
    await Promise.race([finished, new Promise((resolve) => setTimeout(resolve, 5000))]);
    stop();
    return { deleteId, seen, left: await api.fsList(dir) };
  }, folder);
  assert.ok(events.seen.length >= 2, JSON.stringify(events.seen));
  assert.ok(events.seen.every((payload) => payload.deleteId === events.deleteId));
  assert.deepEqual(events.seen.at(-1), {
    deleteId: events.deleteId,
    path: join(folder, "two.txt"),
    itemName: "two.txt",
    completedItems: 2,
  });
  assert.deepEqual(
    events.left.map((row) => row.name),
    [".."],
  );
});

test("every binding's argument object passes the back end's argument reader", async () => {
  const folder = join(home, "args");
  mkdirSync(folder);
  writeFileSync(join(folder, "f.txt"), "content");
  const answers = await inPage(async ({ api }, dir) => {
    const options = api.defaultTransferOptions;
    const nowhere = { host: "127.0.0.1", port: 1, username: "u", password: "", protocol: "ftp", useTls: false, sshKeyPath: null, storageZoneName: null };
    const bunny = { ...nowhere, protocol: "bunnyStorage", host: "https://127.0.0.1:1", storageZoneName: "zone" };
    const calls = {
      fs_get_temp_dir: () => api.fsGetTempDir(),
      fs_list_volumes: () => api.fsListVolumes(),
      fs_list_cloud_storages: () => api.fsListCloudStorages(),
      fs_chmod: () => api.fsChmod(`${dir}/f.txt`, "644"),
      fs_set_modified: () => api.fsSetModified(`${dir}/f.txt`, "2024-01-02 03:04"),
      fs_checksum: () => api.fsChecksum(`${dir}/f.txt`, "sha256"),
      fs_search: () => api.fsSearch(dir, { namePattern: "*.txt", contentPattern: "", recursive: true, caseSensitive: false, showHidden: false }),
      fs_read_editable_text: () => api.fsReadEditableText(`${dir}/f.txt`),
      fs_save_editable_text: () => api.fsSaveEditableText(`${dir}/f.txt`, "new", "stale-version"),
      fs_move_manifest: () => api.fsMoveManifest(`${dir}/f.txt`),
      fs_copy: () => api.fsCopy(`${dir}/f.txt`, `${dir}/g.txt`, options),
      fs_copy_dir: () => api.fsCopyDir(`${dir}/f.txt`, `${dir}/h.txt`),
      fs_move: () => api.fsMove(`${dir}/h.txt`, `${dir}/i.txt`, options),
      fs_finish_move: () => api.fsFinishMove(`${dir}/nothing`, {}, "t6"),
      fs_rename: () => api.fsRename(`${dir}/i.txt`, `${dir}/j.txt`),
      fs_batch_rename: () => api.fsBatchRename(dir, ["j.txt"], ["k.txt"]),
      fs_create_file: () => api.fsCreateFile(`${dir}/new.txt`),
      fs_split_file: () => api.fsSplitFile(`${dir}/f.txt`, 4),
      fs_combine_files: () => api.fsCombineFiles([`${dir}/f.txt.part001`, `${dir}/f.txt.part002`], `${dir}/joined.txt`),
      fs_trash_entry: () => api.fsTrashEntry(`${dir}/new.txt`, "0:0:0:0"),
      fs_delete: () => api.fsDelete(`${dir}/k.txt`),
      fs_remove: () => api.fsRemove(`${dir}/g.txt`),
      archive_list: () => api.archiveList(`${dir}/none.zip`),
      archive_list_dir: () => api.archiveListDir(`${dir}/none.zip`),
      archive_read_text: () => api.archiveReadText(`${dir}/none.zip`, "a.txt"),
      archive_read_hex: () => api.archiveReadHex(`${dir}/none.zip`, "a.txt", 0, 16),
      archive_extract: () => api.archiveExtract(`${dir}/none.zip`, dir),
      archive_create: () => api.archiveCreate(`${dir}/out.zip`, [`${dir}/f.txt`], dir),
      ftp_connect: () => api.ftpConnect("h1", nowhere),
      ftp_test_connection: () => api.ftpTestConnection(nowhere),
      sftp_connect: () => api.sftpConnect("h1", { ...nowhere, protocol: "sftp" }),
      sftp_test_connection: () => api.sftpTestConnection({ ...nowhere, protocol: "sftp" }),
      bunny_storage_connect: () => api.bunnyStorageConnect("h1", bunny),
      bunny_storage_test_connection: () => api.bunnyStorageTestConnection(bunny),
      cancel_transfer: () => api.cancelTransfer("no-such-transfer"),
      hosting_list: () => api.hostingList(),
      updater_get_status: () => api.updaterGetStatus(),
      updater_install_pending: () => api.updaterInstallPending(),
      ui_open_local_item: () => api.uiOpenLocalItem("relative/path", "open"),
      ui_lookalike_names: () => api.uiLookalikeNames(["a.txt", "\u0430pple.txt", "\uFF41\uFF50\uFF50\uFF4C\uFF45.txt", "caf\u00E9.txt"]),
      ui_show_context_menu: () =>
        api.uiShowContextMenu({ id: "m1", x: 1, y: 2, items: [{ kind: "action", action: "a", label: "A", enabled: true }] }),
      ai_get_settings: () => api.aiGetSettings(),
      ai_save_settings: () => api.aiSaveSettings({ provider: "openai", model: "m", baseUrl: "", apiKey: "" }),
      codex_get_bridge_settings: () => api.codexGetBridgeSettings(),
      codex_save_bridge_settings: () => api.codexSaveBridgeSettings({ enabled: false, port: 0 }),
      codex_get_connector_status: () => api.codexGetConnectorStatus(),
      codex_list_hostings: () => api.codexListHostings(),
      codex_update_active_context: () =>
        api.codexUpdateActiveContext({ activeLocalPath: dir, activeRemotePath: null, activeHostingId: null, localRoots: [dir] }),
      codex_execute_pending_plan: () => api.codexExecutePendingPlan("no-such-plan", true),
      codex_execute_pending_build: () => api.codexExecutePendingBuild("no-such-build"),
    };
    for (const [prefix, family] of [["ftp", api.ftp], ["sftp", api.sftp], ["bunny_storage", api.bunnyStorage]]) {
      Object.assign(calls, {
        [`${prefix}_list`]: () => family.list("h-none", "/", true),
        [`${prefix}_mkdir`]: () => family.mkdir("h-none", "/new"),
        [`${prefix}_delete`]: () => family.delete("h-none", "/old", false),
        [`${prefix}_rename`]: () => family.rename("h-none", "/a", "/b"),
        [`${prefix}_disconnect`]: () => family.disconnect("h-none"),
        [`${prefix}_upload`]: () => family.upload("h-none", `${dir}/f.txt`, "/f.txt", "t1", options),
        [`${prefix}_download`]: () => family.download("h-none", "/f.txt", `${dir}/dl.txt`, "t2"),
        [`${prefix}_upload_dir`]: () => family.uploadDir("h-none", dir, "/d", "t3", options),
        [`${prefix}_download_dir`]: () => family.downloadDir("h-none", "/d", `${dir}/dl`, "t4"),
        [`${prefix}_remove_moved`]: () =>
          family.removeMoved("h-none", "t5", dir, [{ path: "/d", isDirectory: true, size: 0, modified: "" }]),
      });
    }
    const answers = {};
    for (const [name, call] of Object.entries(calls)) {
      answers[name] = await call().then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error: typeof error === "string" ? error : String(error) }),
      );
    }
    return answers;
  }, folder);

  const refused = Object.entries(answers).filter(
    ([, answer]) => !answer.ok && /^Command \S+ not found$|^invalid args /.test(answer.error),
  );
  assert.deepEqual(refused, []);
  // A few answers the bindings' callers rely on.
  assert.equal(answers.cancel_transfer.value, false);
  assert.equal(typeof answers.updater_get_status.value.configured, "boolean");
  assert.equal(answers.updater_install_pending.error, "Nejdřív je potřeba zkontrolovat dostupné aktualizace.");
  assert.equal(answers.fs_move.value, true);
  assert.match(answers.fs_trash_entry.error, /^The selected item changed: /);
  assert.deepEqual(answers.ui_lookalike_names.value, {
    "\u0430pple.txt": { looksLike: "apple.txt", holds: { Cyrl: "\u0430" } },
    "\uFF41\uFF50\uFF50\uFF4C\uFF45.txt": { looksLike: "apple.txt", holds: { wide: "\uFF41\uFF50\uFF4C\uFF45" } },
  });
});

test("a context menu asked of the back end comes back to the page as the chosen action", async () => {
  const answer = await inPage(async ({ api, shell }) => {
    const seen = [];
    const menus = [];
    const stop = await api.onContextMenuAction((payload) => seen.push(payload));
    // The page's own answerer: it picks the entry inside the submenu.
    shell.setPageRequestHandler((request) => {
      if (request.kind !== "contextMenu") return;
      // Menus asked earlier in this page (by the argument checks) are dismissed.
      if (request.menu.id !== "menu-7") return request.choose(null);
      menus.push({ menu: request.menu, x: request.x, y: request.y });
      request.choose(request.menu.items.find((item) => item.kind === "submenu").items[0].id);
    });
    await api.uiShowContextMenu({
      id: "menu-7",
      x: 40,
      y: 60,
      items: [
        { kind: "action", action: "refresh", label: "Refresh", shortcut: "Cmd+R", enabled: true },
        { kind: "separator" },
        { kind: "submenu", label: "Sort by", items: [{ kind: "action", action: "sort:size", label: "Size", enabled: true }] },
      ],
    });
    for (let i = 0; i < 200 && seen.length === 0; i++) await new Promise((resolve) => setTimeout(resolve, 25));
    stop();
    shell.setPageRequestHandler(null);
    return { seen, menus };
  });
  // Shortcuts come in this system's words; an action with ":" in it is reported whole.
  assert.equal(answer.menus.length, 1);
  assert.equal(answer.menus[0].menu.items[0].shortcut, "Ctrl+R");
  assert.deepEqual([answer.menus[0].x, answer.menus[0].y], [40, 60]);
  assert.deepEqual(answer.seen, [{ id: "menu-7", action: "sort:size" }]);
});

test("the message tables use the browser's plural rules", async () => {
  const counts = await inPage(async ({ i18n }) => [
    i18n.formatItemCounts("pl", 5, 22),
    i18n.formatItemCounts("cs", 1, 3),
    i18n.formatItemCounts("en", 3, 1),
  ]);
  assert.deepEqual(counts, ["5 plików, 22 foldery", "1 soubor, 3 složky", "3 files, 1 folder"]);
});
