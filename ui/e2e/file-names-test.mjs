// A file and a folder whose names turn around when drawn as they are
// ("invoice_" U+202E "fdp.exe" reads "invoice_exe.pdf"), and names that pass
// for a Latin one (a Cyrillic letter among Latin ones, Armenian letters, a
// name all in Cyrillic, Latin letters beyond ASCII, full-width and
// mathematical letters) beside their Latin twin and ordinary names of other
// scripts and accented ones, in every place where the user acts
// on a name: the panel rows (names of dots alone beside the parent row
// among them), the location header, Properties, the rename
// prompt, the viewer's and the editor's titles with the editor's
// unsaved-changes box, the search results, a move stopped on a conflict
// (its issue and toast quote the back end's error), the Move to Trash
// confirmation and, against a real OpenSSH server, the Delete from server
// permanently confirmation; and the look-alike's mark with its explanation
// at each place where the user decides on it (Move to Trash, Delete from
// server permanently, rename, Properties, the transfer's choice of what to
// do with files already there), and on none of the ordinary names. Nothing drawn (texts and tooltips) holds a raw
// control or format character; the names keep their real form where the
// user types and in what assistive technology reads. In the main window
// through `quarn --serve` in chromium.
//
//   node e2e/file-names-test.mjs PATH/TO/quarn ARTIFACT_DIR PATH/TO/quarn_test_peers
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chownSync, existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, test } from "node:test";

import { connect, fillNewProfile, saveDialog, sftpLogin, trustPrompt } from "./hostings.mjs";
import { startPeers } from "./peers.mjs";
import {
  keepScreenshots,
  makeTree,
  openApp,
  panelList,
  panelOf,
  selectedNames,
  shownPath,
  testArguments,
  toastText,
  waitForPath,
} from "./support.mjs";

const { quarn, artifacts } = testArguments("e2e/file-names-test.mjs");
const launcher = process.argv[4];
if (!launcher) throw new Error("usage: node e2e/file-names-test.mjs PATH/TO/quarn ARTIFACT_DIR PATH/TO/quarn_test_peers");

const FILE = "invoice_\u202Efdp.exe";
const FOLDER = "dir_\u202Ecod.exe";
const FILE_DRAWN = "invoice_\u2039U+202E\u203Afdp.exe";
const FOLDER_DRAWN = "dir_\u2039U+202E\u203Acod.exe";
/** A Cyrillic "а" in front, and its Latin twin. */
const MIXED = "\u0430pple.txt";
const LATIN = "apple.txt";
/** Two Armenian "օ" for "o"; every letter Cyrillic (а, р, р, ӏ, е). */
const ARMENIAN = "g\u0585\u0585gle.txt";
const CYRILLIC = "\u0430\u0440\u0440\u04CF\u0435.txt";
/**
 * Names that pass for a plain one through letters of the Latin script beyond
 * ASCII or compatibility forms: a script g, a Latin alpha, a dental click
 * for "l", a small roman numeral one, full-width letters, mathematical bold
 * and monospace letters.
 */
const SCRIPT_G = "\u0261oogle.txt";
const FULL_WIDTH = "\uFF41\uFF50\uFF50\uFF4C\uFF45.txt";
const BOLD = "\u{1D41A}\u{1D429}\u{1D429}\u{1D425}\u{1D41E}.txt";
const LATIN_FORMS = [SCRIPT_G, "\u0251pple.txt", "examp\u01C0e.txt", "\u2170ndex.html", FULL_WIDTH, BOLD, "\u{1D68A}\u{1D699}\u{1D699}\u{1D695}\u{1D68E}.txt"];
/** Every name that passes for a Latin one. */
const LOOK_ALIKES = [MIXED, CYRILLIC, ARMENIAN, ...LATIN_FORMS];
/**
 * Ordinary names of Cyrillic, Greek, Armenian, Japanese, Czech and French, a
 * Polish one, and names that pass for plain ones through the ordinary
 * letters of Turkish and French or typography: none is marked.
 */
const ORDINARY = [
  "\u0437\u0430\u043C\u0435\u0442\u043A\u0438.md",
  "\u0391\u03B8\u03AE\u03BD\u03B1.txt",
  "\u0535\u0580\u0587\u0561\u0576.txt",
  "\u5199\u771F.jpg",
  "p\u0159\u00EDli\u0161.txt",
  "caf\u00E9.txt",
  "\u0141\u00F3d\u017A.txt",
  "s\u0131cak.txt",
  "C\u0153ur.txt",
  "1920\u00D71080.png",
];
/** The names beside the look-alikes that carry no mark. */
const UNMARKED = [LATIN, ...ORDINARY];
const TWINS = Object.fromEntries([...LOOK_ALIKES, ...UNMARKED].map((name) => [name, `${name}\n`]));

/**
 * Names of dots alone beside the parent row "..": a folder named with a two
 * dot leader, files named with an ellipsis, a one dot leader, two of them,
 * full-width stops and an Arabic-Indic zero (a name that begins with a stop
 * is hidden, as hidden files are by default). Each is marked
 * and drawn with its characters escaped, so none passes for "..".
 */
