// Keys go where the user looks, in the main window through `quarn --serve`
// in chromium: the editor's text area takes what is typed the moment F4 is
// pressed and no key reaches the panel behind it; prompts and the path bar
// keep the keys typed at once; focus comes back to the panel's list; column
// widths come back when the window grows; the dark palette's red is readable;
// and a render error leaves a message with Reload instead of a blank window.
//
//   node e2e/focus-test.mjs PATH/TO/quarn [ARTIFACT_DIR]
import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { keepScreenshot, makeTree, openApp, panelList, panelOf, row, selectedNames, settled, testArguments, waitForPath } from "./support.mjs";

const { quarn, artifacts } = testArguments("e2e/focus-test.mjs");

let app;
let page;
let home;

before(async () => {
  app = await openApp({
    quarn,
    storage: { "quarn-language": "en" },
    prepare(dir) {
      makeTree(dir, {
        "a.txt": "alpha\n",
        "b.txt": "beta\n",
        "sub/inner.txt": "inner\n",
        "zeta.txt": "zeta\n",
      });
    },
  });
  ({ page, home } = app);
  await waitForPath(page, "left", home);
  await waitForPath(page, "right", home);
});

after(async () => {
  await app?.close();
});

async function waitUntil(check, what, timeout = 15000) {
  const deadline = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await page.waitForTimeout(50);
  }
}

/** What has the focus: its role and accessible label. */
const focused = () =>
  page.evaluate(() => {
    const active = document.activeElement;
    return { role: active?.getAttribute("role") ?? active?.tagName.toLowerCase(), label: active?.getAttribute("aria-label") };
  });

describe("the editor", () => {
  test("F4 and typing at once: the text area keeps every key, the panel behind it none", async () => {
    await row(page, "left", "a.txt").click();
    // "s" would jump the panel's cursor to "sub", Enter would open it.
    await page.keyboard.press("F4");
    await page.keyboard.type("sub");
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: /^a\.txt/ });
    const area = dialog.getByRole("textbox", { name: "a.txt" });
    await area.waitFor();
    await settled(page, () => area.inputValue(), "sub\nalpha\n");
    // Arrows once the text is there move the caret in the text, not the panel's cursor.
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.type("!");
    await waitUntil(async () => (await area.inputValue()).includes("!"), "the key after the arrows in the text");
    assert.match(await area.inputValue(), /^sub\n.*alpha.*\n.*$/s);
    assert.deepEqual(await focused(), { role: "textarea", label: "a.txt" });
    // The panel behind the dialog (hidden from the accessibility tree meanwhile) kept its selection.
    const selectedBehind = await page
      .locator('[data-panel="left"] [role="option"][aria-selected="true"]')
      .evaluateAll((options) => options.map((o) => o.getAttribute("aria-label")));
    assert.deepEqual(selectedBehind, ["a.txt"]);

    // Closing with unsaved text asks first; the answer closes it, and the panel's list has the focus again.
    await page.keyboard.press("Escape");
    const ask = page.getByRole("alertdialog");
    await ask.waitFor();
    await ask.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });
    await settled(page, focused, { role: "listbox", label: "Local" });
    // Enter never opened "sub" behind the editor.
    await waitForPath(page, "left", home);
    assert.equal(readFileSync(join(home, "a.txt"), "utf8"), "alpha\n");
    // And the panel takes keys again: the cursor moves.
    await page.keyboard.press("ArrowDown");
    await settled(page, () => selectedNames(page, "left"), ["b.txt"]);
  });

  test("a dialog opened from the toolbar also gives the focus back to the panel's list", async () => {
    await row(page, "left", "b.txt").click();
    await page.getByRole("group", { name: "Menu" }).getByRole("button", { name: "Menu", exact: true }).click();
    await page.getByRole("menuitem", { name: "File", exact: true }).click();
    await page.getByRole("menuitem", { name: /^Edit\s*F4$/ }).click();
    const dialog = page.getByRole("dialog", { name: /^b\.txt/ });
    await dialog.getByRole("textbox", { name: "b.txt" }).waitFor();
    await settled(page, focused, { role: "textarea", label: "b.txt" });
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });
    await settled(page, focused, { role: "listbox", label: "Local" });
  });
});

