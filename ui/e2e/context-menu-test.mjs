// The panels' context menu (drawn by the page in a browser, as the loopback
// host asks), the file clipboard between panels, and the agent's plans and
// builds waiting for the user's confirmation, in the main window through
// `quarn --serve` in chromium.
//
//   node e2e/context-menu-test.mjs PATH/TO/quarn [ARTIFACT_DIR]
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { askBridge, freePort, invokeHost } from "./bridge.mjs";
import { makeZip } from "./fixtures.mjs";
import {
  keepScreenshot,
  keepScreenshots,
  makeTree,
  openApp,
  panelList,
  removeTree,
  row,
  rowNames,
  selectedNames,
  settled,
  testArguments,
  toastText,
  waitForPath,
} from "./support.mjs";

const { quarn, artifacts } = testArguments("e2e/context-menu-test.mjs");

let app;
let page;
let home;
let bin;
const src = () => join(home, "src");
const dst = () => join(home, "dst");

before(async () => {
  // The host's PATH holds a stand-in `npm` and nothing else, so the one allowed build that
  // exists writes a file, and any other allowed build cannot start.
  bin = mkdtempSync(join(tmpdir(), "quarn-e2e-bin-"));
  writeFileSync(join(bin, "npm"), "#!/bin/sh\necho built > built.txt\necho \"ran $*\"\n");
  chmodSync(join(bin, "npm"), 0o755);
  // No application entries or MIME defaults anywhere: nothing is set to open a file.
  app = await openApp({
    quarn,
    env: { PATH: bin, XDG_DATA_DIRS: bin, XDG_CONFIG_DIRS: bin, XDG_CONFIG_HOME: bin },
    prepare(dir) {
      makeTree(dir, {
        "src/a.txt": "alpha\n",
        "src/b.txt": "beta\n",
        "src/dir/inner.txt": "inner\n",
        "src/proj/package.json": '{"scripts":{"build":"true"}}\n',
        "src/pack.zip": makeZip({ "docs/notes.md": "notes\n", "docs/more.md": "more\n", "top.txt": "top\n" }),
        "dst/": null,
      });
    },
    // Lets the test hand the page an event on its live event stream, for events the back end does not send yet.
    init: () => {
      const Native = window.EventSource;
      window.EventSource = class extends Native {
        constructor(...args) {
          super(...args);
          window.__quarnStream = this;
        }
      };
    },
  });
  ({ page, home } = app);
  await waitForPath(page, "left", home);
  await waitForPath(page, "right", home);
  await open("left", "src");
  await open("right", "dst");
});

after(async () => {
  await app?.close();
  if (bin) removeTree(bin);
});

async function waitUntil(check, what, timeout = 20000) {
  const deadline = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await page.waitForTimeout(50);
  }
}

/** Opens a row of a side (folder, archive or ".."), waiting until the side shows `path`. */
async function open(side, name, path = null) {
  await row(page, side, name).dblclick();
  if (path !== null) await waitForPath(page, side, path);
  else await row(page, side, "..").waitFor();
  await page.waitForTimeout(50);
}

/** Right-clicks a row, or the empty space below the rows, and waits for the menu. */
async function rightClick(side, name = null) {
  if (name !== null) {
    await row(page, side, name).click({ button: "right" });
  } else {
    const box = await panelList(page, side).boundingBox();
    await panelList(page, side).click({ button: "right", position: { x: 40, y: box.height - 8 } });
  }
  const menu = page.getByTestId("page-context-menu");
  await menu.waitFor();
  return menu;
}

const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** Chooses an entry of the open menu, through its submenus: `choose("Clipboard", "Copy files (2)")`. */
async function choose(...labels) {
  const menu = page.getByTestId("page-context-menu");
  let scope = menu;
  for (const label of labels.slice(0, -1)) {
    const trigger = scope.getByRole("menuitem", { name: new RegExp(`^${escaped(label)}\\s*›$`) });
    await trigger.hover();
    scope = trigger.locator("xpath=..").getByRole("menu");
  }
  // An entry's name ends in its shortcut text when it has one ("New folderF7").
  const entry = labels.at(-1);
  await scope.getByRole("menuitem", { name: new RegExp(`^${escaped(entry)}\\s*(F\\d+|Alt\\+F\\d+|Ctrl\\+\\w)?$`) }).click();
  await menu.waitFor({ state: "detached" });
}

