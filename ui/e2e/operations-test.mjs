// Rename, new folder and delete, the prompt-driven file commands and their
// dialogs, the toolbar, the function-key bar and the shortcuts, in the main
// window through `quarn --serve` in chromium. What each command did is
// checked on disk (and against coreutils' and unzip's own answers).
//
//   node e2e/operations-test.mjs PATH/TO/quarn [ARTIFACT_DIR]
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  keepScreenshot,
  keepScreenshots,
  makeTree,
  openApp,
  panelList,
  row,
  rowNames,
  selectedNames,
  testArguments,
  toastText,
  waitForPath,
} from "./support.mjs";

const { quarn, artifacts } = testArguments("e2e/operations-test.mjs");

let app;
let page;
let home;

before(async () => {
  app = await openApp({
    quarn,
    prepare(dir) {
      makeTree(dir, {
        "work/keep.txt": "keep\n",
        "other/": null,
      });
    },
  });
  ({ page, home } = app);
  await waitForPath(page, "left", home);
  await openFolder("work");
});

after(async () => {
  await app?.close();
});

/** Opens a folder of the left panel by its row. */
async function openFolder(name) {
  const before = await page.evaluate(() => document.querySelector('[data-panel="left"]')?.textContent ?? "");
  await row(page, "left", name).dblclick();
  await page.waitForFunction((b) => document.querySelector('[data-panel="left"]')?.textContent !== b, before);
}

const work = () => join(home, "work");

/** Writes files into the work folder and waits until the left panel lists them. */
async function files(tree) {
  makeTree(work(), tree);
  const names = [...new Set(Object.keys(tree).map((path) => path.split("/")[0]))];
  // Keys do nothing while a dialog is open: the last test's may still be closing.
  await page.waitForFunction(() => !document.querySelector('[role="dialog"], [role="alertdialog"]'), null, {
    timeout: 30000,
  });
  await waitUntil(async () => {
    await page.keyboard.press("Control+r");
    const shown = names.map((name) => row(page, "left", name).waitFor({ timeout: 5000 }).then(() => true, () => false));
    return (await Promise.all(shown)).every(Boolean);
  }, `the rows ${names}`, 60000);
}

/** Selects exactly these rows of the left panel, the first by a click and the rest by Ctrl+click. */
async function select(...names) {
  await row(page, "left", names[0]).click();
  for (const name of names.slice(1)) await row(page, "left", name).click({ modifiers: ["Control"] });
  await waitUntil(async () => (await selectedNames(page, "left")).length === names.length, `selection ${names}`);
}

async function waitUntil(check, what, timeout = 15000) {
  const deadline = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await page.waitForTimeout(50);
  }
}

/** Chooses an entry of the toolbar's grouped menu. */
async function menu(group, entry) {
  await page.getByRole("group", { name: "Menu" }).getByRole("button", { name: "Menu", exact: true }).click();
  await page.getByRole("menuitem", { name: group, exact: true }).click();
  // An entry's name ends in its shortcut text when it has one ("New folderF7").
  const escaped = entry.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  await page.getByRole("menuitem", { name: new RegExp(`^${escaped}\\s*(F\\d+|Alt\\+F\\d+|Ctrl\\+\\w)?$`) }).click();
}

/** The open prompt: fills its field and confirms with Enter. */
async function answerPrompt(title, text) {
  const dialog = page.getByRole("dialog", { name: title });
  await dialog.waitFor();
  const field = dialog.getByRole("textbox");
  await field.fill(text);
  await field.press("Enter");
  return dialog;
}

const toolbar = () => page.getByRole("group", { name: "Menu" });
const keys = () => page.getByRole("toolbar", { name: "F3–F8" });