const DOT_FOLDER = "\u2025";
const DOTS = ["\u2026", "\u2024", "\u2024\u2024", "\uFF0E\uFF0E", "\u0660"];
const DOTS_DRAWN = {
  [DOT_FOLDER]: ["\u2039U+2025\u203A", "..", "punctuation drawn like . / - _: U+2025"],
  "\u2026": ["\u2039U+2026\u203A", "...", "punctuation drawn like . / - _: U+2026"],
  "\u2024": ["\u2039U+2024\u203A", ".", "punctuation drawn like . / - _: U+2024"],
  "\u2024\u2024": ["\u2039U+2024\u203A\u2039U+2024\u203A", "..", "punctuation drawn like . / - _: U+2024"],
  "\uFF0E\uFF0E": ["\u2039U+FF0E\u203A\u2039U+FF0E\u203A", "..", "full-width forms: U+FF0E"],
  "\u0660": ["\u2039U+0660\u203A", ".", "Arabic: U+0660"],
};
const dotsNote = (name) =>
  `This name is made only of characters drawn like full stops (${DOTS_DRAWN[name][2]}) and may pass for ${DOTS_DRAWN[name][1]}; it is neither the parent folder (..) nor this folder (.).`;

/** A character that must never be drawn raw: controls (but the line feed), format characters, line and paragraph separators. */
const RAW = /(?!\n)[\p{Cc}\p{Cf}\u2028\u2029]/u;

let peers;
let app;
let page;
let home;
let site;

const names = () => join(home, "names");
const target = () => join(home, "target");

before(async () => {
  peers = await startPeers(launcher, ["keyring", "sshd"]);
  for (const name of ["keyring", "sshd"]) assert.equal(peers[name].error, undefined, `${name}: ${peers[name].error}`);
  const { root, uid, gid } = peers.sshd;
  site = join(root, "site");
  makeTree(root, {
    [`site/${FILE}`]: "remote invoice\n",
    [`site/${FOLDER}/inner.txt`]: "inner\n",
    ...Object.fromEntries(Object.entries(TWINS).map(([name, text]) => [`site/${name}`, `remote ${text}`])),
  });
  for (const path of ["site", `site/${FILE}`, `site/${FOLDER}`, `site/${FOLDER}/inner.txt`, ...Object.keys(TWINS).map((name) => `site/${name}`)]) {
    chownSync(join(root, path), uid, gid);
  }

  app = await openApp({
    quarn,
    prepare(dir) {
      makeTree(dir, {
        [`names/${FILE}`]: "invoice text\n",
        [`names/${FOLDER}/inner.txt`]: "inner\n",
        ...Object.fromEntries(Object.entries(TWINS).map(([name, text]) => [`names/${name}`, text])),
        [`target/${FILE}`]: "already here\n",
        ...Object.fromEntries(DOTS.map((name) => [`dots/m/${name}`, `${name}\n`])),
        [`dots/m/${DOT_FOLDER}/inner.txt`]: "inner\n",
        "zipped/readme.txt": "inside\n",
      });
      execFileSync("zip", ["-q", join(dir, "bundle.zip"), "readme.txt"], { cwd: join(dir, "zipped") });
    },
    env: { ...peers.env, QUARN_CONNECT_TIMEOUT_MS: "20000" },
  });
  ({ page, home } = app);
  await waitForPath(page, "left", home);
  await show("left", names());
  await show("right", target());
});

after(async () => {
  await app?.close();
  await peers?.stop();
});

// A test that failed with a dialog open leaves it for the next one: it is closed.
afterEach(async () => {
  const open = '[role="dialog"], [role="alertdialog"]';
  for (let count = await page.locator(open).count(), tries = 0; count > 0 && tries < 3; tries += 1) {
    await page.keyboard.press("Escape");
    await page.waitForFunction(({ open, count }) => document.querySelectorAll(open).length < count, { open, count }).catch(() => undefined);
    count = await page.locator(open).count();
  }
});

/** Shows a folder in a side's panel, typed into its path bar, unless it shows it already (a failed test may leave it elsewhere). */
async function show(side, path) {
  if ((await shownPath(page, side)) === path) return;
  const panel = panelOf(page, side);
  await panel.getByRole("button").nth(1).click();
  const field = panel.getByRole("textbox");
  await field.fill(path);
  await field.press("Enter");
  await waitForPath(page, side, path);
}

/** A row of a side found by its real name (its accessible name). */
const option = (side, name) => panelList(page, side).locator(`[role="option"][aria-label="${name}"]`);

/** Selects exactly these rows of a side, the first by a click and the rest by Ctrl+click. */
async function select(side, ...rows) {
  await show(side, side === "left" ? names() : site);
  await option(side, rows[0]).click();
  for (const name of rows.slice(1)) await option(side, name).click({ modifiers: ["Control"] });
  await page.waitForFunction(
    ({ side, count }) => document.querySelectorAll(`[data-panel="${side}"] [role="option"][aria-selected="true"]`).length === count,
    { side, count: rows.length },
  );
  assert.deepEqual((await selectedNames(page, side)).sort(), [...rows].sort());
}

