// The page in headless chromium (Debian's /usr/bin/chromium) against
// `quarn --serve`: it loads, calls the back end, takes the detected
// language, and draws the window in both palettes at the largest and the
// smallest window size (kept as screenshots).
//
//   node e2e/browser-test.mjs PATH/TO/quarn [ARTIFACT_DIR]
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { keepScreenshot, makeTree, openApp, panelList, testArguments, waitForPath } from "./support.mjs";

const { quarn, artifacts } = testArguments("e2e/browser-test.mjs");

let app;

before(async () => {
  app = await openApp({
    quarn,
    prepare: (home) =>
      makeTree(home, {
        "Documents/report.pdf": "x".repeat(5000),
        Pictures: null,
        "notes.txt": "hello",
        "archive.tar.gz": "x",
        "script.sh": "#!/bin/sh\n",
        "photo.jpg": "x",
        "table.csv": "a,b\n",
        ".profile": "x",
      }),
  });
});

after(async () => {
  await app?.close();
});

test("the page loads from the loopback host and lists the home folder", async () => {
  const { page, home } = app;
  assert.equal(await page.title(), "Quarn");
  await waitForPath(page, "left", home);
  // The token left the address bar; the page keeps it for this tab.
  assert.equal(new URL(page.url()).search, "");
  // The document's "cs" gives way to the detected language once the script runs.
  assert.equal(await page.locator("html").getAttribute("lang"), "en");
  assert.equal(await page.evaluate(() => localStorage.getItem("quarn-language")), "en");
  assert.equal(app.errors.length, 0);
});

for (const theme of ["light", "dark"]) {
  test(`the window in the ${theme} palette, at 1200 × 800 and 900 × 600`, async () => {
    const { page, home } = app;
    await page.evaluate((value) => localStorage.setItem("quarn-theme", value), theme);
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.reload();
    await waitForPath(page, "left", home);
    assert.equal(await page.locator("html").getAttribute("class"), theme);
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background, theme === "dark" ? "rgb(24, 29, 37)" : "rgb(229, 234, 240)");
    // Something selected, so the selection colours show too.
    await panelList(page, "left").getByRole("option", { name: "notes.txt", exact: true }).click();
    await keepScreenshot(page, artifacts, `window-${theme}-1200x800.png`);
    await page.setViewportSize({ width: 900, height: 600 });
    await page.waitForTimeout(200);
    // At the smallest window nothing spills out of its panel.
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.equal(overflow, 0);
    await keepScreenshot(page, artifacts, `window-${theme}-900x600.png`);
  });
}

test("German texts fit the smallest window", async () => {
  const { page, home } = app;
  await page.evaluate(() => {
    localStorage.setItem("quarn-language", "de");
    localStorage.setItem("quarn-theme", "light");
  });
  await page.setViewportSize({ width: 900, height: 600 });
  await page.reload();
  await waitForPath(page, "left", home);
  assert.equal(await page.getByRole("listbox", { name: "Lokal" }).count(), 2);
  await panelList(page, "left").getByRole("option", { name: "notes.txt", exact: true }).click();
  // Every cell and title of the panels shows its whole text.
  const clipped = await page.evaluate(() =>
    [...document.querySelectorAll("[data-panel] span, [data-panel] button, [role=option] > div")]
      .filter((e) => e.children.length === 0 && e.scrollWidth > e.clientWidth + 1)
      .map((e) => e.textContent),
  );
  assert.deepEqual(clipped, []);
  await keepScreenshot(page, artifacts, "window-de-900x600.png");
  await page.evaluate(() => localStorage.setItem("quarn-language", "en"));
});
