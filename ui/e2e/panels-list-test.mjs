// The file list through `quarn --serve` in chromium: sorting by each column
// (kept per side), selecting with the mouse (Shift, Ctrl) and the keyboard,
// type-to-find, hidden files in both panels, and resizing a column.
//
//   node e2e/panels-list-test.mjs PATH/TO/quarn [ARTIFACT_DIR]
import assert from "node:assert/strict";
import { utimesSync } from "node:fs";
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
  selectedNames,
  testArguments,
  waitForPath,
} from "./support.mjs";

const { quarn, artifacts } = testArguments("e2e/panels-list-test.mjs");

// name: size, modification day
const FILES = {
  "alpha.txt": [300, "2024-01-03"],
  "beta.md": [10, "2024-01-01"],
  "gamma.json": [2000, "2024-01-02"],
  "Delta.txt": [40, "2024-01-05"],
  ".hidden": [1, "2024-01-04"],
};

let app;
let page;
let home;

before(async () => {
  app = await openApp({
    quarn,
    prepare(dir) {
      makeTree(dir, { Zed: null, apple: null, ".config": null });
      // Both folders have the same time, so they tie in the date order.
      for (const name of ["Zed", "apple"]) utimesSync(join(dir, name), new Date("2024-02-01T12:00:00"), new Date("2024-02-01T12:00:00"));
      for (const [name, [size, day]] of Object.entries(FILES)) {
        makeTree(dir, { [name]: "x".repeat(size) });
        const time = new Date(`${day}T12:00:00`);
        utimesSync(join(dir, name), time, time);
      }
    },
  });
  ({ page, home } = app);
  await waitForPath(page, "left", home);
  await waitForPath(page, "right", home);
});

after(async () => {
  await app?.close();
});

const header = (side, name) => panelOf(page, side).getByRole("button", { name: new RegExp(`^${name}( [↑↓])?$`) });

test("each column sorts both ways, .. first and folders first, and the order is kept per side", async () => {
  const cases = [
    ["Name", "↓", ["..", "Zed", "apple", "gamma.json", "Delta.txt", "beta.md", "alpha.txt"]],
    ["Type", "↑", ["..", "apple", "Zed", "gamma.json", "beta.md", "alpha.txt", "Delta.txt"]],
    ["Type", "↓", ["..", "Zed", "apple", "Delta.txt", "alpha.txt", "beta.md", "gamma.json"]],
    ["Size", "↑", ["..", "apple", "Zed", "beta.md", "Delta.txt", "alpha.txt", "gamma.json"]],
    ["Size", "↓", ["..", "apple", "Zed", "gamma.json", "alpha.txt", "Delta.txt", "beta.md"]],
    ["Modified", "↑", ["..", "apple", "Zed", "beta.md", "gamma.json", "alpha.txt", "Delta.txt"]],
    ["Modified", "↓", ["..", "apple", "Zed", "Delta.txt", "alpha.txt", "gamma.json", "beta.md"]],
  ];
  assert.deepEqual(await rowNames(page, "left"), ["..", "apple", "Zed", "alpha.txt", "beta.md", "Delta.txt", "gamma.json"]);
  for (const [column, arrow, expected] of cases) {
    await header("left", column).click();
    assert.equal(await header("left", column).textContent(), `${column} ${arrow}`);
    assert.deepEqual(await rowNames(page, "left"), expected, `${column} ${arrow}`);
  }
  await page.reload();
  await waitForPath(page, "left", home);
  assert.equal(await header("left", "Modified").textContent(), "Modified ↓");
  assert.equal(await header("right", "Name").textContent(), "Name ↑");
  await header("left", "Name").click();
});