/**
 * What the page draws: the text of every element that is not hidden (a
 * visually hidden text for assistive technology is not drawn), and the
 * tooltips of the elements shown.
 */
function drawnOnPage() {
  return page.evaluate(() => {
    const hidden = (element) => {
      for (let e = element; e; e = e.parentElement) {
        const style = getComputedStyle(e);
        if (style.display === "none" || style.visibility === "hidden" || style.clip === "rect(0px, 0px, 0px, 0px)") return true;
      }
      return false;
    };
    const texts = [];
    // 4: text nodes only.
    const walker = document.createTreeWalker(document.body, 4);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.nodeValue !== "" && !hidden(node.parentElement)) texts.push(node.nodeValue);
    }
    const titles = [...document.querySelectorAll("[title]")].filter((e) => !hidden(e)).map((e) => e.getAttribute("title"));
    return { text: texts.join(""), titles };
  });
}

const codePoint = (char) => `U+${char.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")}`;

/** Nothing drawn holds a raw control or format character, and each of `shown` is drawn. */
async function assertDrawnApart(where, ...shown) {
  const { text, titles } = await drawnOnPage();
  for (const [what, value] of [["text", text], ...titles.map((title) => ["tooltip", title])]) {
    const raw = RAW.exec(value);
    assert.equal(raw, null, raw && `${where}: ${what} draws ${codePoint(raw[0])} raw: ${JSON.stringify(value.slice(Math.max(0, raw.index - 60), raw.index + 60))}`);
  }
  for (const piece of shown) assert.ok(text.includes(piece), `${where}: ${JSON.stringify(piece)} is not drawn`);
}

/** Chooses an entry of the toolbar's grouped menu. */
async function menu(group, entry) {
  await page.getByRole("group", { name: "Menu" }).getByRole("button", { name: "Menu", exact: true }).click();
  await page.getByRole("menuitem", { name: group, exact: true }).click();
  const escaped = entry.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  await page.getByRole("menuitem", { name: new RegExp(`^${escaped}\\s*(F\\d+|Alt\\+F\\d+|Ctrl\\+\\w)?$`) }).click();
}

/**
 * The contrast of a toast's title and description with its background, in
 * both palettes: at least 4.5:1 (a text's opacity blended in).
 */
async function assertToastReadable(title, parts = ["title", "description"]) {
  const toast = page.locator("[data-sonner-toast]").filter({ hasText: title }).first();
  const own = await page.evaluate(() => document.documentElement.classList.contains("dark"));
  for (const dark of [false, true]) {
    await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), dark);
    const ratios = await toast.evaluate((element) => {
      const rgba = (text) => {
        const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
        return { r, g, b, a };
      };
      const luminance = ({ r, g, b }) =>
        [r, g, b]
          .map((v) => v / 255)
          .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
          .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
      const back = rgba(getComputedStyle(element).backgroundColor);
      const ratio = (part) => {
        if (!part) return null;
        const style = getComputedStyle(part);
        let alpha = rgba(style.color).a;
        for (let e = part; e && e !== element; e = e.parentElement) alpha *= Number(getComputedStyle(e).opacity);
        const fore = rgba(style.color);
        const shown = { r: fore.r * alpha + back.r * (1 - alpha), g: fore.g * alpha + back.g * (1 - alpha), b: fore.b * alpha + back.b * (1 - alpha) };
        const [hi, lo] = [luminance(shown), luminance(back)].sort((x, y) => y - x);
        return { ratio: (hi + 0.05) / (lo + 0.05), colors: `${style.color} (opacity ${alpha}) on ${getComputedStyle(element).backgroundColor}` };
      };
      return { title: ratio(element.querySelector("[data-title]")), description: ratio(element.querySelector("[data-description]")) };
    });
    for (const part of parts) {
      const read = ratios[part];
      assert.notEqual(read, null, `the toast has no ${part}`);
      assert.ok(read.ratio >= 4.5, `${dark ? "dark" : "light"}: the toast's ${part} reads ${read.ratio.toFixed(2)}:1, ${read.colors}`);
    }
  }
  await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), own);
}

async function closeWithEscape(dialog) {
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
}