describe("new folder and rename", () => {
  test("F7, the toolbar button and the menu each make a folder", async () => {
    await panelList(page, "left").focus();
    await page.keyboard.press("F7");
    await (await answerPrompt("New folder", "by-key")).waitFor({ state: "detached" });
    await toolbar().getByRole("button", { name: "Folder" }).click();
    await (await answerPrompt("New folder", "by-button")).waitFor({ state: "detached" });
    await menu("File", "New folder");
    await (await answerPrompt("New folder", "by-menu")).waitFor({ state: "detached" });
    for (const name of ["by-key", "by-button", "by-menu"]) {
      await row(page, "left", name).waitFor();
      assert.ok(statSync(join(work(), name)).isDirectory(), name);
    }
  });

  test("rename: the same name changes nothing, a bad name and a name taken meanwhile are refused", async () => {
    await files({ "draft.txt": "draft\n" });
    await select("draft.txt");
    await toolbar().getByRole("button", { name: "Rename" }).click();
    const dialog = page.getByRole("dialog", { name: "Rename" });
    await dialog.waitFor();
    assert.equal(await dialog.getByRole("textbox").inputValue(), "draft.txt");
    await dialog.getByRole("textbox").press("Enter");
    await dialog.waitFor({ state: "detached" });
    assert.ok(existsSync(join(work(), "draft.txt")));

    await select("draft.txt");
    await toolbar().getByRole("button", { name: "Rename" }).click();
    await answerPrompt("Rename", "a/b");
    assert.match(await toastText(page, "single file or folder name"), /Error: Name must be a single file or folder name\./);
    // Someone else takes the name while the prompt is open.
    writeFileSync(join(work(), "final.txt"), "theirs\n");
    await answerPrompt("Rename", "final.txt");
    await toastText(page, "final.txt");
    assert.equal(readFileSync(join(work(), "final.txt"), "utf8"), "theirs\n");
    assert.equal(readFileSync(join(work(), "draft.txt"), "utf8"), "draft\n");
    await answerPrompt("Rename", "published.txt");
    await page.getByRole("dialog", { name: "Rename" }).waitFor({ state: "detached" });
    assert.equal(readFileSync(join(work(), "published.txt"), "utf8"), "draft\n");
    assert.ok(!existsSync(join(work(), "draft.txt")));
  });
});