test("Shift and Ctrl select with the mouse, Shift with the arrows", async () => {
  await row(page, "left", "alpha.txt").click();
  await row(page, "left", "Delta.txt").click({ modifiers: ["Shift"] });
  assert.deepEqual((await selectedNames(page, "left")).sort(), ["Delta.txt", "alpha.txt", "beta.md"]);
  await row(page, "left", "beta.md").click({ modifiers: ["Control"] });
  await row(page, "left", "gamma.json").click({ modifiers: ["Control"] });
  assert.deepEqual((await selectedNames(page, "left")).sort(), ["Delta.txt", "alpha.txt", "gamma.json"]);
  assert.match(await panelOf(page, "left").innerText(), /3 selected \(2\.3 KB\)/);
  // Shift+click on .. clears; a plain click selects one row, Shift+arrows extend from it.
  await row(page, "left", "..").click({ modifiers: ["Shift"] });
  assert.deepEqual(await selectedNames(page, "left"), []);
  await row(page, "left", "apple").click();
  await page.keyboard.press("Shift+ArrowDown");
  await page.keyboard.press("Shift+ArrowDown");
  assert.deepEqual((await selectedNames(page, "left")).sort(), ["Zed", "alpha.txt", "apple"]);
  await keepScreenshot(page, artifacts, "panels-selection.png");
  // Working in the other panel clears the selection of the one that was left.
  await row(page, "right", "beta.md").click();
  assert.deepEqual(await selectedNames(page, "left"), []);
  assert.deepEqual(await selectedNames(page, "right"), ["beta.md"]);
});

test("type-to-find moves to the next name with that letter and selects it", async () => {
  const right = panelList(page, "right");
  await right.focus();
  await page.keyboard.press("Home");
  for (const [key, name] of [
    ["g", "gamma.json"],
    ["A", "apple"],
    ["a", "alpha.txt"],
    ["a", "apple"],
    ["q", "apple"],
  ]) {
    await page.keyboard.press(key);
    assert.deepEqual(await selectedNames(page, "right"), [name], `after ${key}`);
  }
});

test("hidden files show in both panels once the setting is on", async () => {
  assert.equal(await row(page, "left", ".hidden").count(), 0);
  await page.evaluate(() => localStorage.setItem("quarn-show-hidden-files", "true"));
  await page.reload();
  await waitForPath(page, "left", home);
  for (const side of ["left", "right"]) {
    await row(page, side, ".config").waitFor();
    // Dot-folders sort among the folders (the application's own .local is there too).
    const names = await rowNames(page, side);
    assert.ok(names.indexOf(".config") < names.indexOf("apple"), names.join(" "));
    assert.ok(names.indexOf(".hidden") > names.indexOf("Zed"), names.join(" "));
  }
  await page.evaluate(() => localStorage.setItem("quarn-show-hidden-files", "false"));
  await page.reload();
  await waitForPath(page, "right", home);
  for (const side of ["left", "right"]) assert.equal(await row(page, side, ".hidden").count(), 0);
});

test("a column boundary drags, stays in line with the rows and is kept", async () => {
  const panel = panelOf(page, "left");
  const handles = panel.getByRole("separator", { name: "Resize column" });
  assert.equal(await handles.count(), 3);
  const modified = handles.nth(2);
  const box = await modified.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x - 40, box.y + box.height / 2, { steps: 4 });
  await page.mouse.up();
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("quarn-file-panel-column-widths:left")));
  // The boundary moves between size and modified; size stops at its minimum.
  assert.deepEqual(stored, { type: 92, size: 72, modified: 138 });
  // Header titles and row cells share their column edges.
  const edges = await panel.evaluate((root) => {
    const header = [...root.querySelectorAll("button")].find((b) => b.textContent.startsWith("Modified"));
    const cell = root.querySelector('[role="option"] > div:last-child');
    return [header.parentElement.getBoundingClientRect().right, cell.getBoundingClientRect().right];
  });
  assert.ok(Math.abs(edges[0] - edges[1]) <= 1, `header ends at ${edges[0]}, rows at ${edges[1]}`);
  await page.reload();
  await waitForPath(page, "left", home);
  const after = await panel.evaluate((root) => root.querySelector('[role="option"] > div:last-child').getBoundingClientRect().width);
  assert.equal(Math.round(after), 138);
});