/** What each name that passes for a Latin one holds, and the plain name it passes for. */
const PASSES_FOR = {
  [MIXED]: ["Cyrillic: U+0430", LATIN],
  [CYRILLIC]: ["Cyrillic: U+0430 U+0440 U+04CF U+0435", "appie.txt"],
  [ARMENIAN]: ["Armenian: U+0585", "google.txt"],
  [SCRIPT_G]: ["phonetic and other special letters: U+0261", "google.txt"],
  "\u0251pple.txt": ["phonetic and other special letters: U+0251", LATIN],
  "examp\u01C0e.txt": ["phonetic and other special letters: U+01C0", "example.txt"],
  "\u2170ndex.html": ["roman numerals: U+2170", "index.html"],
  [FULL_WIDTH]: ["full-width forms: U+FF41 U+FF50 U+FF4C U+FF45", LATIN],
  [BOLD]: ["mathematical and other styled forms: U+1D41A U+1D429 U+1D425 U+1D41E", LATIN],
  "\u{1D68A}\u{1D699}\u{1D699}\u{1D695}\u{1D68E}.txt": ["mathematical and other styled forms: U+1D68A U+1D699 U+1D695 U+1D68E", LATIN],
  // The batch rename's new names.
  "\u0430\u0440\u0440\u04CF\u0435-1.txt": ["Cyrillic: U+0430 U+0440 U+04CF U+0435", "appie-1.txt"],
  "\u0430\u0440\u0440\u04CF\u0435-2.txt": ["Cyrillic: U+0430 U+0440 U+04CF U+0435", "appie-2.txt"],
};

/** The explanation of a name's mark: what it holds and what it passes for. */
function explanation(name) {
  const [holds, plain] = PASSES_FOR[name] ?? ["?", "?"];
  return `This name is written, wholly or in part, in characters that only look like plain Latin letters (${holds}) and may pass for ${plain}.`;
}

/** The rows of a side that carry the look-alike mark, each with the mark's tooltip. */
async function markedRows(side) {
  await option(side, LATIN).waitFor();
  return panelList(page, side)
    .locator('[role="option"]')
    .evaluateAll((rows) =>
      rows
        .filter((row) => row.querySelector("[data-mixed-scripts-mark]"))
        .map((row) => [row.getAttribute("aria-label"), row.querySelector("[data-mixed-scripts-mark]").getAttribute("title")]),
    );
}

/** Exactly the names that pass for a Latin one are marked on the side, each explained. */
async function assertRowsMarked(side) {
  const marked = await markedRows(side);
  assert.deepEqual(marked.map(([name]) => name).sort(), [...LOOK_ALIKES].sort(), `${side}: ${JSON.stringify(marked)}`);
  for (const [name, title] of marked) assert.equal(title, explanation(name), name);
}

test("the panel rows draw the names apart and mark every name that passes for a Latin one, and no ordinary name", async () => {
  await option("left", MIXED).waitFor();
  await assertDrawnApart("the panels", FILE_DRAWN, FOLDER_DRAWN, ...ORDINARY);
  await assertRowsMarked("left");
  await keepScreenshots(page, artifacts, "file-names-panel");
});

test("the location header draws the folder's name apart", async () => {
  await show("left", names());
  await option("left", FOLDER).dblclick();
  await waitForPath(page, "left", join(names(), FOLDER_DRAWN));
  const header = page.getByRole("button", { name: `Local: ${FOLDER}`, exact: true });
  assert.equal(await header.count(), 1, "the drive selector keeps the real name for assistive technology");
  assert.match(await header.innerText(), new RegExp(`^${FOLDER_DRAWN.replace(/[+]/g, "\\+")}`));
  await assertDrawnApart("the location header", `${FOLDER_DRAWN}`);
  await keepScreenshots(page, artifacts, "file-names-location");
  await panelOf(page, "left").getByRole("button", { name: "Parent folder" }).click();
  await waitForPath(page, "left", names());
});

test("Properties draw the name and the path apart", async () => {
  await select("left", FILE);
  await menu("Tools", "Properties");
  const properties = page.getByRole("dialog", { name: "Properties" });
  await properties.waitFor();
  assert.equal(await properties.getByLabel("Name", { exact: true }).innerText(), FILE_DRAWN);
  assert.equal(await properties.getByLabel("Path", { exact: true }).innerText(), join(names(), FILE_DRAWN));
  assert.equal(await properties.getByLabel("Type", { exact: true }).innerText(), "EXE file");
  await assertDrawnApart("Properties", FILE_DRAWN);
  await keepScreenshots(page, artifacts, "file-names-properties");
  await closeWithEscape(properties);
});

test("the rename prompt keeps the real name in its field and shows its drawing beside it", async () => {
  await select("left", FILE);
  await page.getByRole("group", { name: "Menu" }).getByRole("button", { name: "Rename" }).click();
  const prompt = page.getByRole("dialog", { name: "Rename" });
  await prompt.waitFor();
  assert.equal(await prompt.getByRole("textbox").inputValue(), FILE);
  assert.equal(await prompt.getByTestId("name-drawing").innerText(), `Shown in the panel as: ${FILE_DRAWN}`);
  // The field's text is the real name, not drawn: only the text beside it counts.
  await assertDrawnApart("the rename prompt", `Shown in the panel as: ${FILE_DRAWN}`);
  await keepScreenshots(page, artifacts, "file-names-rename");
  // A plain name typed in its place needs no drawing.
  await prompt.getByRole("textbox").fill("invoice.pdf");
  await prompt.getByTestId("name-drawing").waitFor({ state: "detached" });
  await closeWithEscape(prompt);
});

