// Shared by the browser tests: a `quarn --serve` child with its own HOME,
// Debian's chromium through playwright-core, and helpers that find the
// window's parts by role and label.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, chownSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { isDeepStrictEqual } from "node:util";

import { chromium } from "playwright-core";

/** The user an unprivileged host runs as (root passes every permission check). */
const NOBODY = 65534;

export const isRoot = typeof process.getuid === "function" && process.getuid() === 0;

/**
 * Starts `quarn --serve` with `env` added; answers the child and the address
 * it prints. With `unprivileged` and root, the host runs as nobody through
 * setpriv, so that file permissions apply to it. A `launcher` (a command and
 * its arguments) runs the host as its own last arguments.
 */
export function startServer(quarn, env, { unprivileged = false, launcher = [] } = {}) {
  const host =
    unprivileged && isRoot
      ? ["setpriv", `--reuid=${NOBODY}`, `--regid=${NOBODY}`, "--clear-groups", quarn, "--serve"]
      : [quarn, "--serve"];
  const [command, ...args] = [...launcher, ...host];
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, {
      env: { ...process.env, ...env },
      stdio: ["ignore", "pipe", "inherit"],
    });
    let out = "";
    const timer = setTimeout(() => reject(new Error(`no address from quarn --serve: ${out}`)), 30000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = /QUARN_SERVE (\S+)/.exec(out);
      if (match) {
        clearTimeout(timer);
        resolve({ child, url: match[1] });
      }
    });
    child.on("exit", (code) => reject(new Error(`quarn --serve ended with ${code}: ${out}`)));
  });
}

/** Debian's chromium, headless, with a profile folder of its own. */
export function launchBrowser(profileDir, viewport = { width: 1200, height: 800 }) {
  return chromium.launchPersistentContext(profileDir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}

/** The command line of a browser test: `node FILE PATH/TO/quarn [ARTIFACT_DIR]`. */
export function testArguments(file) {
  const quarn = process.argv[2];
  if (!quarn) throw new Error(`usage: node ${file} PATH/TO/quarn [ARTIFACT_DIR]`);
  return { quarn, artifacts: process.argv[3] };
}

/**
 * Writes a tree of files under `root`: keys are relative paths, a string
 * value is a file's content, null makes a folder.
 */
export function makeTree(root, tree) {
  for (const [path, content] of Object.entries(tree)) {
    const full = join(root, path);
    if (content === null) {
      mkdirSync(full, { recursive: true });
    } else {
      mkdirSync(dirname(full), { recursive: true });
      writeFileSync(full, content);
    }
  }
}

/**
 * The application in a browser page: a sandbox home (filled by `prepare`),
 * the host on it, and a page showing the window. `close()` ends everything.
 * `init` (a function) runs in the page before its own script.
 */
export async function openApp({ quarn, prepare, env = {}, unprivileged = false, launcher, viewport, storage, init } = {}) {
  const root = mkdtempSync(join(tmpdir(), "quarn-e2e-"));
  const home = join(root, "home");
  mkdirSync(home);
  await prepare?.(home);
  const asNobody = unprivileged && isRoot;
  if (asNobody) {
    chmodSync(root, 0o755);
    chownSync(home, NOBODY, NOBODY);
  }
  const started = await startServer(
    quarn,
    { HOME: home, XDG_DATA_HOME: join(home, ".local/share"), TMPDIR: asNobody ? home : root, ...env },
    { unprivileged, launcher },
  );
  const context = await launchBrowser(join(root, "chromium-profile"), viewport);
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on("pageerror", (error) => {
    errors.push(error);
    console.error("page error:", error);
  });
  if (storage) {
    // Local storage set before the page's script runs (settings a test starts with).
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem("quarn-e2e-seeded")) return;
      sessionStorage.setItem("quarn-e2e-seeded", "1");
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, storage);
  }
  if (init) await page.addInitScript(init);
  await page.goto(started.url);
  const app = {
    root,
    home,
    page,
    context,
    server: started.child,
    errors,
    url: started.url,
    async close() {
      await context.close().catch(() => undefined);
      started.child.kill("SIGTERM");
      rmSync(root, { recursive: true, force: true });
    },
  };
  return app;
}