/** The labels of the open menu's top level, separators as "---". */
async function topLevel() {
  return page.getByTestId("page-context-menu").evaluate((menu) =>
    [...menu.children].map((child) => {
      if (child.getAttribute("role") === "separator") return "---";
      const item = child.getAttribute("role") === "menuitem" ? child : child.querySelector('[role="menuitem"]');
      return item.firstChild.textContent;
    }),
  );
}

describe("the context menu", () => {
  test("a right click on a row selects it alone, and the chosen entry runs on it", async () => {
    await row(page, "left", "b.txt").click();
    await rightClick("left", "a.txt");
    assert.deepEqual(await selectedNames(page, "left"), ["a.txt"]);
    assert.deepEqual(await topLevel(), [
      "Open in system",
      "Open",
      "---",
      "Copy to other panel",
      "Move to other panel",
      "Rename",
      "---",
      "Clipboard",
      "Tools",
      "Properties",
      "---",
      "Move to Trash…",
    ]);
    await keepScreenshot(page, artifacts, "context-menu-file.png");
    await choose("Properties");
    const dialog = page.getByRole("dialog").filter({ hasText: "a.txt" });
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  test("a right click on empty space clears the selection, and a submenu entry runs on the panel", async () => {
    await row(page, "left", "b.txt").click();
    await rightClick("left");
    assert.deepEqual(await selectedNames(page, "left"), []);
    await choose("Selection", "Select all");
    await settled(page, async () => (await selectedNames(page, "left")).sort(), ["a.txt", "b.txt", "dir", "pack.zip", "proj"]);
    await row(page, "left", "a.txt").click();
  });

  test("Escape closes the menu without running anything", async () => {
    await rightClick("left", "a.txt");
    await page.keyboard.press("Escape");
    await page.getByTestId("page-context-menu").waitFor({ state: "detached" });
    await page.waitForTimeout(300);
    assert.equal(await page.getByRole("dialog").count(), 0);
  });

  test("an answer that comes after the panel moved is dropped, and the next menu works", async () => {
    // Holds the request to show the menu until the panel has moved.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const hold = async (route) => {
      if (route.request().postDataJSON()?.cmd === "ui_show_context_menu") await held;
      await route.continue();
    };
    await page.route("**/ipc/invoke", hold);
    try {
      await row(page, "left", "a.txt").click({ button: "right" });
      await open("left", "..", home);
      release();
      await page.getByTestId("page-context-menu").waitFor();
      await choose("Rename");
      await page.waitForTimeout(500);
      assert.equal(await page.getByRole("dialog").count(), 0, "the late answer opened a prompt");
    } finally {
      await page.unroute("**/ipc/invoke", hold);
    }
    await open("left", "src", src());
    await rightClick("left", "a.txt");
    await choose("Rename");
    const prompt = page.getByRole("dialog", { name: "Rename" });
    await prompt.waitFor();
    assert.equal(await prompt.getByRole("textbox").inputValue(), "a.txt");
    await page.keyboard.press("Escape");
    await prompt.waitFor({ state: "detached" });
  });
});

describe("desktop actions", () => {
  test("say in plain words what the desktop lacks", async () => {
    await rightClick("left", "a.txt");
    await choose("Open in system");
    assert.match(await toastText(page, "No application is set"), /^No application is set to open this kind of file\.$/m);

    await row(page, "left", "a.txt").click();
    await page.getByRole("group", { name: "Menu" }).getByRole("button", { name: "Menu", exact: true }).click();
    await page.getByRole("menuitem", { name: "File", exact: true }).click();
    await page.getByRole("menuitem", { name: "Open in VS Code", exact: true }).click();
    assert.match(
      await toastText(page, "Visual Studio Code"),
      /^Visual Studio Code is not installed \(no `code` command found\)\.$/m,
    );
  });
});

describe("the file clipboard", () => {
  test("files and a folder copied in one panel are pasted into the other", async () => {
    await row(page, "left", "dir").click();
    await row(page, "left", "a.txt").click({ modifiers: ["Control"] });
    await rightClick("left", "a.txt");
    await choose("Clipboard", "Copy files (2)");
    assert.match(await toastText(page, "Copy files"), /2/);
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("quarn.fileClipboard.v1")));
    assert.deepEqual(stored, [
      { path: join(src(), "dir"), isDirectory: true },
      { path: join(src(), "a.txt"), isDirectory: false },
    ]);

    await rightClick("right");
    await choose("Paste files");
    await settled(page, () => rowNames(page, "right"), ["..", "dir", "a.txt"], 20000);
    assert.equal(readFileSync(join(dst(), "a.txt"), "utf8"), "alpha\n");
    assert.equal(readFileSync(join(dst(), "dir/inner.txt"), "utf8"), "inner\n");
    // The clipboard stays after a paste.
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem("quarn.fileClipboard.v1"))).length, 2);
  });

  test("pasting into the folder the files came from is refused", async () => {
    await rightClick("left");
    await choose("Paste files");
    assert.match(await toastText(page, "Source and target are the same file."), /^Error: Source and target are the same file\./);
  });

  test("entries copied inside an archive are extracted without their archive folder", async () => {
    await open("left", "pack.zip");
    await open("left", "docs");
    await row(page, "left", "notes.md").click();
    await row(page, "left", "more.md").click({ modifiers: ["Control"] });
    await rightClick("left", "notes.md");
    await choose("Clipboard", "Copy files (2)");
    await toastText(page, "Copy files");

    // No pasting inside an archive.
    await rightClick("left");
    assert.ok(!(await topLevel()).includes("Paste files"));
    await page.keyboard.press("Escape");

    await rightClick("right");
    await choose("Paste files");
    await waitUntil(() => existsSync(join(dst(), "notes.md")) && existsSync(join(dst(), "more.md")), "the extracted entries");
    assert.equal(readFileSync(join(dst(), "notes.md"), "utf8"), "notes\n");
    assert.ok(!existsSync(join(dst(), "docs")));
    await open("left", "..");
    await open("left", "..", src());
  });
});

