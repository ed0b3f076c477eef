// A folder of 100,000 entries through `quarn --serve` in chromium: its first
// rows show, the footer counts every entry, and the list scrolls to the last
// row, by the keyboard and by the scroll bar. Timings are the benchmark's
// (bench/panel.sh); here only that it works, with generous limits.
//
//   node e2e/panels-large-test.mjs PATH/TO/quarn [ARTIFACT_DIR]
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { keepScreenshot, openApp, panelList, panelOf, row, testArguments, waitForPath } from "./support.mjs";

const { quarn, artifacts } = testArguments("e2e/panels-large-test.mjs");
const COUNT = 100000;
const nameOf = (i) => `entry-${String(i).padStart(6, "0")}.txt`;

let app;

before(async () => {
  app = await openApp({
    quarn,
    prepare(home) {
      const big = join(home, "big");
      mkdirSync(big);
      for (let i = 1; i <= COUNT; i++) writeFileSync(join(big, nameOf(i)), "");
    },
  });
  await waitForPath(app.page, "left", app.home);
});

after(async () => {
  await app?.close();
});

test("a folder of 100,000 entries opens and scrolls to its last row", { timeout: 240000 }, async () => {
  const { page, home } = app;
  await row(page, "left", "big").dblclick();
  await waitForPath(page, "left", join(home, "big"), 120000);
  await row(page, "left", nameOf(1)).waitFor({ timeout: 120000 });
  // The first rows come before the whole listing, which the footer counts.
  await panelOf(page, "left").getByText("100000 files, 0 folders | 0 B").waitFor({ timeout: 120000 });
  const list = panelList(page, "left");
  // Only the rows in view are in the page.
  assert.ok((await list.getByRole("option").count()) < 200);

  await list.focus();
  await page.keyboard.press("End");
  await row(page, "left", nameOf(COUNT)).waitFor();
  assert.equal(await list.getAttribute("aria-activedescendant"), `left-file-${COUNT}`);
  assert.equal(await row(page, "left", nameOf(COUNT)).getAttribute("aria-selected"), "true");
  await keepScreenshot(page, artifacts, "panels-large-end.png");

  await page.keyboard.press("Home");
  await row(page, "left", "..").waitFor();
  await list.evaluate((e) => {
    e.scrollTop = e.scrollHeight;
  });
  await row(page, "left", nameOf(COUNT)).waitFor();
  assert.equal(await row(page, "left", nameOf(COUNT)).isVisible(), true);
  // The cursor row stays in the page while it is scrolled away.
  assert.equal(await list.getAttribute("aria-activedescendant"), "left-file-0");
  assert.equal(await page.locator("#left-file-0").count(), 1);
});