describe("names typed at once", () => {
  test("F7 and the name typed right after it: every key is kept", async () => {
    await row(page, "left", "a.txt").click();
    await page.keyboard.press("F7");
    await page.keyboard.type("gap1-folder");
    await page.keyboard.press("Enter");
    await waitUntil(() => existsSync(join(home, "gap1-folder")), "gap1-folder");
    assert.ok(statSync(join(home, "gap1-folder")).isDirectory());
    await row(page, "left", "gap1-folder").waitFor();
    await settled(page, focused, { role: "listbox", label: "Local" });
  });

  test("Rename and the new name typed right after it", async () => {
    await row(page, "left", "b.txt").click();
    await page.getByRole("group", { name: "Menu" }).getByRole("button", { name: "Rename" }).click();
    await page.keyboard.type("beta-renamed.txt");
    await page.keyboard.press("Enter");
    await waitUntil(() => existsSync(join(home, "beta-renamed.txt")), "beta-renamed.txt");
    assert.equal(existsSync(join(home, "b.txt")), false);
  });

  test("the path bar: a path typed right after the click replaces the shown one", async () => {
    await panelOf(page, "left").getByRole("button").nth(1).click();
    await page.keyboard.type(join(home, "sub"));
    await page.keyboard.press("Enter");
    await waitForPath(page, "left", join(home, "sub"));
    await row(page, "left", "inner.txt").waitFor();
  });
});

describe("where the cursor and the targets go", () => {
  test("going up puts the cursor and the single selection on the folder just left", async () => {
    await waitForPath(page, "left", join(home, "sub"));
    await row(page, "left", "..").dblclick();
    await waitForPath(page, "left", home);
    await settled(page, () => selectedNames(page, "left"), ["sub"]);
    const active = await panelList(page, "left").getAttribute("aria-activedescendant");
    assert.equal(await page.locator(`#${active}`).getAttribute("aria-label"), "sub");
    // From there the keys go on: Enter opens it again.
    await panelList(page, "left").focus();
    await page.keyboard.press("Enter");
    await waitForPath(page, "left", join(home, "sub"));
  });

  test("Copy to… proposes the other panel's folder when it is local", async () => {
    await row(page, "left", "..").dblclick();
    await waitForPath(page, "left", home);
    await row(page, "right", "sub").dblclick();
    await waitForPath(page, "right", join(home, "sub"));
    await row(page, "left", "zeta.txt").click({ button: "right" });
    const menu = page.getByTestId("page-context-menu");
    await menu.waitFor();
    const tools = menu.getByRole("menuitem", { name: /^Tools\s*›$/ });
    await tools.hover();
    await tools.locator("xpath=..").getByRole("menu").getByRole("menuitem", { name: "Copy to…" }).click();
    const prompt = page.getByRole("dialog", { name: "Copy to…" });
    await prompt.waitFor();
    assert.equal(await prompt.getByRole("textbox").inputValue(), join(home, "sub"));
    await prompt.getByRole("textbox").press("Enter");
    await waitUntil(() => existsSync(join(home, "sub", "zeta.txt")), "the copy in the other panel's folder");
    await row(page, "right", "zeta.txt").waitFor();
  });
});

describe("column widths", () => {
  test("come back when the window grows again, and Modified shows the time where it fits", async () => {
    const header = (name) => panelOf(page, "left").getByRole("button", { name: new RegExp(`^${name}`) });
    const widthOf = async (name) => Math.round((await header(name).boundingBox()).width);
    const modifiedText = () => row(page, "left", "a.txt").locator("div").last().textContent();
    const wide = await widthOf("Modified");
    assert.match(await modifiedText(), /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);

    await page.setViewportSize({ width: 900, height: 600 });
    await waitUntil(async () => (await widthOf("Modified")) < wide, "a narrower Modified column");
    // Its day alone, the ellipsis saying that the time is cut.
    assert.match(await modifiedText(), /^\d{4}-\d{2}-\d{2}\u2026$/);

    await page.setViewportSize({ width: 1200, height: 800 });
    await waitUntil(async () => (await widthOf("Modified")) === wide, "the Modified column back at its width");
    assert.match(await modifiedText(), /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("quarn-file-panel-column-widths:left")));
    assert.deepEqual(stored, { type: 92, size: 80, modified: 130 });
  });
});