/** The listbox of a side's panel (both are labelled by their title; the left one comes first). */
export function panelList(page, side) {
  return page.getByRole("listbox").nth(side === "left" ? 0 : 1);
}

/** A side's whole panel: header, column titles, rows and footer. */
export function panelOf(page, side) {
  return page.locator(`[data-panel="${side}"]`);
}

/** The row of a name in a side's panel. */
export function row(page, side, name) {
  return panelList(page, side).getByRole("option", { name, exact: true });
}

/** The path the side's path bar shows. */
export function shownPath(page, side) {
  return panelOf(page, side).getByRole("button").nth(1).textContent();
}

/** Waits until the side's path bar shows `path`. */
export async function waitForPath(page, side, path, timeout = 15000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const shown = await shownPath(page, side).catch(() => null);
    if (shown === path) return;
    if (Date.now() > deadline) throw new Error(`${side} panel shows ${JSON.stringify(shown)}, not ${JSON.stringify(path)}`);
    await page.waitForTimeout(50);
  }
}

/** Polls `check` every 50 ms until it answers true; fails naming `what` after `timeout` ms. */
export async function waitUntil(page, check, what, timeout = 30000) {
  const deadline = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await page.waitForTimeout(50);
  }
}

/**
 * Reads `read()` until it deep-equals `expected` (the page may still be
 * drawing), then asserts on the last reading so a failure shows the difference.
 */
export async function settled(page, read, expected, timeout = 10000) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await read().catch(() => undefined);
    if (isDeepStrictEqual(last, expected) || Date.now() > deadline) break;
    await page.waitForTimeout(50);
  }
  assert.deepEqual(last, expected);
}

/** The names of the rows drawn in a side's panel, top to bottom. */
export async function rowNames(page, side) {
  return panelList(page, side)
    .getByRole("option")
    .evaluateAll((options) =>
      options
        .map((o) => ({ name: o.getAttribute("aria-label"), index: Number(o.dataset.index) }))
        .sort((a, b) => a.index - b.index)
        .map((o) => o.name),
    );
}

/** The names selected in a side's panel. */
export async function selectedNames(page, side) {
  return panelList(page, side)
    .locator('[role="option"][aria-selected="true"]')
    .evaluateAll((options) => options.map((o) => o.getAttribute("aria-label")));
}

/** The text of an error toast once it shows. */
export async function toastText(page, title) {
  const toast = page.locator("[data-sonner-toast]").filter({ hasText: title }).first();
  await toast.waitFor();
  return toast.innerText();
}

/** Keeps a screenshot under the artifact folder (when one was given). */
export async function keepScreenshot(page, artifacts, name) {
  if (!artifacts) return;
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, name) });
}

/**
 * Keeps NAME-THEME-WxH.png in both palettes at 1200 × 800 and 900 × 600,
 * then puts the page back in its own palette at 1200 × 800.
 */
export async function keepScreenshots(page, artifacts, name) {
  if (!artifacts) return;
  mkdirSync(artifacts, { recursive: true });
  const own = await page.evaluate(() => document.documentElement.classList.contains("dark"));
  for (const theme of ["light", "dark"]) {
    await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), theme === "dark");
    for (const [width, height] of [[1200, 800], [900, 600]]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(150);
      await page.screenshot({ path: join(artifacts, `${name}-${theme}-${width}x${height}.png`) });
    }
  }
  await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), own);
  await page.setViewportSize({ width: 1200, height: 800 });
}

/** Removes a folder tree, also one that was made unreadable. */
export function removeTree(path) {
  rmSync(path, { recursive: true, force: true });
}