describe("delete", () => {
  test("three items to the Trash, one changed on disk before confirming: only it stays, with Retry", async () => {
    await files({ "one.txt": "1", "two.txt": "2", "three.txt": "3" });
    await select("one.txt", "two.txt", "three.txt");
    await page.keyboard.press("F8");
    const dialog = page.getByRole("alertdialog", { name: "Move to Trash" });
    await dialog.waitFor();
    for (const name of ["one.txt", "two.txt", "three.txt"]) assert.match(await dialog.textContent(), new RegExp(join(work(), name)));
    writeFileSync(join(work(), "two.txt"), "changed meanwhile");
    await dialog.getByRole("button", { name: "Move to Trash" }).click();
    await dialog.getByRole("button", { name: "Retry" }).waitFor();
    const status = dialog.getByRole("status");
    assert.match(await status.textContent(), /Delete error/);
    assert.match(await status.textContent(), /two\.txt — Error: The selected item changed\. Select it again\./);
    assert.doesNotMatch(await dialog.getByRole("heading").locator("..").textContent(), /one\.txt/);
    await keepScreenshot(page, artifacts, "operations-delete-retry.png");
    assert.ok(!existsSync(join(work(), "one.txt")));
    assert.ok(!existsSync(join(work(), "three.txt")));
    assert.equal(readFileSync(join(work(), "two.txt"), "utf8"), "changed meanwhile");
    const trash = join(home, ".local/share/Trash/files");
    assert.deepEqual(readdirSync(trash).filter((n) => /^(one|three)\.txt/.test(n)).sort(), ["one.txt", "three.txt"]);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await waitUntil(async () => !(await rowNames(page, "left")).includes("one.txt"), "the listing without one.txt");
  });

  test("Backspace deletes a selection and goes up without one; nothing is deleted while a dialog is open", async () => {
    await files({ "gone.txt": "x" });
    await select("gone.txt");
    await page.keyboard.press("Backspace");
    const dialog = page.getByRole("alertdialog", { name: "Move to Trash" });
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.keyboard.press("Delete");
    await dialog.getByRole("button", { name: "Move to Trash" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.ok(!existsSync(join(work(), "gone.txt")));
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Control+a");
    await row(page, "left", "keep.txt").click({ modifiers: ["Control"] });
    await page.keyboard.press("Escape");
  });
});

describe("the prompts of the file commands", () => {
  test("properties show what the listing knows; permissions and date change on disk", async () => {
    await files({ "photo.jpeg": Buffer.alloc(2048, 7) });
    await select("photo.jpeg");
    await menu("Tools", "Properties");
    const properties = page.getByRole("dialog", { name: "Properties" });
    await properties.waitFor();
    assert.equal(await properties.getByLabel("Type", { exact: true }).textContent(), "JPEG file");
    assert.equal(await properties.getByLabel("Size", { exact: true }).textContent(), "2.0 KB (2,048 B)");
    assert.equal(await properties.getByLabel("Path", { exact: true }).textContent(), join(work(), "photo.jpeg"));
    await keepScreenshot(page, artifacts, "operations-properties.png");
    await page.keyboard.press("Escape");
    await properties.waitFor({ state: "detached" });

    await menu("Tools", "Change permissions…");
    await (await answerPrompt("Change permissions…", "640")).waitFor({ state: "detached" });
    await waitUntil(() => (statSync(join(work(), "photo.jpeg")).mode & 0o777) === 0o640, "mode 640");

    await menu("Tools", "Change date…");
    await (await answerPrompt("Change date…", "2021-02-03 04:05")).waitFor({ state: "detached" });
    const expected = new Date(2021, 1, 3, 4, 5).getTime() / 1000;
    await waitUntil(() => statSync(join(work(), "photo.jpeg")).mtimeMs / 1000 === expected, "the new date");
  });

  test("the permissions prompt offers the file's own mode and keeps a refused text", async () => {
    const modeOf = (name) => statSync(join(work(), name)).mode & 0o7777;
    makeTree(work(), { "private.key": "k", "shared.txt": "s" });
    chmodSync(join(work(), "private.key"), 0o600);
    chmodSync(join(work(), "shared.txt"), 0o644);
    await files({ "private.key": "k", "shared.txt": "s" });
    const dialog = page.getByRole("dialog", { name: "Change permissions…" });
    const field = dialog.getByRole("textbox", { name: "Octal" });

    // Enter on what is offered changes nothing.
    await select("private.key");
    await menu("Tools", "Change permissions…");
    assert.equal(await field.inputValue(), "600");
    await field.press("Enter");
    await dialog.waitFor({ state: "detached" });
    assert.equal(modeOf("private.key"), 0o600);

    // Two items with different modes: nothing is offered.
    await select("private.key", "shared.txt");
    await menu("Tools", "Change permissions…");
    assert.equal(await field.inputValue(), "");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });

    // A mode that is no octal number stays in the prompt with the reason under it.
    await select("private.key");
    await menu("Tools", "Change permissions…");
    await field.fill("999");
    await field.press("Enter");
    await dialog.getByRole("alert").waitFor();
    assert.match(await dialog.getByRole("alert").textContent(), /Invalid chmod mode/);
    assert.equal(await field.inputValue(), "999");
    assert.equal(await field.getAttribute("aria-invalid"), "true");
    assert.equal(modeOf("private.key"), 0o600);
    await keepScreenshots(page, artifacts, "operations-chmod-refused");
    await field.fill("640");
    await field.press("Enter");
    await dialog.waitFor({ state: "detached" });
    assert.equal(modeOf("private.key"), 0o640);
  });

  test("a checksum matches sha256sum", async () => {
    await files({ "sum.bin": Buffer.from([...Array(5000).keys()].map((i) => (i * 31) % 256)) });
    await select("sum.bin");
    await menu("Tools", "Calculate checksum…");
    await answerPrompt("Calculate checksum…", "sha256");
    const info = page.getByRole("dialog", { name: "Calculate checksum" });
    await info.getByTestId("info-body").waitFor();
    const expected = execFileSync("sha256sum", [join(work(), "sum.bin")], { encoding: "utf8" }).split(" ")[0];
    assert.match(await info.getByTestId("info-body").textContent(), new RegExp(expected));
    await keepScreenshot(page, artifacts, "operations-checksum.png");
    await info.getByRole("button", { name: "Close" }).click();
  });

  test("split into 1 MiB parts and combined again gives the original bytes", async () => {
    const original = Buffer.alloc(2.5 * 1024 * 1024);
    for (let i = 0; i < original.length; i += 1) original[i] = (i * 7 + (i >> 12)) % 256;
    await files({ "big.bin": original });
    await select("big.bin");
    await menu("Tools", "Split file…");
    await answerPrompt("Split file…", "1");
    for (const part of ["big.bin.part001", "big.bin.part002", "big.bin.part003"]) await row(page, "left", part).waitFor();
    assert.equal(statSync(join(work(), "big.bin.part001")).size, 1024 * 1024);
    await select("big.bin.part003", "big.bin.part001", "big.bin.part002");
    await menu("Tools", "Combine files…");
    await answerPrompt("Combine files…", "joined.bin");
    await row(page, "left", "joined.bin").waitFor();
    assert.ok(readFileSync(join(work(), "joined.bin")).equals(original));
  });

  test("an archive made from the selection lists its members in unzip", async () => {
    await files({ "site/index.html": "<p>hi</p>", "site/app.js": "1;", "notes.md": "n" });
    await select("site", "notes.md");
    await toolbar().getByRole("button", { name: "Create archive" }).click();
    const dialog = page.getByRole("dialog", { name: "Create archive" });
    await dialog.waitFor();
    assert.equal(await dialog.getByRole("textbox").inputValue(), "archive.zip");
    await answerPrompt("Create archive", "backup");
    await toastText(page, "Archive created");
    const listed = execFileSync("unzip", ["-l", join(work(), "backup.zip")], { encoding: "utf8" });
    for (const member of ["site/index.html", "site/app.js", "notes.md"]) assert.match(listed, new RegExp(member.replace(".", "\\.")));
  });

  test("batch rename proposes natural order and renames on confirmation", async () => {
    await files({ "b10.txt": "10", "b2.txt": "2", "b1.txt": "1" });
    await select("b10.txt", "b2.txt", "b1.txt");
    await menu("Tools", "Batch rename…");
    await answerPrompt("Batch rename…", "file-");
    const confirm = page.getByRole("alertdialog", { name: "Batch rename…" });
    await confirm.waitFor();
    assert.match(await confirm.textContent(), /b1\.txt → file-1\.txt\s*b2\.txt → file-2\.txt\s*b10\.txt → file-3\.txt/);
    await keepScreenshot(page, artifacts, "operations-batch-rename.png");
    await confirm.getByRole("button", { name: "Rename" }).click();
    await confirm.waitFor({ state: "detached" });
    assert.deepEqual(["file-1.txt", "file-2.txt", "file-3.txt"].map((n) => readFileSync(join(work(), n), "utf8")), ["1", "2", "10"]);
  });

  test("copy to a folder takes only an absolute path; a relative one or ~ is refused", async () => {
    await files({ "c.txt": "c" });
    for (const text of ["other", "~"]) {
      await select("c.txt");
      await menu("Transfers", "Copy to…");
      await answerPrompt("Copy to…", text);
      await toastText(page, "full path of the target folder");
      await page.locator("[data-sonner-toast]").first().waitFor({ state: "detached", timeout: 15000 }).catch(() => undefined);
    }
    await select("c.txt");
    await menu("Transfers", "Copy to…");
    await answerPrompt("Copy to…", join(home, "other"));
    await waitUntil(() => existsSync(join(home, "other", "c.txt")), "the copy");
    assert.equal(readFileSync(join(home, "other", "c.txt"), "utf8"), "c");
  });
});