describe("the dark palette", () => {
  test("its destructive buttons and red texts are readable", async () => {
    const colours = await page.evaluate(() => {
      const root = document.documentElement;
      const had = root.classList.contains("dark");
      root.classList.add("dark");
      const probe = (classes) => {
        const element = document.createElement("button");
        element.className = classes;
        element.textContent = "Delete";
        document.body.append(element);
        const style = getComputedStyle(element);
        const out = { color: style.color, background: style.backgroundColor };
        element.remove();
        return out;
      };
      const out = {
        button: probe("bg-destructive text-destructive-foreground"),
        text: probe("text-destructive"),
        page: getComputedStyle(document.body).backgroundColor,
      };
      if (!had) root.classList.remove("dark");
      return out;
    });
    const rgb = (text) => text.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
    const luminance = (text) => {
      const [r, g, b] = rgb(text).map((v) => {
        const c = v / 255;
        return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const contrast = (a, b) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    assert.ok(contrast(colours.button.color, colours.button.background) >= 4.5, JSON.stringify(colours.button));
    assert.ok(contrast(colours.text.color, colours.page) >= 4.5, JSON.stringify(colours));
  });
});

describe("render errors", () => {
  /** Answers `cmd` with `value` instead of the back end, for as long as `run` runs. */
  async function answering(cmd, value, run) {
    const fake = async (route) => {
      if (route.request().postDataJSON()?.cmd !== cmd) return route.continue();
      return route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: true, value }) });
    };
    await page.route("**/ipc/invoke", fake);
    try {
      await run();
    } finally {
      await page.unroute("**/ipc/invoke", fake);
    }
  }
  // A name that is no text: no part of the window can draw it.
  const badItem = { name: { not: "text" }, size: 1, modified: "", isDirectory: false, isSymlink: false };

  test("a dialog that cannot draw says so in its place, and Reload opens it afresh", async () => {
    await answering("fs_search", { results: [{ ...badItem, path: join(home, "x"), matchLine: null }], limited: false, skipped: 0, firstError: null }, async () => {
      await panelList(page, "left").focus();
      await page.keyboard.press("Alt+F7");
      const search = page.getByRole("dialog", { name: "Search files" });
      await search.getByLabel("File name (glob)").fill("*.txt");
      await search.getByLabel("File name (glob)").press("Enter");
      const failed = page.getByRole("dialog", { name: "This dialog could not be shown" });
      await failed.waitFor();
      assert.match(await failed.innerText(), /Reload/);
      await keepScreenshot(page, artifacts, "dialog-render-error.png");
      await failed.getByRole("button", { name: "Reload" }).click();
      await search.waitFor();
      // Afresh: the search typed before is gone.
      assert.notEqual(await search.getByLabel("File name (glob)").inputValue(), "*.txt");
      await page.keyboard.press("Escape");
      await search.waitFor({ state: "detached" });
    });
    // The window behind it never went away.
    await waitForPath(page, "left", home);
  });

  test("a panel that cannot draw leaves a message with Reload, not a blank window", async () => {
    // A refresh lists the folder in pages.
    await answering("fs_list_page", { listing: "1", total: 1, rows: [badItem] }, async () => {
      await panelList(page, "left").focus();
      await page.keyboard.press("Control+r");
      await page.getByRole("heading", { name: "Something went wrong" }).waitFor();
      await keepScreenshot(page, artifacts, "window-render-error.png");
    });
    await page.getByRole("button", { name: "Reload" }).click();
    await waitForPath(page, "left", home);
    await waitForPath(page, "right", home);
  });
});
