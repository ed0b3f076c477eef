// The page in headless chromium (Debian's /usr/bin/chromium) against
// `quarn --serve`: it loads, the theme switches and survives a reload, and a
// context menu asked of the back end is shown by the page and its choice
// arrives as `quarn-context-menu-action`.
//
//   node e2e/browser-test.mjs PATH/TO/quarn [ARTIFACT_DIR]
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { launchBrowser, startServer } from "./support.mjs";

const quarn = process.argv[2];
const artifacts = process.argv[3];
if (!quarn) throw new Error("usage: node e2e/browser-test.mjs PATH/TO/quarn [ARTIFACT_DIR]");

const home = mkdtempSync(join(tmpdir(), "quarn-browser-"));
let server;
let context;
let page;
let address;

before(async () => {
  const started = await startServer(quarn, { HOME: home, XDG_DATA_HOME: join(home, "data") });
  server = started.child;
  address = started.url;
  context = await launchBrowser(join(home, "chromium-profile"));
  page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (error) => console.error("page error:", error));
});

after(async () => {
  await context?.close();
  server?.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true });
});

test("the page loads from the loopback host and calls the back end", async () => {
  await page.goto(address);
  assert.equal(await page.title(), "Quarn");
  const status = page.getByTestId("status-text");
  await status.and(page.locator(":not([data-state=loading])")).waitFor();
  assert.match(await status.textContent(), /Home folder: |fs_get_home/);
  // The token left the address bar; the page keeps it for this tab.
  assert.equal(new URL(page.url()).search, "");
  // The document's "cs" gives way to the detected language once the script runs.
  assert.equal(await page.locator("html").getAttribute("lang"), "en");
  assert.equal(await page.evaluate(() => localStorage.getItem("quarn-language")), "en");
});

test("the theme switches at once and survives a reload", async () => {
  const root = page.locator("html");
  assert.equal(await root.getAttribute("class"), "light");
  await page.getByTestId("theme-toggle").click();
  assert.equal(await root.getAttribute("class"), "dark");
  assert.equal(await page.evaluate(() => localStorage.getItem("quarn-theme")), "dark");
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(background, "rgb(24, 29, 37)");
  await page.reload();
  await page.getByTestId("status-text").waitFor();
  assert.equal(await root.getAttribute("class"), "dark");
  if (artifacts) {
    mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: join(artifacts, "browser-page-dark.png") });
  }
  await page.getByTestId("theme-toggle").click();
  assert.equal(await root.getAttribute("class"), "light");
});

test("a context menu asked of the back end is answered in the page", async () => {
  await page.getByTestId("panel-left").click({ button: "right", position: { x: 200, y: 150 } });
  const menu = page.getByTestId("page-context-menu");
  await menu.waitFor();
  const menuId = await menu.getAttribute("data-menu-id");
  assert.match(menuId, /^[0-9a-f-]{36}$/);
  // Shortcuts come in this system's words, disabled entries stay disabled.
  assert.match(await menu.textContent(), /Ctrl\+R/);
  assert.equal(await menu.getByRole("menuitem", { name: /Properties/ }).isDisabled(), true);
  if (artifacts) await page.screenshot({ path: join(artifacts, "browser-context-menu.png") });
  await menu.getByRole("menuitem", { name: /New folder/ }).click();
  const chosen = page.getByTestId("last-menu-action");
  await chosen.waitFor();
  assert.equal(await chosen.getAttribute("data-menu-id"), menuId);
  assert.equal(await chosen.textContent(), "Menu action: new-folder");
  assert.equal(await menu.count(), 0);

  // An action inside a submenu, with ":" in its name, is reported whole.
  await page.getByTestId("panel-right").click({ button: "right", position: { x: 100, y: 100 } });
  await menu.waitFor();
  await menu.getByRole("menuitem", { name: /Sort by/ }).hover();
  await menu.getByRole("menuitem", { name: "Size" }).click();
  await page.getByText("Menu action: sort:size").waitFor();

  // Escape dismisses a menu without a choice.
  await page.getByTestId("panel-right").click({ button: "right", position: { x: 120, y: 120 } });
  await menu.waitFor();
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  assert.equal(await page.getByTestId("last-menu-action").textContent(), "Menu action: sort:size");
});