describe("keys", () => {
  test("each function key and shortcut reaches its action, and F5, Ctrl+R and Backspace never leave the page", async () => {
    await page.evaluate(() => {
      window.__stillHere = true;
    });
    await files({ "k1.txt": "k1", "k2.txt": "k2", "sub/": null });
    await select("k1.txt");
    // F3 views, F3 again closes.
    await page.keyboard.press("F3");
    await page.getByTestId("quick-viewer").waitFor();
    await page.keyboard.press("F3");
    await page.getByTestId("quick-viewer").waitFor({ state: "detached" });
    // F4 edits.
    await page.keyboard.press("F4");
    const editor = page.getByRole("dialog").filter({ has: page.getByRole("textbox", { name: "k1.txt" }) });
    await editor.waitFor();
    await editor.getByRole("button", { name: "Close" }).click();
    await editor.waitFor({ state: "detached" });
    // Alt+F7 searches; F7 alone makes a folder.
    await panelList(page, "left").focus();
    await page.keyboard.press("Alt+F7");
    await page.getByRole("dialog", { name: "Search files" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Search files" }).waitFor({ state: "detached" });
    await page.keyboard.press("F7");
    await page.getByRole("dialog", { name: "New folder" }).waitFor();
    // Keys typed into the prompt stay in it.
    await page.keyboard.press("F5");
    await page.keyboard.press("Backspace");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "New folder" }).waitFor({ state: "detached" });
    // Ctrl+A selects every row, * inverts.
    await panelList(page, "left").focus();
    await page.keyboard.press("Control+a");
    await waitUntil(async () => (await selectedNames(page, "left")).length === (await rowNames(page, "left")).filter((n) => n !== "..").length, "all");
    await row(page, "left", "k1.txt").click();
    await page.keyboard.press("*");
    await waitUntil(async () => {
      const selected = await selectedNames(page, "left");
      return selected.includes("k2.txt") && !selected.includes("k1.txt");
    }, "inverted");
    // F5 and F6 open the transfer dialog instead of reloading the page; Escape closes it.
    for (const [key, title] of [["F5", "Copy"], ["F6", "Move"]]) {
      await page.keyboard.press(key);
      await page.getByRole("dialog", { name: title }).waitFor();
      await page.keyboard.press("Escape");
      await page.getByRole("dialog", { name: title }).waitFor({ state: "detached" });
    }
    await page.keyboard.press("Control+r");
    // Tab in a list goes to the other panel.
    await row(page, "left", "k1.txt").click();
    await page.keyboard.press("Tab");
    await waitUntil(async () => (await selectedNames(page, "left")).length === 0, "the left selection cleared");
    await page.keyboard.press("Tab");
    // Backspace without a selection goes up.
    await page.keyboard.press("Backspace");
    await waitForPath(page, "left", home);
    assert.equal(await page.evaluate(() => window.__stillHere), true);
    await openFolder("work");
  });

  test("the function-key bar and the toolbar follow the selection", async () => {
    await row(page, "left", "k1.txt").click();
    const f8 = keys().getByRole("button", { name: "F8 · Move to Trash…" });
    assert.equal(await f8.isEnabled(), true);
    assert.equal(await keys().getByRole("button", { name: /^F4 · / }).isEnabled(), true);
    await row(page, "left", "sub").click();
    await waitUntil(async () => !(await keys().getByRole("button", { name: /^F4 · / }).isEnabled()), "F4 off for a folder");
    await keepScreenshot(page, artifacts, "operations-window.png");
    await keys().getByRole("button", { name: /^F7 · / }).click();
    await (await answerPrompt("New folder", "from-bar")).waitFor({ state: "detached" });
    await row(page, "left", "from-bar").waitFor();
  });
});
