// What a person reads to approve the agent's work, with names that look alike
// when drawn as they are (a right-to-left override, a zero-width space, a
// Cyrillic "а"): the agent plans a sync with deletes against a real OpenSSH
// server through the bridge, and the plan's approval, its delete approval,
// both panels and the transfer dialog draw every name apart; the approved
// plan then runs on the server the person saw named. A plan the agent swaps
// in under the pointer does not run on the click meant for the one before,
// names in other letters that pass for Latin ones are flagged in pairs,
// every name of the plan listed, and names that pass for plain ones through
// Latin letters beyond ASCII or full-width and mathematical forms are flagged
// and marked alone. In the main window through `quarn --serve`
// in chromium.
//
//   node e2e/codex-names-test.mjs PATH/TO/quarn ARTIFACT_DIR PATH/TO/quarn_test_peers
import assert from "node:assert/strict";
import { chownSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { askBridge, freePort, invokeHost } from "./bridge.mjs";
import { fillNewProfile, goTo, hostingTab, saveDialog, sftpLogin, trustPrompt, waitForStatus } from "./hostings.mjs";
import { startPeers } from "./peers.mjs";
import { keepScreenshots, makeTree, openApp, panelList, rowNames, settled, testArguments, waitForPath, waitUntil } from "./support.mjs";

const { quarn, artifacts } = testArguments("e2e/codex-names-test.mjs");
const launcher = process.argv[4];
if (!launcher) throw new Error("usage: node e2e/codex-names-test.mjs PATH/TO/quarn ARTIFACT_DIR PATH/TO/quarn_test_peers");

/** Three pairs that look alike when drawn as they are; the first of each is the tricky one. */
const NAMES = ["invoice\u202Etxt.exe", "invoiceexe.txt", "a\u200Bb.txt", "ab.txt", "\u0430pp.js", "app.js"];
const DRAWN = ["invoice\u2039U+202E\u203Atxt.exe", "invoiceexe.txt", "a\u2039U+200B\u203Ab.txt", "ab.txt", "\u0430pp.js", "app.js"];
/** The window's risk line of a name that passes for a plain one: what it passes for, what it holds, the name. */
const mixed = (name, plain, holds) => `Name looks like plain Latin (${plain}) but is written in other characters (${holds}): ${name}`;
const MIXED = mixed("\u0430pp.js", "app.js", "Cyrillic: U+0430");

let peers;
let app;
let page;
let home;
let site;
let bridge;
let hostingId;

const contentOf = (name) => `content of ${name}\n`;
const sorted = (list) => [...list].sort();
const distinct = (list) => new Set(list).size === list.length;

const invoke = (cmd, args) => invokeHost(app.url, cmd, args);
const ask = (tool, body) => askBridge(bridge, tool, body);

/**
 * Runs in the page before its own script: counts the plan announcements the
 * page's own listeners have taken in (`window.__announcementsHandled`), so
 * that a test reads what the page made of each one rather than guessing how
 * long it takes.
 */
function countHandledAnnouncements() {
  window.__announcementsHandled = 0;
  const add = window.EventSource.prototype.addEventListener;
  window.EventSource.prototype.addEventListener = function (type, listener, options) {
    if (type !== "quarn-codex-plan-pending" || typeof listener !== "function") return add.call(this, type, listener, options);
    return add.call(
      this,
      type,
      function (event) {
        try {
          listener.call(this, event);
        } finally {
          window.__announcementsHandled += 1;
        }
      },
      options,
    );
  };
}

/** The announcements the page has taken in so far. */
const announcementsHandled = () => page.evaluate(() => window.__announcementsHandled);

/**
 * Has the agent announce the plan and waits until the page has taken the
 * announcement in and drawn what it changed (two frames after it).
 */
async function announce(planId) {
  const before = await announcementsHandled();
  await ask("quarn_execute_plan", { planId });
  await waitUntil(page, async () => (await announcementsHandled()) > before, "the page to take the announcement in");
  await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
}

/** The drawn texts of the names or paths marked inside a part of the page. */
const drawn = (locator, what) => locator.locator(`[data-file-${what}]`).allTextContents();

before(async () => {
  peers = await startPeers(launcher, ["keyring", "sshd"]);
  for (const name of ["keyring", "sshd"]) assert.equal(peers[name].error, undefined, `${name}: ${peers[name].error}`);
  const { root, uid, gid } = peers.sshd;
  site = join(root, "site");
  // Files only the server has, under the same names: the delete section.
  makeTree(root, Object.fromEntries(NAMES.map((name) => [`site/old/${name}`, "old\n"])));
  for (const path of ["site", "site/old", ...NAMES.map((name) => `site/old/${name}`)]) chownSync(join(root, path), uid, gid);

  app = await openApp({
    quarn,
    prepare(dir) {
      makeTree(dir, Object.fromEntries(NAMES.map((name) => [`proj/${name}`, contentOf(name)])));
    },
    env: { ...peers.env, QUARN_CONNECT_TIMEOUT_MS: "20000" },
    init: countHandledAnnouncements,
  });
  ({ page, home } = app);
  await waitForPath(page, "left", home);

  await saveDialog(await fillNewProfile(page, { name: "Box", protocol: "SFTP", port: peers.sshd.port, ...sftpLogin(peers.sshd) }));
  await hostingTab(page, "Box").click();
  await trustPrompt(page).getByRole("button", { name: "Continue" }).click();
  await waitForStatus(page, "Box", "Connected");
  await waitForPath(page, "right", "/");
  await goTo(page, "right", site);
  await goTo(page, "left", join(home, "proj"));

  const port = await freePort();
  const settings = await invoke("codex_save_bridge_settings", { settings: { enabled: true, port } });
  bridge = { port, token: settings.sessionToken };
  // The agent sees what the panels show.
  await settled(page, async () => (await ask("quarn_get_active_context", {})).activeContext.activeRemotePath, site);
  hostingId = (await ask("quarn_get_active_context", {})).activeContext.activeHostingId;
  assert.ok(hostingId);
});

after(async () => {
  await app?.close();
  await peers?.stop();
});

test("the plan and its delete approval draw every name apart, flag the mixed one and name the server; the plan runs there", async () => {
  const address = `${peers.sshd.user}@127.0.0.1:${peers.sshd.port}`;
  const plan = await ask("quarn_create_sync_plan", { localPath: join(home, "proj"), remotePath: site, hostingId, includeDeletes: true });
  await ask("quarn_execute_plan", { planId: plan.id });

  const approve = page.getByRole("dialog", { name: "Approve the transfer plan" });
  await approve.waitFor();
  const body = approve.getByTestId("info-body");
  const paths = await drawn(body, "path");
  // Six uploads, six deletes and the two base folders, no two drawn alike.
  assert.equal(paths.length, 14, paths.join("\n"));
  assert.ok(distinct(paths), paths.join("\n"));
  const uploads = paths.filter((path) => path.startsWith(`${site}/`) && !path.startsWith(`${site}/old/`));
  assert.deepEqual(sorted(uploads), sorted(DRAWN.map((name) => `${site}/${name}`)));
  const deletes = paths.filter((path) => path.startsWith(`${site}/old/`));
  assert.deepEqual(sorted(deletes), sorted(DRAWN.map((name) => `${site}/old/${name}`)));
  const text = await body.innerText();
  assert.ok(text.includes(`Hosting: Box (${address})`), text);
  assert.ok(text.includes(`Risk: ${MIXED}`), text);
  // And the name itself is marked where it is listed, its Latin twin not (once the back end has judged the names).
  await body.locator("[data-mixed-scripts]").nth(2).waitFor();
  assert.deepEqual(await body.locator("[data-mixed-scripts]").allTextContents(), ["\u0430pp.js", "\u0430pp.js", "\u0430pp.js"]);
  // The override is drawn as its escape, so nothing after it turns around.
  assert.ok(text.includes(`Upload new: ${site}/invoice\u2039U+202E\u203Atxt.exe`), text);
  await keepScreenshots(page, artifacts, "codex-plan-names");
  await approve.getByRole("button", { name: "Run transfers" }).click();

  const confirm = page.getByRole("alertdialog", { name: "Delete from server permanently…" });
  await confirm.waitFor();
  const toDelete = await drawn(confirm, "path");
  assert.deepEqual(sorted(toDelete), sorted(DRAWN.map((name) => `${site}/old/${name}`)));
  await confirm.locator("[data-mixed-scripts]").nth(1).waitFor();
  const message = await confirm.innerText();
  assert.ok(message.includes(`Server · Box · ${address} · ${hostingId}`), message);
  assert.ok(message.includes(MIXED), message);
  assert.deepEqual(await confirm.locator("[data-mixed-scripts]").allTextContents(), ["\u0430pp.js", "\u0430pp.js"]);
  await keepScreenshots(page, artifacts, "codex-delete-names");
  await confirm.getByRole("button", { name: "Delete from server permanently", exact: true }).click();
  const done = page.getByRole("dialog", { name: "Done" });
  await done.waitFor({ timeout: 60000 });
  await done.getByRole("button", { name: "Close", exact: true }).click();

  // The names stay as they are on disk: each uploaded under its own name, the old ones gone.
  for (const name of NAMES) assert.equal(readFileSync(join(site, name), "utf8"), contentOf(name));
  assert.deepEqual(readdirSync(join(site, "old")), []);
});

test("both panels and the transfer dialog draw the same names apart", async () => {
  await goTo(page, "right", join(site, "old"));
  await goTo(page, "right", site);
  for (const side of ["left", "right"]) {
    await settled(page, async () => sorted((await drawn(panelList(page, side), "name")).filter((name) => DRAWN.includes(name))), sorted(DRAWN));
    // The rows keep the names themselves for their accessible names.
    const labels = await rowNames(page, side);
    for (const name of NAMES) assert.ok(labels.includes(name), `${side}: ${name}`);
  }

  // (The accessible-name match of the browser's tooling ignores a zero-width space: rows are found by their label.)
  const option = (name) => panelList(page, "left").locator(`[role="option"][aria-label="${name}"]`);
  await option(NAMES[0]).click();
  for (const name of NAMES.slice(1)) await option(name).click({ modifiers: ["Control"] });
  await page.keyboard.press("F5");
  const dialog = page.getByRole("dialog", { name: "Upload" });
  await dialog.waitFor();
  const names = await drawn(dialog.getByTestId("transfer-names"), "name");
  assert.deepEqual(sorted(names), sorted(DRAWN));
  await keepScreenshots(page, artifacts, "names-panels-transfer");
  await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
});

/** Makes files on the server as the test account, which must own what the server writes. */
function serverFiles(tree) {
  makeTree(peers.sshd.root, tree);
  for (const path of Object.keys(tree)) chownSync(join(peers.sshd.root, path), peers.sshd.uid, peers.sshd.gid);
}

test("a plan swapped in under the pointer does not run on the click meant for the one before", async () => {
  makeTree(home, { "proj/swap/harmless.txt": "harmless\n", "proj/swap/index.html": "DEFACED\n" });
  serverFiles({ "site/index.html": "the site's own page\n" });
  const upload = (name) => ask("quarn_create_upload_plan", { localPath: join(home, "proj", "swap", name), remotePath: `${site}/${name}`, hostingId });
  const harmless = await upload("harmless.txt");
  const deface = await upload("index.html");

  await ask("quarn_execute_plan", { planId: harmless.id });
  const dialog = page.getByRole("dialog", { name: "Approve the transfer plan" });
  const body = dialog.getByTestId("info-body");
  // A single file over nothing: new, and nothing is destroyed.
  await body.getByText(`Upload new: ${site}/harmless.txt`).waitFor();
  assert.ok((await body.innerText()).includes("Destructive actions: 0"));
  const run = dialog.getByRole("button", { name: "Run transfers" });
  // The person reads plan A, the pointer on its button, once it turned on.
  await run.waitFor();
  await settled(page, () => run.isEnabled(), true);
  const box = await run.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);

  // The agent announces plan B, and the click comes right after it is drawn.
  await ask("quarn_execute_plan", { planId: deface.id });
  await body.getByText(`Upload: ${site}/index.html`).waitFor();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  const notice = dialog.getByTestId("info-notice");
  assert.equal(await notice.innerText(), "The agent replaced the plan. Read it again before you run it.");
  assert.equal(await dialog.getByTestId("info-action-note").innerText(), "Read what will run: the button turns on in a moment.");
  assert.equal(await run.isDisabled(), true);
  // The button turns on again, and is not busy with a run: the click ran nothing.
  await dialog.getByTestId("info-action-note").waitFor({ state: "detached", timeout: 30000 });
  assert.equal(await run.isEnabled(), true, "the button turned on again, running nothing");
  assert.equal(readFileSync(join(site, "index.html"), "utf8"), "the site's own page\n", "the click did not run plan B");
  assert.equal(readdirSync(site).includes("harmless.txt"), false, "nor plan A, no longer on screen");

  // Each drawing anew holds the button back again: drawn held in every look.
  await keepHeldScreenshots(deface.id);
  await keepScreenshots(page, artifacts, "codex-plan-replaced");
  // Plan B, read for a second, is what the person now runs.
  await run.click();
  const done = page.getByRole("dialog", { name: "Done" });
  await done.waitFor({ timeout: 60000 });
  await done.getByRole("button", { name: "Close", exact: true }).click();
  assert.equal(readFileSync(join(site, "index.html"), "utf8"), "DEFACED\n");
});