test("the viewer's and the editor's titles, and the editor's unsaved-changes box, draw the name apart", async () => {
  await select("left", FILE);
  await page.keyboard.press("F3");
  const viewer = page.getByTestId("quick-viewer");
  await viewer.locator("pre", { hasText: "invoice text" }).waitFor();
  assert.equal(await viewer.getAttribute("aria-label"), FILE);
  assert.equal(await viewer.locator("header").innerText().then((text) => text.split("\n")[0]), FILE_DRAWN);
  await assertDrawnApart("the viewer", FILE_DRAWN);
  await keepScreenshots(page, artifacts, "file-names-viewer");
  await page.keyboard.press("F3");
  await viewer.waitFor({ state: "detached" });

  await page.keyboard.press("F4");
  const editor = page.getByRole("dialog");
  const area = editor.getByRole("textbox", { name: FILE });
  await area.waitFor();
  await editor.getByRole("heading", { name: FILE_DRAWN, exact: true }).waitFor();
  await assertDrawnApart("the editor", FILE_DRAWN);
  await keepScreenshots(page, artifacts, "file-names-editor");
  await area.fill("changed\n");
  await editor.getByRole("button", { name: "Close" }).click();
  const box = page.getByTestId("page-confirm");
  await box.getByRole("heading", { name: FILE_DRAWN, exact: true }).waitFor();
  await assertDrawnApart("the unsaved-changes box", FILE_DRAWN);
  await box.getByRole("button", { name: "Close" }).click();
  await editor.waitFor({ state: "detached" });
  assert.equal(readFileSync(join(names(), FILE), "utf8"), "invoice text\n");
});

test("search results draw names and paths apart", async () => {
  await show("left", names());
  await panelList(page, "left").focus();
  await page.keyboard.press("Alt+F7");
  const search = page.getByRole("dialog", { name: "Search files" });
  await search.waitFor();
  await search.getByLabel("File name (glob)").fill("*.exe");
  await search.getByLabel("File name (glob)").press("Enter");
  const results = search.getByRole("list", { name: "results" });
  await results.waitFor();
  assert.equal(await results.getByRole("listitem").count(), 2);
  await assertDrawnApart("the search results", FILE_DRAWN, FOLDER_DRAWN, join(names(), FILE_DRAWN), join(names(), FOLDER_DRAWN));
  await keepScreenshots(page, artifacts, "file-names-search");
  await closeWithEscape(search);
});

test("a move stopped on a conflict quotes the name drawn apart, in its issue and its toast", async () => {
  await select("left", FILE);
  await page.keyboard.press("F6");
  const dialog = page.getByRole("dialog", { name: "Move" });
  await dialog.waitFor();
  await dialog.getByRole("radio", { name: "Stop on conflict" }).click();
  await dialog.getByRole("button", { name: "Move", exact: true }).click();
  const issue = dialog.getByRole("alert");
  await issue.waitFor();
  const drawnTarget = join(target(), FILE_DRAWN);
  assert.ok((await issue.innerText()).includes(drawnTarget), await issue.innerText());
  assert.ok((await toastText(page, "Destination exists")).includes(drawnTarget));
  await assertToastReadable("Destination exists", ["title"]);
  await assertDrawnApart("the conflict", drawnTarget);
  await keepScreenshots(page, artifacts, "file-names-conflict");
  await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
  assert.equal(readFileSync(join(target(), FILE), "utf8"), "already here\n");
  assert.equal(readFileSync(join(names(), FILE), "utf8"), "invoice text\n");
});

test("the Move to Trash confirmation draws both paths apart", async () => {
  await select("left", FILE, FOLDER);
  await page.keyboard.press("F8");
  const confirm = page.getByRole("alertdialog", { name: "Move to Trash" });
  await confirm.waitFor();
  await assertDrawnApart("Move to Trash", join(names(), FILE_DRAWN), join(names(), FOLDER_DRAWN));
  await keepScreenshots(page, artifacts, "file-names-trash");
  await confirm.getByRole("button", { name: "Cancel" }).click();
  await confirm.waitFor({ state: "detached" });
  assert.ok(existsSync(join(names(), FILE)) && existsSync(join(names(), FOLDER)));
});

test("the Delete from server permanently confirmation draws both paths apart", async () => {
  await saveDialog(await fillNewProfile(page, { name: "Box", protocol: "SFTP", port: peers.sshd.port, ...sftpLogin(peers.sshd) }));
  const connecting = connect(page, "Box");
  await trustPrompt(page).getByRole("button", { name: "Continue" }).click();
  await connecting;
  await show("right", site);
  await select("right", FILE, FOLDER);
  await page.keyboard.press("F8");
  const confirm = page.getByRole("alertdialog", { name: "Delete from server permanently" });
  await confirm.waitFor();
  assert.ok((await confirm.innerText()).includes("Box"));
  await assertDrawnApart("Delete from server permanently", join(site, FILE_DRAWN), join(site, FOLDER_DRAWN));
  await keepScreenshots(page, artifacts, "file-names-server-delete");
  await confirm.getByRole("button", { name: "Cancel" }).click();
  await confirm.waitFor({ state: "detached" });
  assert.ok(existsSync(join(site, FILE)) && existsSync(join(site, FOLDER)));
  assert.equal(await panelOf(page, "right").locator("[data-file-name]").filter({ hasText: FILE_DRAWN }).count(), 1);
});

