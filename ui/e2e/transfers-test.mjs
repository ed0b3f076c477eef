// Copies and moves between two local panels through the transfer dialog, in
// the main window through `quarn --serve` in chromium: F5, F6 and a drop all
// open the same dialog; what the transfer did is checked on disk.
//
//   node e2e/transfers-test.mjs PATH/TO/quarn [ARTIFACT_DIR]
import assert from "node:assert/strict";
import { existsSync, readFileSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  keepScreenshot,
  keepScreenshots,
  makeTree,
  openApp,
  row,
  selectedNames,
  settled,
  testArguments,
  toastText,
  waitForPath,
} from "./support.mjs";

const { quarn, artifacts } = testArguments("e2e/transfers-test.mjs");

let app;
let page;
let home;

before(async () => {
  app = await openApp({
    quarn,
    prepare(dir) {
      makeTree(dir, { "src/a.txt": "new a\n", "src/b.txt": "b\n", "src/sub/c.txt": "c\n", "dst/a.txt": "old a\n" });
      // Two folders to compare: one name on each side only, one name on both with other content of the same date.
      makeTree(dir, {
        "cmp-l/only-left.txt": "l\n",
        "cmp-l/differs.txt": "left\n",
        "cmp-r/differs.txt": "right, longer\n",
        "cmp-r/only-right.txt": "r\n",
      });
      const sameDate = new Date(2024, 4, 6, 7, 8);
      for (const side of ["cmp-l", "cmp-r"]) utimesSync(join(dir, side, "differs.txt"), sameDate, sameDate);
    },
  });
  ({ page, home } = app);
  await waitForPath(page, "left", home);
  await waitForPath(page, "right", home);
  await row(page, "left", "src").dblclick();
  await waitForPath(page, "left", join(home, "src"));
  await row(page, "right", "dst").dblclick();
  await waitForPath(page, "right", join(home, "dst"));
});

after(async () => {
  await app?.close();
});

async function select(...names) {
  await row(page, "left", names[0]).click();
  for (const name of names.slice(1)) await row(page, "left", name).click({ modifiers: ["Control"] });
  const deadline = Date.now() + 15000;
  while ((await selectedNames(page, "left")).length !== names.length) {
    if (Date.now() > deadline) throw new Error(`selection ${names}`);
    await page.waitForTimeout(50);
  }
}

const dst = (name) => join(home, "dst", name);

describe("transfers between local panels", () => {
  test("F5 with Skip leaves an existing file alone and says it was skipped; the other file is copied", async () => {
    await select("a.txt", "b.txt");
    await page.keyboard.press("F5");
    const dialog = page.getByRole("dialog", { name: "Copy" });
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /2 files/);
    assert.match(await dialog.getByTestId("transfer-names").textContent(), /a\.txt · b\.txt/);
    await dialog.getByRole("radio", { name: "Skip" }).click();
    await keepScreenshot(page, artifacts, "transfers-copy-dialog.png");
    await dialog.getByRole("button", { name: "Copy", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    assert.match(await toastText(page, "a.txt"), /Skip/);
    assert.equal(readFileSync(dst("a.txt"), "utf8"), "old a\n");
    assert.equal(readFileSync(dst("b.txt"), "utf8"), "b\n");
    await row(page, "right", "b.txt").waitFor();
  });

  test("F6 moves a folder and its source is gone", async () => {
    await select("sub");
    await page.keyboard.press("F6");
    const dialog = page.getByRole("dialog", { name: "Move" });
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Move", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(readFileSync(dst("sub/c.txt"), "utf8"), "c\n");
    assert.equal(existsSync(join(home, "src", "sub")), false);
    await row(page, "right", "sub").waitFor();
  });

  test("a drop on the other panel opens the same dialog, and Cancel changes nothing", async () => {
    await row(page, "left", "b.txt").dragTo(page.getByRole("listbox").nth(1));
    const dialog = page.getByRole("dialog", { name: "Copy" });
    await dialog.waitFor();
    assert.match(await dialog.getByTestId("transfer-names").textContent(), /^b\.txt$/);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(readFileSync(join(home, "src", "b.txt"), "utf8"), "b\n");
  });
});

describe("compare, then sync", () => {
  before(async () => {
    for (const [side, folder] of [["left", "cmp-l"], ["right", "cmp-r"]]) {
      await row(page, side, "..").dblclick();
      await waitForPath(page, side, home);
      await row(page, side, folder).dblclick();
      await waitForPath(page, side, join(home, folder));
    }
  });

  test("after a sync the comparison is made again, and what the sync left alone is listed with the reason", async () => {
    await page.getByRole("button", { name: "Compare", exact: true }).click();
    const bar = page.getByTestId("compare-bar");
    const counts = () =>
      bar.locator("[data-stat]").evaluateAll((spans) => Object.fromEntries(spans.map((s) => [s.dataset.stat, s.textContent.trim()])));
    const before = { newer: "0 newer", older: "0 older", sizeDiffers: "1 different", localOnly: "1 left only", remoteOnly: "1 right only", same: "0 same" };
    assert.deepEqual(await counts(), before);

    await bar.getByRole("button", { name: "Sync ->" }).click();
    const dialog = page.getByRole("dialog", { name: "Copy" });
    await dialog.waitFor();
    assert.equal(await dialog.getByRole("radio", { name: "Overwrite older" }).getAttribute("aria-checked"), "true");
    await dialog.getByRole("button", { name: "Copy", exact: true }).click();
    await dialog.waitFor({ state: "detached" });

    // The different file of the same date was not newer: left alone, and said so beside the new counts.
    const result = page.getByRole("status", { name: "Sync result" });
    await result.waitFor();
    assert.equal(await result.textContent(), "Copied: 1 · Skipped (not newer): differs.txt");
    await settled(page, counts, { ...before, localOnly: "0 left only", same: "1 same" });
    const mark = (side, name) => row(page, side, name).locator("[data-status]").getAttribute("data-status");
    assert.equal(await mark("right", "only-left.txt"), "same");
    assert.equal(await mark("right", "differs.txt"), "size-differs");
    assert.equal(readFileSync(join(home, "cmp-r", "only-left.txt"), "utf8"), "l\n");
    assert.equal(readFileSync(join(home, "cmp-r", "differs.txt"), "utf8"), "right, longer\n");
    await keepScreenshots(page, artifacts, "compare-after-sync");
  });
});
