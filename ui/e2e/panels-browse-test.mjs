// Browsing with the two file panels through `quarn --serve` in chromium:
// both start in the sandbox home; folders open and close with the keyboard,
// double clicks, the parent button and the path bar; zip and tar.gz archives
// are browsed like folders and left again; a folder the host may not read
// shows the error and leaves the panel usable. The host runs as an
// unprivileged user so that file permissions apply to it.
//
//   node e2e/panels-browse-test.mjs PATH/TO/quarn [ARTIFACT_DIR]
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import {
  keepScreenshot,
  makeTree,
  openApp,
  panelList,
  panelOf,
  row,
  rowNames,
  testArguments,
  toastText,
  waitForPath,
} from "./support.mjs";

const { quarn, artifacts } = testArguments("e2e/panels-browse-test.mjs");

const ARCHIVE_TREE = { "readme.txt": "read me\n", "docs/guide.md": "# guide\n", "docs/img/logo.png": "png" };

let app;
let page;
let home;

before(async () => {
  app = await openApp({
    quarn,
    unprivileged: true,
    prepare(dir) {
      makeTree(dir, {
        "Documents/report.txt": "report",
        "Documents/sub/deep.txt": "deep",
        Music: null,
        "locked/secret.txt": "secret",
        "notes.txt": "notes",
      });
      const source = join(dir, "..", "archive-source");
      mkdirSync(source);
      makeTree(source, ARCHIVE_TREE);
      execFileSync("zip", ["-qr", join(dir, "bundle.zip"), "readme.txt", "docs"], { cwd: source });
      execFileSync("tar", ["czf", join(dir, "bundle.tar.gz"), "readme.txt", "docs"], { cwd: source });
      chmodSync(join(dir, "locked"), 0o000);
    },
  });
  ({ page, home } = app);
  await waitForPath(page, "left", home);
});

after(async () => {
  if (app) chmodSync(join(app.home, "locked"), 0o755);
  await app?.close();
});

test("both panels show the sandbox home, folders first", async () => {
  await waitForPath(page, "right", home);
  const expected = ["..", "Documents", "locked", "Music", "bundle.tar.gz", "bundle.zip", "notes.txt"];
  assert.deepEqual(await rowNames(page, "left"), expected);
  assert.deepEqual(await rowNames(page, "right"), expected);
  assert.match(await panelOf(page, "left").innerText(), /3 files, 3 folders \| \d+(\.\d)? (B|KB)/);
  // The left panel is active: its list has the focus and its cursor row.
  const left = panelList(page, "left");
  assert.equal(await left.evaluate((e) => e === document.activeElement), true);
  assert.equal(await left.getAttribute("aria-activedescendant"), "left-file-0");
});

test("the keyboard opens a folder and goes back up", async () => {
  const left = panelList(page, "left");
  await left.focus();
  await page.keyboard.press("d"); // type-to-find: Documents
  assert.equal(await left.getAttribute("aria-activedescendant"), "left-file-1");
  await page.keyboard.press("Enter");
  await waitForPath(page, "left", join(home, "Documents"));
  assert.deepEqual(await rowNames(page, "left"), ["..", "sub", "report.txt"]);
  // A new folder puts the cursor on its first row.
  assert.equal(await left.getAttribute("aria-activedescendant"), "left-file-0");
  await page.keyboard.press("End");
  await page.keyboard.press("Home");
  await page.keyboard.press("Enter");
  await waitForPath(page, "left", home);
});

test("double clicks, the parent button and the path bar navigate", async () => {
  await row(page, "right", "Documents").dblclick();
  await waitForPath(page, "right", join(home, "Documents"));
  await row(page, "right", "sub").dblclick();
  await waitForPath(page, "right", join(home, "Documents/sub"));
  await panelOf(page, "right").getByRole("button", { name: "Parent folder" }).click();
  await waitForPath(page, "right", join(home, "Documents"));
  await row(page, "right", "..").dblclick();
  await waitForPath(page, "right", home);

  await panelOf(page, "right").getByRole("button", { name: home, exact: true }).click();
  const field = panelOf(page, "right").getByRole("textbox");
  await field.fill(`  ${join(home, "Music")}  `);
  await field.press("Enter");
  await waitForPath(page, "right", join(home, "Music"));
  assert.deepEqual(await rowNames(page, "right"), [".."]);
  assert.match(await panelOf(page, "right").innerText(), /0 files, 0 folders \| 0 B/);
  await row(page, "right", "..").dblclick();
  await waitForPath(page, "right", home);
  // Working in the right panel made it the active one.
  assert.equal(await panelList(page, "right").evaluate((e) => e === document.activeElement), true);
});

for (const [archive, how] of [
  ["bundle.zip", "double clicks"],
  ["bundle.tar.gz", "the keyboard"],
]) {
  test(`a ${archive.slice(7)} archive is browsed like a folder with ${how}, and left again`, async () => {
    const left = panelList(page, "left");
    const open = async (name) => {
      if (how === "double clicks") {
        await row(page, "left", name).dblclick();
      } else {
        await left.focus();
        await page.keyboard.press(name === ".." ? "Home" : name[0]);
        await page.keyboard.press("Enter");
      }
    };
    const inside = `${join(home, archive)}!/`;
    await open(archive);
    await waitForPath(page, "left", inside);
    assert.deepEqual(await rowNames(page, "left"), ["..", "docs", "readme.txt"]);
    await open("docs");
    await waitForPath(page, "left", `${inside}docs`);
    await open("img");
    await waitForPath(page, "left", `${inside}docs/img`);
    assert.deepEqual(await rowNames(page, "left"), ["..", "logo.png"]);
    if (archive === "bundle.zip") await keepScreenshot(page, artifacts, "panels-archive.png");
    for (const back of [`${inside}docs`, inside, home]) {
      await open("..");
      await waitForPath(page, "left", back);
    }
  });
}

test("a folder the host may not read shows the error and the panel stays usable", async () => {
  await row(page, "left", "locked").dblclick();
  const text = await toastText(page, "Failed to open folder");
  assert.match(text, new RegExp(`Access denied: ${join(home, "locked").replace(/[/.]/g, "\\$&")}`));
  await keepScreenshot(page, artifacts, "panels-unreadable.png");
  assert.equal(await panelOf(page, "left").getByRole("button", { name: home, exact: true }).count(), 1);
  await row(page, "left", "Documents").dblclick();
  await waitForPath(page, "left", join(home, "Documents"));
});