/**
 * Whether a dialog marks exactly `marked` as the panel rows do, and explains
 * each; the other names get neither. `perName`: the marks each marked name
 * gets, its explanation's among them (a name drawn once in a list and
 * explained: two; explained only, beside a field: one); `count`: all the
 * marks, where not every marked name is drawn as often. The back end
 * judges names the dialog did not get from a listing, so its answer is
 * waited for.
 */
async function assertLookAlikesMarked(where, dialog, marked, perName = 2, count = marked.length * perName) {
  const marks = dialog.locator("[data-mixed-scripts-mark]");
  const note = dialog.getByTestId("mixed-scripts-note");
  if (marked.length === 0) {
    // Give a wrong answer of the back end the time to arrive.
    await page.waitForTimeout(300);
    assert.equal(await marks.count(), 0, `${where}: a name is marked`);
    assert.equal(await note.count(), 0, `${where}: a name is explained`);
    return;
  }
  await note.waitFor();
  await marks.nth(count - 1).waitFor();
  assert.equal(await marks.count(), count, `${where}: the names and their explanations carry the mark`);
  const titles = await marks.evaluateAll((all) => all.map((mark) => mark.getAttribute("title")));
  assert.deepEqual([...new Set(titles)].sort(), [...new Set(marked.map(explanation))].sort(), where);
  const lines = (await note.innerText()).trim().split("\n");
  assert.deepEqual(lines.sort(), marked.map((name) => `${name}: ${explanation(name)}`).sort(), where);
  assert.ok(await note.isVisible(), `${where}: the explanation is not shown`);
}

test("the server's rows mark the same names as the local ones", async () => {
  await show("right", site);
  // The server's listing, not the same folder read locally.
  await panelOf(page, "right").getByRole("listbox", { name: "Server" }).waitFor({ timeout: 1000 });
  await assertRowsMarked("right");
  await keepScreenshots(page, artifacts, "file-names-look-alike-server-panel");
});