const invoke = (cmd, args) => invokeHost(app.url, cmd, args);

describe("the agent's plans and builds", () => {
  let bridge;
  /** Answers of the stand-in for running a plan (the back end's plan execution), by the call's arguments. */
  let planAnswer;
  const planCalls = [];
  const standIn = async (route) => {
    const body = route.request().postDataJSON();
    if (body?.cmd !== "codex_execute_pending_plan") return route.continue();
    planCalls.push(body.args);
    const value = await planAnswer(body.args);
    return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, value }) });
  };

  before(async () => {
    const port = await freePort();
    const settings = await invoke("codex_save_bridge_settings", { settings: { enabled: true, port } });
    bridge = { port, token: settings.sessionToken };
    await page.route("**/ipc/invoke", standIn);
  });

  after(async () => {
    await page.unroute("**/ipc/invoke", standIn);
  });

  const ask = (tool, body) => askBridge(bridge, tool, body);

  const announce = (name, payload) =>
    page.evaluate(([event, data]) => window.__quarnStream.dispatchEvent(new MessageEvent(event, { data })), [name, JSON.stringify(payload)]);

  const info = (title) => page.getByRole("dialog", { name: title });
  const body = (title) => info(title).getByTestId("info-body").innerText();
  const close = async (title) => {
    await info(title).getByRole("button", { name: "Close", exact: true }).click();
    await info(title).waitFor({ state: "detached" });
  };

  test("the agent sees the panels' folders", async () => {
    await settled(page, async () => (await ask("quarn_get_active_context", {})).activeContext.localRoots, [src(), dst()]);
  });

  test("a build runs only when confirmed; a build that cannot start is offered again", async () => {
    const proj = join(src(), "proj");
    await ask("quarn_run_build_command", { command: "npm run build", workingDir: proj });
    const asked = info("Codex build requires confirmation");
    await asked.waitFor();
    assert.match(await body("Codex build requires confirmation"), /^Request ID: .+\nCommand: npm run build\nWorking dir: .+\/src\/proj\n\nThe command will run locally only after this Quarn confirmation\.$/);
    assert.ok(!existsSync(join(proj, "built.txt")));
    await keepScreenshot(page, artifacts, "codex-build.png");
    await asked.getByRole("button", { name: "Run build" }).click();
    await info("Codex build executed").waitFor();
    const result = JSON.parse(await body("Codex build executed"));
    assert.equal(result.status, "done");
    assert.equal(result.stdout, "ran run build");
    assert.ok(existsSync(join(proj, "built.txt")));
    assert.equal(await info("Codex build executed").getByRole("button", { name: "Run build" }).count(), 0);
    await close("Codex build executed");

    await ask("quarn_run_build_command", { command: "cargo build --release", workingDir: proj });
    await info("Codex build requires confirmation").getByRole("button", { name: "Run build" }).click();
    const failed = info("Codex build failed");
    await failed.waitFor();
    assert.match(await body("Codex build failed"), /^Build command failed to start: /);
    // The request stays offered; the back end has let go of it, and says so.
    await failed.getByRole("button", { name: "Run build" }).click();
    await settled(page, () => body("Codex build failed"), "Pending Codex build not found or already executed");
    await close("Codex build failed");
  });

  test("a plan from the agent is shown, approved and run", async () => {
    const plan = await ask("quarn_create_upload_plan", { localPath: join(src(), "a.txt"), remotePath: "/site" });
    const planId = plan.id ?? plan.planId;
    planAnswer = (args) => ({ status: "done", planId: args.planId, executedActions: 1, failedActions: 0, errors: [] });
    await ask("quarn_execute_plan", { planId });
    const dialog = info("Approve the transfer plan");
    await dialog.waitFor();
    const text = await body("Approve the transfer plan");
    // What will be written comes first, then the plan's summary.
    assert.match(text, new RegExp(`^Upload: /site\nPlan: upload\nPlan ID: ${planId}\n`));
    assert.match(text, /\nActions: 1\n/);
    await keepScreenshot(page, artifacts, "codex-plan.png");
    await dialog.getByRole("button", { name: "Run transfers" }).click();
    await info("Done").waitFor();
    assert.deepEqual(planCalls.at(-1), { planId, dismiss: false });
    assert.equal(JSON.parse(await body("Done")).executedActions, 1);
    await close("Done");
  });

  test("a large plan lists its first 20 actions and how many more, above its summary", async () => {
    const actions = Array.from({ length: 20 }, (_, i) => ({
      actionType: i % 3 === 0 ? "uploadChangedFile" : "uploadNewFile",
      localPath: join(src(), `site/page-${String(i + 1).padStart(2, "0")}.html`),
      remotePath: `/site/page-${String(i + 1).padStart(2, "0")}.html`,
      size: 2048,
      destructive: i % 3 === 0,
    }));
    await announce("quarn-codex-plan-pending", {
      planId: "big-1",
      kind: "syncLocalToRemote",
      hostingId: "site-1",
      localBasePath: join(src(), "site"),
      remoteBasePath: "/site",
      actions,
      actionsNotListed: 14,
      report: { actionCounts: { uploadNewFile: 23, uploadChangedFile: 11 }, totalActions: 40, destructiveActions: 11, totalBytes: 69632, risks: [] },
    });
    const dialog = info("Approve the transfer plan");
    await dialog.waitFor();
    const lines = (await body("Approve the transfer plan")).split("\n");
    assert.equal(lines[0], "Upload changed: /site/page-01.html");
    assert.equal(lines[1], "Upload new: /site/page-02.html");
    assert.equal(lines[19], "Upload new: /site/page-20.html");
    assert.equal(lines[20], "+14 more");
    assert.equal(lines[21], "Plan: syncLocalToRemote");
    await keepScreenshots(page, artifacts, "codex-plan-confirmation");
    await close("Approve the transfer plan");
  });

  const deleteOnly = (planId) => ({
    planId,
    kind: "syncLocalToRemote",
    hostingId: "site-1",
    localBasePath: src(),
    remoteBasePath: "/site",
    report: { actionCounts: { deleteRemoteFile: 2 }, totalActions: 2, destructiveActions: 2, totalBytes: 0, risks: ["Deletes 2 remote files"] },
  });
  const approval = (planId) => ({
    status: "requiresDeleteConfirmation",
    planId,
    executedActions: 0,
    failedActions: 0,
    errors: [],
    deleteApprovalId: `${planId}-deletes`,
    deletePaths: ["/site/old-1.txt", "/site/old-2.txt"],
    deleteSide: "remote",
    hostingId: "site-1",
  });

  test("a delete-only plan goes through both approvals, then another is dismissed at the second", async () => {
    planAnswer = (args) =>
      args.planId.endsWith("-deletes")
        ? { status: "done", planId: args.planId, executedActions: 1, failedActions: 1, errors: [{ actionType: "deleteRemoteFile", localPath: null, remotePath: "/site/old-2.txt", error: "gone" }] }
        : approval(args.planId);
    await announce("quarn-codex-plan-pending", deleteOnly("del-1"));
    const review = info("Review the synchronization plan");
    await review.waitFor();
    assert.match(await body("Review the synchronization plan"), /^There are no files to transfer\. Continue to review which files to delete\.\nPlan: syncLocalToRemote\nPlan ID: del-1\nHosting ID: site-1\n/);
    await review.getByRole("button", { name: "Review file deletions" }).click();

    const confirm = page.getByRole("alertdialog", { name: "Delete from server permanently…" });
    await confirm.waitFor();
    assert.equal(await review.count(), 0);
    assert.equal(await confirm.getByText("Server · site-1").count(), 1);
    assert.equal(await confirm.getByText("/site/old-2.txt").count(), 1);
    await keepScreenshot(page, artifacts, "codex-delete-approval.png");
    await confirm.getByRole("button", { name: "Delete from server permanently", exact: true }).click();
    await info("Delete error").waitFor();
    assert.deepEqual(planCalls.slice(-2), [
      { planId: "del-1", dismiss: false },
      { planId: "del-1-deletes", dismiss: false },
    ]);
    await close("Delete error");

    await announce("quarn-codex-plan-pending", deleteOnly("del-2"));
    await info("Review the synchronization plan").getByRole("button", { name: "Review file deletions" }).click();
    await confirm.waitFor();
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await confirm.waitFor({ state: "detached" });
    await waitUntil(() => planCalls.at(-1)?.planId === "del-2-deletes", "the dismissal");
    assert.deepEqual(planCalls.slice(-2), [
      { planId: "del-2", dismiss: false },
      { planId: "del-2-deletes", dismiss: true },
    ]);
    assert.equal(await page.getByRole("dialog").count(), 0);
  });

  test("an answer for an older plan leaves a newer one on screen, and the button runs the newer one", async () => {
    let finishOld;
    planAnswer = (args) =>
      args.planId === "old"
        ? new Promise((resolve) => (finishOld = () => resolve({ status: "done", planId: "old", executedActions: 1, failedActions: 0, errors: [] })))
        : { status: "done", planId: args.planId, executedActions: 2, failedActions: 0, errors: [] };
    const upload = (planId) => ({ ...deleteOnly(planId), report: { actionCounts: { uploadNewFile: 1 }, totalActions: 1 } });
    await announce("quarn-codex-plan-pending", upload("old"));
    await info("Approve the transfer plan").getByRole("button", { name: "Run transfers" }).click();
    await waitUntil(() => typeof finishOld === "function", "the old plan's call");
    await announce("quarn-codex-plan-pending", upload("new"));
    await settled(page, async () => (await body("Approve the transfer plan")).split("\n")[1], "Plan ID: new");
    finishOld();
    await toastText(page, "Plan ID: old");
    assert.equal((await body("Approve the transfer plan")).split("\n")[1], "Plan ID: new");
    const run = info("Approve the transfer plan").getByRole("button", { name: "Run transfers" });
    await waitUntil(() => run.isEnabled(), "the button");
    await run.click();
    await info("Done").waitFor();
    assert.deepEqual(planCalls.at(-1), { planId: "new", dismiss: false });
    assert.equal(JSON.parse(await body("Done")).planId, "new");
    await close("Done");
  });
});