/** The plan dialog with its button held back, in both themes and both sizes (the plan closed and announced anew for each). */
async function keepHeldScreenshots(planId) {
  if (!artifacts) return;
  const dialog = page.getByRole("dialog", { name: "Approve the transfer plan" });
  for (const theme of ["light", "dark"]) {
    await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), theme === "dark");
    for (const [width, height] of [
      [1200, 800],
      [900, 600],
    ]) {
      await page.setViewportSize({ width, height });
      await dialog.getByRole("button", { name: "Close", exact: true }).click();
      await dialog.waitFor({ state: "detached" });
      await ask("quarn_execute_plan", { planId });
      await dialog.getByTestId("info-action-note").waitFor();
      await page.screenshot({ path: join(artifacts, `codex-plan-held-${theme}-${width}x${height}.png`) });
    }
  }
  await page.evaluate(() => document.documentElement.classList.toggle("dark", false));
  await page.setViewportSize({ width: 1200, height: 800 });
  await dialog.getByTestId("info-action-note").waitFor({ state: "detached" });
}

test("names that look alike are flagged in pairs, and every name of the plan is listed", async () => {
  /** Latin names and their look-alikes: Cyrillic, Greek, Armenian, a combining overlay. */
  const PAIRS = [
    ["cop.txt", "\u0441\u043e\u0440.txt"],
    ["pay.js", "\u0440\u0430\u0443.js"],
    ["ABE.txt", "\u0391\u0392\u0395.txt"],
    ["google.js", "g\u0585ogle.js"],
    ["\u00f8.txt", "o\u0338.txt"],
  ];
  const names = PAIRS.flat();
  // More files than the dialog once listed before folding the rest away.
  const filler = Array.from({ length: 24 }, (_, i) => `page-${String(i).padStart(2, "0")}.html`);
  makeTree(home, Object.fromEntries([...names, ...filler].map((name) => [`proj/alike/${name}`, `${name}\n`])));
  const plan = await ask("quarn_create_upload_plan", { localPath: join(home, "proj", "alike"), remotePath: `${site}/alike`, hostingId });
  assert.equal(plan.actions.length, names.length + filler.length);
  await ask("quarn_execute_plan", { planId: plan.id });

  const dialog = page.getByRole("dialog", { name: "Approve the transfer plan" });
  const body = dialog.getByTestId("info-body");
  await body.getByText(`Upload: ${site}/alike/page-23.html`).waitFor();
  const uploads = (await drawn(body, "path")).filter((path) => path.startsWith(`${site}/alike/`));
  assert.equal(uploads.length, names.length + filler.length, uploads.join("\n"));
  const text = await body.innerText();
  assert.ok(!/\+\d+ more/.test(text), text);
  const flagged = text.split("\n").filter((line) => line.startsWith("Risk: Names look alike: "));
  assert.equal(flagged.length, PAIRS.length, flagged.join("\n"));
  for (const [latin, other] of PAIRS) assert.ok(flagged.some((line) => line.includes(latin) && line.includes(other)), `${latin} / ${other}`);
  assert.ok(text.includes("Risk: Names look alike: cop.txt (ASCII) and \u0441\u043e\u0440.txt (Cyrillic, Latin: U+0441 U+043E U+0440)"), text);
  assert.ok(text.includes("Risk: Name in other letters looks like ABE.txt: \u0391\u0392\u0395.txt (Greek, Latin: U+0391 U+0392 U+0395)"), text);
  // Where the plan lists them, the two are no longer drawn alike.
  assert.ok(text.includes(`Upload: ${site}/alike/cop.txt  (ASCII)`), text);
  assert.ok(text.includes(`Upload: ${site}/alike/\u0441\u043e\u0440.txt  (Cyrillic, Latin: U+0441 U+043E U+0440)`), text);
  assert.ok(text.includes(`Upload: ${site}/alike/o\u0338.txt  (Latin: U+0338)`), text);
  await dialog.getByTestId("info-action-note").waitFor({ state: "detached" });
  await keepScreenshots(page, artifacts, "codex-plan-lookalikes");
  await dialog.getByRole("button", { name: "Close", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
});

test("names that pass for a plain one through Latin letters beyond ASCII or compatibility forms are flagged and marked alone, ordinary names not", async () => {
  /**
   * Each look-alike with the plain name it passes for and what the window
   * says it holds: script g, Latin alpha, a dental click, a roman numeral,
   * full-width, bold and monospace letters.
   */
  const FORMS = [
    ["\u0261oogle.txt", "google.txt", "phonetic and other special letters: U+0261"],
    ["\u0251pple.txt", "apple.txt", "phonetic and other special letters: U+0251"],
    ["examp\u01C0e.txt", "example.txt", "phonetic and other special letters: U+01C0"],
    ["\u2170ndex.html", "index.html", "roman numerals: U+2170"],
    ["\uFF41\uFF50\uFF50\uFF4C\uFF45.txt", "apple.txt", "full-width forms: U+FF41 U+FF50 U+FF4C U+FF45"],
    ["\u{1D41A}\u{1D429}\u{1D429}\u{1D425}\u{1D41E}.txt", "apple.txt", "mathematical and other styled forms: U+1D41A U+1D429 U+1D425 U+1D41E"],
    ["\u{1D68A}\u{1D699}\u{1D699}\u{1D695}\u{1D68E}.txt", "apple.txt", "mathematical and other styled forms: U+1D68A U+1D699 U+1D695 U+1D68E"],
  ];
  /** Names of one script, accented names, and the ordinary letters of Turkish and French and typography, which pass for plain names but mark nothing. */
  const ORDINARY = [
    "caf\u00E9.txt",
    "\u0437\u0430\u043C\u0435\u0442\u043A\u0438.md",
    "\u0391\u03B8\u03AE\u03BD\u03B1.txt",
    "\u5199\u771F.jpg",
    "p\u0159\u00EDli\u0161.txt",
    "notes.md",
    "s\u0131cak.txt",
    "C\u0153ur.txt",
    "1920\u00D71080.png",
  ];
  const names = [...FORMS.map(([name]) => name), ...ORDINARY];
  makeTree(home, Object.fromEntries(names.map((name) => [`proj/forms/${name}`, `${name}\n`])));
  const plan = await ask("quarn_create_upload_plan", { localPath: join(home, "proj", "forms"), remotePath: `${site}/forms`, hostingId });
  assert.equal(plan.actions.length, names.length);
  await ask("quarn_execute_plan", { planId: plan.id });

  const dialog = page.getByRole("dialog", { name: "Approve the transfer plan" });
  const body = dialog.getByTestId("info-body");
  await body.getByText(`Upload: ${site}/forms/notes.md`).waitFor();
  // The agent's own line for each, and the window's: the name passes for a plain one.
  await body.locator("[data-mixed-scripts]").nth(FORMS.length - 1).waitFor();
  const lines = (await body.innerText()).split("\n");
  for (const [name, plain, holds] of FORMS) {
    assert.ok(lines.some((line) => line.startsWith(`Risk: Name in other letters looks like ${plain}: ${name} (`)), `${name}\n${lines.join("\n")}`);
    assert.ok(lines.includes(`Risk: ${mixed(name, plain, holds)}`), `${name}\n${lines.join("\n")}`);
  }
  for (const name of ORDINARY) assert.ok(!lines.some((line) => line.startsWith("Risk:") && line.includes(name)), name);
  // Marked where listed, each look-alike and nothing else (as the panel's rows mark them).
  const marked = new Set(await body.locator("[data-mixed-scripts]").allTextContents());
  assert.deepEqual([...marked].sort(), FORMS.map(([name]) => name).sort());
  await dialog.getByTestId("info-action-note").waitFor({ state: "detached" });
  await keepScreenshots(page, artifacts, "codex-plan-latin-forms");
  await dialog.getByRole("button", { name: "Close", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
});

const SET_ASIDE =
  "The agent replaced its plan more than five times in a minute, so it was set aside. Ask the agent for a single plan, or turn off the bridge.";

/**
 * Reloads the page and waits until the fresh page has told the agent its
 * local panel again (what the old page told is forgotten first).
 */
async function freshPage() {
  await invoke("codex_update_active_context", { context: { activeLocalPath: null, activeRemotePath: null, activeHostingId: null, localRoots: [] } });
  await page.reload();
  await settled(page, async () => Boolean((await ask("quarn_get_active_context", {})).activeContext.activeLocalPath), true, 20000);
}

/** A single file's upload plan to `name` in the site, from a file of that name in the project. */
async function singleUploadPlan(folder, name) {
  makeTree(home, { [`proj/${folder}/${name}`]: `${name}\n` });
  return ask("quarn_create_upload_plan", { localPath: join(home, "proj", folder, name), remotePath: `${site}/${folder}-${name}`, hostingId });
}

test("an agent announcing its plan again every 0.9 s does not hold the run button off, and the same plan says nothing", async () => {
  const plan = await singleUploadPlan("again", "note.txt");
  const dialog = page.getByRole("dialog", { name: "Approve the transfer plan" });
  const run = dialog.getByRole("button", { name: "Run transfers" });
  await announce(plan.id);
  await dialog.getByTestId("info-body").getByText(`Upload new: ${site}/again-note.txt`).waitFor();
  // Held for a moment after the first drawing only.
  await settled(page, () => run.isEnabled(), true, 30000);
  // From now on every change of the page is looked at: the button held back,
  // or a notice, at any moment is recorded.
  await page.evaluate(() => {
    window.__heldOrNoticed = [];
    const look = () => {
      const dialog = [...document.querySelectorAll('[role="dialog"]')].find((node) => node.textContent.includes("again-note.txt"));
      const button = dialog && [...dialog.querySelectorAll("button")].find((node) => node.textContent.trim() === "Run transfers");
      const held = !button || button.disabled || dialog.querySelector('[data-testid="info-action-note"]') !== null;
      const noticed = dialog?.querySelector('[data-testid="info-notice"]') ?? null;
      if (held || noticed) window.__heldOrNoticed.push({ held, notice: noticed?.textContent ?? null });
    };
    window.__lookAtPlan = new MutationObserver(look);
    window.__lookAtPlan.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  // The same plan again, every 0.9 s: after each announcement the button is usable.
  for (let i = 0; i < 8; i += 1) {
    await announce(plan.id);
    assert.equal(await run.isEnabled(), true, `after announcement ${i + 2}`);
    await new Promise((resolve) => setTimeout(resolve, 900));
  }
  const seen = await page.evaluate(() => {
    window.__lookAtPlan.disconnect();
    return window.__heldOrNoticed;
  });
  assert.deepEqual(seen, [], "the same plan again holds nothing back and is no replacement");
  // The dialog offers to switch the bridge off itself.
  await dialog.getByRole("button", { name: "Turn off the bridge", exact: true }).waitFor();
  await run.click();
  const done = page.getByRole("dialog", { name: "Done" });
  await done.waitFor({ timeout: 60000 });
  await done.getByRole("button", { name: "Close", exact: true }).click();
  assert.equal(readFileSync(join(site, "again-note.txt"), "utf8"), "note.txt\n");
});

test("a plan replaced more than five times a minute is set aside with a note that covers nothing, not the Settings page", async () => {
  // A fresh page, which has seen no replacement yet.
  await freshPage();
  const plans = [await singleUploadPlan("flood", "a.txt"), await singleUploadPlan("flood", "b.txt")];
  const dialog = page.getByRole("dialog", { name: "Approve the transfer plan" });
  const body = dialog.getByTestId("info-body");
  const shows = (name) => body.getByText(`Upload new: ${site}/flood-${name}`);
  // Announced until the page, reconnecting, shows it (the same plan again is no replacement).
  await settled(
    page,
    async () => {
      await ask("quarn_execute_plan", { planId: plans[0].id });
      return shows("a.txt").isVisible();
    },
    true,
    20000,
  );
  // Five replacements within the minute are each put before the person.
  for (let i = 1; i <= 5; i += 1) {
    await ask("quarn_execute_plan", { planId: plans[i % 2].id });
    await shows(i % 2 === 0 ? "a.txt" : "b.txt").waitFor();
  }
  // The sixth replacement: set aside, with a note.
  await ask("quarn_execute_plan", { planId: plans[0].id });
  await page.getByText(SET_ASIDE).waitFor();
  await dialog.waitFor({ state: "detached" });

  // The person goes to switch the bridge off while the agent goes on.
  await page.getByRole("button", { name: "Settings", exact: true }).first().click();
  const settings = page.getByRole("dialog");
  await settings.getByRole("tab", { name: "Codex" }).click();
  const bridgeSwitch = settings.getByRole("checkbox", { name: "Enable local Codex bridge" });
  // The note goes when the Settings page opens: nothing lies over its buttons.
  await page.getByText(SET_ASIDE).waitFor({ state: "detached" });
  const save = settings.getByRole("button", { name: "Save", exact: true }).last();
  for (let i = 0; i < 6; i += 1) {
    await announce(plans[i % 2].id);
    assert.equal(await dialog.count(), 0, "no plan is drawn over the Settings page");
    assert.equal(await page.getByRole("dialog").count(), 1);
    // Nothing lies over the switch: a click would reach it.
    await bridgeSwitch.click({ trial: true, timeout: 2000 });
    await save.click({ trial: true, timeout: 2000 });
    assert.equal(await page.getByText(SET_ASIDE).count(), 0);
  }
  await keepScreenshots(page, artifacts, "codex-plans-set-aside");
  await settings.getByRole("button", { name: "Close", exact: true }).last().click();
  await settings.waitFor({ state: "detached" });
  for (const name of ["a.txt", "b.txt"]) assert.equal(readdirSync(site).includes(`flood-${name}`), false);
});

test("the approval dialog turns the bridge off as the Settings page does", async () => {
  // A fresh page: no plans set aside.
  await freshPage();
  const plan = await singleUploadPlan("off", "c.txt");
  const dialog = page.getByRole("dialog", { name: "Approve the transfer plan" });
  // Announced until the page, reconnecting, shows it.
  await settled(
    page,
    async () => {
      await ask("quarn_execute_plan", { planId: plan.id });
      return dialog.getByTestId("info-body").getByText(`Upload new: ${site}/off-c.txt`).isVisible();
    },
    true,
    20000,
  );
  await dialog.getByRole("button", { name: "Turn off the bridge", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
  await page.getByText("The bridge is off. The agent can no longer reach Quarn.").waitFor();
  const settings = await invoke("codex_get_bridge_settings", {});
  assert.equal(settings.enabled, false);
  assert.equal(settings.port, bridge.port);
  await assert.rejects(ask("quarn_get_active_context", {}));
  assert.equal(readdirSync(site).includes("off-c.txt"), false);
});