test("every name that passes for a Latin one is marked and explained wherever the user decides on it, no other name anywhere", async () => {
  // Move to Trash, then Delete from server permanently: every name at once, then the unmarked ones alone.
  for (const [side, title] of [
    ["left", "Move to Trash"],
    ["right", "Delete from server permanently"],
  ]) {
    for (const [chosen, marked] of [
      [[...LOOK_ALIKES, ...UNMARKED], LOOK_ALIKES],
      [UNMARKED, []],
    ]) {
      await select(side, ...chosen);
      await page.keyboard.press("F8");
      const confirm = page.getByRole("alertdialog", { name: title });
      await confirm.waitFor();
      await assertLookAlikesMarked(`${title} ${chosen.length}`, confirm, marked);
      if (marked.length > 0) await keepScreenshots(page, artifacts, `file-names-look-alike-${side === "left" ? "trash" : "server-delete"}`);
      await confirm.getByRole("button", { name: "Cancel" }).click();
      await confirm.waitFor({ state: "detached" });
    }
  }
  for (const name of LOOK_ALIKES) assert.ok(existsSync(join(names(), name)) && existsSync(join(site, name)), name);

  // The rename prompt: the name in the field, and whatever is typed in its place (judged by the back end).
  for (const [name, marked] of [
    ...LOOK_ALIKES.map((name) => [name, true]),
    [LATIN, false],
    [ORDINARY[0], false],
  ]) {
    await select("left", name);
    await page.getByRole("group", { name: "Menu" }).getByRole("button", { name: "Rename" }).click();
    const prompt = page.getByRole("dialog", { name: "Rename" });
    await prompt.waitFor();
    assert.equal(await prompt.getByRole("textbox").inputValue(), name);
    await assertLookAlikesMarked(`rename ${name}`, prompt, marked ? [name] : [], 1);
    if (marked) {
      const described = await prompt.getByRole("textbox").getAttribute("aria-describedby");
      assert.ok(described && (await prompt.locator(`[id="${described}"]`).innerText()).includes(explanation(name)));
      if (name === MIXED) await keepScreenshots(page, artifacts, "file-names-look-alike-rename");
      await prompt.getByRole("textbox").fill(LATIN);
      await prompt.getByTestId("mixed-scripts-note").waitFor({ state: "detached" });
    } else {
      // A look-alike typed in its place is marked as the listed ones are.
      const typed = name === LATIN ? CYRILLIC : FULL_WIDTH;
      await prompt.getByRole("textbox").fill(typed);
      await assertLookAlikesMarked(`rename ${name} to ${typed}`, prompt, [typed], 1);
    }
    await closeWithEscape(prompt);
  }

  // The batch rename: the names it renames, and the new names made of a typed prefix.
  const prefix = "\u0430\u0440\u0440\u04CF\u0435-";
  for (const [typed, marked] of [
    [prefix, [ARMENIAN, `${prefix}1.txt`, `${prefix}2.txt`]],
    ["file-", [ARMENIAN]],
  ]) {
    await select("left", ARMENIAN, LATIN);
    await menu("Tools", "Batch rename…");
    const ask = page.getByRole("dialog", { name: "Batch rename…" });
    await ask.getByRole("textbox").fill(typed);
    await ask.getByRole("textbox").press("Enter");
    const confirm = page.getByRole("alertdialog", { name: "Batch rename…" });
    await confirm.waitFor();
    await assertLookAlikesMarked(`batch rename to ${typed}`, confirm, marked);
    if (typed === prefix) await keepScreenshots(page, artifacts, "file-names-look-alike-batch-rename");
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await confirm.waitFor({ state: "detached" });
  }
  assert.ok(existsSync(join(names(), ARMENIAN)) && existsSync(join(names(), LATIN)));

  // Properties, local and on the server (whose listing gives the whole mode, file-type bits included).
  for (const [side, name, marked] of [
    ["left", MIXED, true],
    ["left", ARMENIAN, true],
    ["left", CYRILLIC, true],
    ["left", FULL_WIDTH, true],
    ["left", LATIN, false],
    ["left", ORDINARY[1], false],
    ["left", ORDINARY[5], false],
    ["right", CYRILLIC, true],
    ["right", SCRIPT_G, true],
    ["right", BOLD, true],
  ]) {
    await select(side, name);
    await menu("Tools", "Properties");
    const properties = page.getByRole("dialog", { name: "Properties" });
    await properties.waitFor();
    // The name, the path's last name and the explanation.
    await assertLookAlikesMarked(`Properties ${side} ${name}`, properties, marked ? [name] : [], 3);
    assert.match(await properties.getByLabel("Permissions", { exact: true }).innerText(), /^[0-7]{3,4} \([r-][w-][xsS-][r-][w-][xsS-][r-][w-][xtT-]\)$/);
    const shot = { [MIXED]: "", [CYRILLIC]: "-cyrillic", [FULL_WIDTH]: "-full-width", [BOLD]: "-bold" }[name];
    if (marked && shot !== undefined) await keepScreenshots(page, artifacts, `file-names-look-alike-properties-${side}${shot}`);
    await closeWithEscape(properties);
  }

  // The upload onto the server, where every name is already: the choice of overwriting or skipping them.
  const upload = page.getByRole("dialog").filter({ has: page.getByRole("radiogroup", { name: "When file exists" }) });
  for (const [chosen, marked] of [
    [[...LOOK_ALIKES, ...UNMARKED], LOOK_ALIKES],
    [UNMARKED, []],
  ]) {
    await select("left", ...chosen);
    await page.keyboard.press("F5");
    await upload.waitFor();
    // The line of names draws the first few (the rest as "+N more"); the note explains every look-alike.
    const transferNames = upload.getByTestId("transfer-names");
    const inLine = (await transferNames.locator("[data-file-name]").allTextContents()).filter((name) => marked.includes(name));
    if (marked.length > 0) assert.ok(inLine.length > 0, "no look-alike among the names drawn");
    await assertLookAlikesMarked(`the upload's conflict choice of ${chosen.length} names`, upload, marked, 1, marked.length + inLine.length);
    assert.equal(await transferNames.locator("[data-mixed-scripts-mark]").count(), inLine.length, "only the look-alikes are marked among the names");
    if (marked.length > 0) await keepScreenshots(page, artifacts, "file-names-look-alike-upload");
    await upload.getByRole("button", { name: "Cancel", exact: true }).click();
    await upload.waitFor({ state: "detached" });
  }
  assert.equal(readFileSync(join(site, MIXED), "utf8"), `remote ${MIXED}\n`);
});

