// The quick viewer, the text editor and the search in the main window,
// through `quarn --serve` in chromium: F3 shows the selected file in the
// other panel's place and follows the selection, F4 edits it, Alt+F7
// searches the panel's folder and a hit is opened and selected in its panel.
//
//   node e2e/viewer-test.mjs PATH/TO/quarn [ARTIFACT_DIR]
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { makePdf, makePng } from "./fixtures.mjs";
import { keepScreenshot, makeTree, openApp, panelList, row, selectedNames, testArguments, waitForPath } from "./support.mjs";

const { quarn, artifacts } = testArguments("e2e/viewer-test.mjs");

let app;
let page;
let home;

before(async () => {
  app = await openApp({
    quarn,
    prepare(dir) {
      makeTree(dir, {
        "notes.txt": "first line\nsecond line\n",
        "windows.txt": "one\r\ntwo\r\n",
        "src/deep/needle.md": "hay\nthe needle is here\n",
        "src/other.md": "nothing\n",
      });
      makeTree(dir, { "manual.pdf": makePdf(1), "tiles.png": makePng(300, 180) });
    },
  });
  ({ page, home } = app);
  await waitForPath(page, "left", home);
});

after(async () => {
  await app?.close();
});

const viewer = () => page.getByTestId("quick-viewer");

test("F3 shows the selected file in the other panel's place and follows the selection", async () => {
  await row(page, "left", "manual.pdf").click();
  await page.keyboard.press("F3");
  await viewer().getByRole("document", { name: "manual.pdf" }).locator("canvas[data-page='1'][data-state='rendered']").waitFor({ timeout: 30000 });
  // The right panel gave its place to the viewer; the left one keeps the focus and the selection.
  assert.equal(await page.getByRole("listbox").count(), 1);
  assert.deepEqual(await selectedNames(page, "left"), ["manual.pdf"]);
  await keepScreenshot(page, artifacts, "viewer-window-pdf.png");

  await row(page, "left", "notes.txt").click();
  await viewer().locator("pre", { hasText: "second line" }).waitFor();
  assert.equal(await viewer().getAttribute("aria-label"), "notes.txt");

  await row(page, "left", "tiles.png").click();
  await viewer().getByRole("img", { name: "tiles.png" }).waitFor();

  // F3 again closes it; the right panel is back.
  await page.keyboard.press("F3");
  await viewer().waitFor({ state: "detached" });
  assert.equal(await page.getByRole("listbox").count(), 2);
});

test("the viewer closes when its item can no longer be viewed", async () => {
  await row(page, "left", "notes.txt").click();
  await page.keyboard.press("F3");
  await viewer().waitFor();
  await row(page, "left", "src").click();
  await viewer().waitFor({ state: "detached" });
});

test("F4 edits the selected file and keeps its CRLF line ends", async () => {
  await row(page, "left", "windows.txt").click();
  await page.keyboard.press("F4");
  const dialog = page.getByRole("dialog");
  const area = dialog.getByRole("textbox", { name: "windows.txt" });
  await area.waitFor();
  // The window's keys are off while the editor is open: F3 opens no viewer.
  await page.keyboard.press("F3");
  await area.fill("one\ntwo\nthree\n");
  await page.keyboard.press("Control+s");
  await dialog.getByRole("heading", { name: "windows.txt", exact: true }).waitFor();
  assert.equal(readFileSync(join(home, "windows.txt"), "latin1"), "one\r\ntwo\r\nthree\r\n");
  await dialog.getByRole("button", { name: "Close" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.equal(await viewer().count(), 0);
});

test("a file saved in the editor while the viewer shows it is read again", async () => {
  await row(page, "left", "notes.txt").click();
  await page.keyboard.press("F3");
  await viewer().locator("pre", { hasText: "second line" }).waitFor();
  const footer = viewer().getByTestId("viewer-footer");
  assert.match(await footer.innerText(), /2 lines[\s\S]*23 B/);
  await page.keyboard.press("F4");
  const dialog = page.getByRole("dialog");
  const area = dialog.getByRole("textbox", { name: "notes.txt" });
  await area.fill("first line\nsecond line\nthird line\n");
  await page.keyboard.press("Control+s");
  await dialog.getByRole("heading", { name: "notes.txt", exact: true }).waitFor();
  await dialog.getByRole("button", { name: "Close" }).click();
  await dialog.waitFor({ state: "detached" });
  await viewer().locator("pre", { hasText: "third line" }).waitFor();
  assert.match(await footer.innerText(), /3 lines[\s\S]*34 B/);
  assert.equal(await viewer().getAttribute("aria-label"), "notes.txt");
  await keepScreenshot(page, artifacts, "viewer-after-save.png");
  await page.keyboard.press("F3");
  await viewer().waitFor({ state: "detached" });
});

test("Alt+F7 searches the panel's folder; a hit opens in its panel, selected", async () => {
  await panelList(page, "left").focus();
  await page.keyboard.press("Alt+F7");
  const dialog = page.getByRole("dialog", { name: "Search files" });
  await dialog.waitFor();
  assert.match(await dialog.textContent(), new RegExp(`Search in:\\s*${home.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`));
  await dialog.getByLabel("Containing text").fill("needle");
  await dialog.getByLabel("Containing text").press("Enter");
  const hit = dialog.getByRole("button", { name: /needle\.md/ });
  await hit.waitFor();
  await keepScreenshot(page, artifacts, "search-window.png");
  await hit.click();
  await dialog.waitFor({ state: "detached" });
  await waitForPath(page, "left", join(home, "src", "deep"));
  assert.deepEqual(await selectedNames(page, "left"), ["needle.md"]);
  const option = row(page, "left", "needle.md");
  assert.equal(await panelList(page, "left").getAttribute("aria-activedescendant"), await option.getAttribute("id"));
});