test("names of dots alone are marked and drawn apart beside the one parent row, and in the Move to Trash confirmation", async () => {
  const folder = join(home, "dots", "m");
  await show("left", folder);
  await option("left", DOT_FOLDER).waitFor();
  const rows = await panelList(page, "left")
    .locator('[role="option"]')
    .evaluateAll((all) =>
      all.map((row) => ({
        name: row.getAttribute("aria-label"),
        drawn: row.querySelector("[data-file-name]").textContent,
        kind: row.querySelector(".file-glyph").getAttribute("data-kind"),
        mark: row.querySelector("[data-mixed-scripts-mark]")?.getAttribute("title") ?? null,
      })),
    );
  // One row is drawn "..": the parent row, first, with the parent glyph and no mark.
  assert.deepEqual(rows.filter((row) => /^[.\s]*$/.test(row.drawn)), [{ name: "..", drawn: "..", kind: "parent", mark: null }], JSON.stringify(rows));
  assert.equal(rows[0].name, "..");
  for (const name of [DOT_FOLDER, ...DOTS]) {
    const row = rows.find((r) => r.name === name);
    assert.ok(row, `${name} is not listed: ${JSON.stringify(rows)}`);
    assert.equal(row.drawn, DOTS_DRAWN[name][0], name);
    assert.equal(row.mark, dotsNote(name), name);
    assert.equal(row.kind, name === DOT_FOLDER ? "folder" : "file", name);
  }
  await keepScreenshots(page, artifacts, "file-names-dots-panel");

  // The confirmation lists the folder's path with its name drawn apart, never as ".../m/..", and explains the mark.
  await option("left", DOT_FOLDER).click();
  assert.deepEqual(await selectedNames(page, "left"), [DOT_FOLDER]);
  await page.keyboard.press("F8");
  const confirm = page.getByRole("alertdialog", { name: "Move to Trash" });
  await confirm.waitFor();
  await confirm.getByTestId("mixed-scripts-note").waitFor();
  const text = await confirm.innerText();
  assert.ok(text.includes(join(folder, DOTS_DRAWN[DOT_FOLDER][0])), text);
  assert.ok(!text.includes(`${folder}/..`) && !text.includes("m/.."), text);
  assert.ok(text.includes(dotsNote(DOT_FOLDER)), text);
  await keepScreenshots(page, artifacts, "file-names-dots-trash");
  await confirm.getByRole("button", { name: "Cancel" }).click();
  await confirm.waitFor({ state: "detached" });
  assert.ok(existsSync(join(folder, DOT_FOLDER, "inner.txt")));
  await show("left", names());
});

/** Each function key's drawn label, and whether it is drawn whole (not cut with an ellipsis). */
function functionKeyLabels() {
  return page.getByRole("toolbar", { name: "F3–F8" }).evaluate((bar) =>
    [...bar.querySelectorAll("button")].map((button) => {
      const label = button.querySelector('[data-testid="function-key-label"]');
      return { name: button.getAttribute("aria-label"), text: label.textContent, whole: label.scrollWidth <= label.clientWidth };
    }),
  );
}

test("the function keys draw their labels whole at the default and the smallest window, the whole label their name", async () => {
  for (const [side, name, f8Name, f8Text] of [
    ["left", MIXED, "F8 · Move to Trash…", "Trash"],
    ["right", MIXED, "F8 · Delete from server permanently…", "Delete"],
  ]) {
    await select(side, name);
    for (const [width, height] of [
      [1200, 800],
      [900, 600],
    ]) {
      await page.setViewportSize({ width, height });
      const labels = await functionKeyLabels();
      for (const label of labels) assert.ok(label.whole, `${side} ${width}x${height}: ${label.name} is cut`);
      const f8 = labels.find((label) => label.name === f8Name);
      assert.equal(f8?.text, f8Text, `${side} ${width}x${height}: ${JSON.stringify(labels)}`);
    }
  }
  await page.setViewportSize({ width: 1200, height: 800 });
  await keepScreenshots(page, artifacts, "file-names-function-keys");
});

test("in a zip beside the server, F5 and F8 are off and say why, beside the key and when it is pressed", async () => {
  await show("right", site);
  await show("left", home);
  await option("left", "bundle.zip").dblclick();
  const inside = `${join(home, "bundle.zip")}!/`;
  await waitForPath(page, "left", inside);
  await option("left", "readme.txt").click();
  const keys = page.getByRole("toolbar", { name: "F3–F8" });
  const why = {
    "F5 · Extract to other panel": "Select a local folder for extraction.",
    "F8 · Move to Trash…": "Archive contents can be browsed and copied out, but direct changes inside the archive are not supported yet.",
  };
  for (const [name, reason] of Object.entries(why)) {
    const key = keys.getByRole("button", { name });
    assert.ok(await key.isDisabled(), `${name} is on`);
    assert.equal(await key.getAttribute("title"), `${name}\n${reason}`);
    assert.equal(await key.getAttribute("aria-description"), reason);
  }
  assert.ok(await keys.getByRole("button", { name: "F3 · View" }).isEnabled());
  await keepScreenshots(page, artifacts, "file-names-archive-keys");
  await panelList(page, "left").focus();
  for (const [press, reason] of [
    ["F5", why["F5 · Extract to other panel"]],
    ["F8", why["F8 · Move to Trash…"]],
  ]) {
    await page.keyboard.press(press);
    await page.locator("[data-sonner-toast]").filter({ hasText: reason }).waitFor();
    assert.equal(await page.locator('[role="dialog"], [role="alertdialog"]').count(), 0, `${press} opened a dialog`);
  }
  await show("left", names());
});

test("an error toast reads at least 4.5:1 in both palettes, its description line too", async () => {
  const missing = join(home, "no such folder");
  const panel = panelOf(page, "left");
  await panel.getByRole("button").nth(1).click();
  const field = panel.getByRole("textbox");
  await field.fill(missing);
  await field.press("Enter");
  assert.ok((await toastText(page, "Failed to open folder")).includes(missing));
  await assertToastReadable("Failed to open folder");
  await keepScreenshots(page, artifacts, "file-names-error-toast");
  await page.keyboard.press("Escape");
  await show("left", names());
});
