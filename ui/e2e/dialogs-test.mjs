// The quick viewer, the text editor, the search dialog and the compare bar,
// each mounted on a test bench page with the real bindings against
// `quarn --serve` in Debian's chromium, under the application's own content
// security policy. Files are checked byte for byte on disk.
//
//   node e2e/dialogs-test.mjs PATH/TO/quarn [ARTIFACT_DIR]
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";

import { build } from "vite";

import { makePdf, makePng, makeZip } from "./fixtures.mjs";
import { launchBrowser, settled, startServer } from "./support.mjs";

const quarn = process.argv[2];
const artifacts = process.argv[3];
if (!quarn) throw new Error("usage: node e2e/dialogs-test.mjs PATH/TO/quarn [ARTIFACT_DIR]");

const uiDir = dirname(dirname(fileURLToPath(import.meta.url)));
const root = mkdtempSync(join(tmpdir(), "quarn-dialogs-"));
const home = join(root, "home");
const work = join(home, "work");
const bundle = join(root, "bundle");
mkdirSync(work, { recursive: true });

let server;
let origin;
let token;
let context;
let page;

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css" };

before(async () => {
  await build({
    configFile: join(uiDir, "vite.config.ts"),
    root: join(uiDir, "e2e/dialogs"),
    base: "/__bench__/",
    logLevel: "warn",
    define: { __APP_VERSION__: JSON.stringify("test") },
    build: { outDir: bundle, emptyOutDir: true, minify: false },
  });
  const started = await startServer(quarn, { HOME: home, XDG_DATA_HOME: join(home, ".local/share"), TMPDIR: root });
  server = started.child;
  const address = new URL(started.url);
  origin = address.origin;
  token = address.searchParams.get("token");
  // The bench page is served under the same policy as the application's page.
  const policy = (await fetch(started.url)).headers.get("content-security-policy");
  assert.ok(policy, "the page's own answer carries a content security policy");
  context = await launchBrowser(join(root, "chromium-profile"));
  page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (error) => console.error("page error:", error));
  await page.route(`${address.origin}/__bench__/**`, (route) => {
    const path = new URL(route.request().url()).pathname.replace("/__bench__/", "");
    const file = join(bundle, path);
    if (!existsSync(file)) return route.fulfill({ status: 404, body: "" });
    return route.fulfill({
      body: readFileSync(file),
      headers: {
        "content-type": TYPES[extname(file)] ?? "application/octet-stream",
        "content-security-policy": policy,
      },
    });
  });
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      window.__violations = [...(window.__violations ?? []), `${e.violatedDirective} ${e.blockedURI}`];
    });
  });
  await page.goto(`${address.origin}/__bench__/index.html${address.search}`);
  await page.waitForFunction(() => typeof window.quarnBench === "object");
});

after(async () => {
  await context?.close();
  server?.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
});

const show = (scene) => page.evaluate((s) => window.quarnBench.show(s), scene);
const events = () => page.evaluate(() => window.quarnBench.events.splice(0));

async function screenshots(name) {
  if (!artifacts) return;
  mkdirSync(artifacts, { recursive: true });
  for (const theme of ["light", "dark"]) {
    await page.evaluate((t) => window.quarnBench.setTheme(t), theme);
    for (const [width, height] of [[1200, 800], [900, 600]]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(150);
      await page.screenshot({ path: join(artifacts, `${name}-${theme}-${width}x${height}.png`) });
    }
  }
  await page.evaluate(() => window.quarnBench.setTheme("light"));
  await page.setViewportSize({ width: 1200, height: 800 });
}

describe("quick viewer", () => {
  const viewer = () => page.getByTestId("quick-viewer");

  test("a 300 KiB text shows its first 256 KiB as a partial preview", async () => {
    const line = "The quick brown fox jumps over the lazy dog 0123456789.\n";
    const text = line.repeat(Math.ceil((300 * 1024) / line.length)).slice(0, 300 * 1024);
    writeFileSync(join(work, "big.txt"), text);
    await show({ kind: "viewer", filePath: join(work, "big.txt") });
    const footer = page.getByTestId("viewer-footer");
    await footer.getByText("Partial preview").waitFor();
    assert.match(await footer.textContent(), /UTF-8/);
    assert.match(await footer.textContent(), /300\.0 KB/);
    assert.match(await footer.textContent(), new RegExp(`${Math.ceil((256 * 1024) / line.length)} lines`));
    const shown = await viewer().locator("pre").textContent();
    assert.equal(shown.length, 256 * 1024);
    assert.equal(await viewer().getByRole("button", { name: "Preview" }).getAttribute("aria-pressed"), "true");
  });

  test("a binary opens in hex, and the text toggle comes back to hex", async () => {
    const bytes = Buffer.alloc(2048);
    for (let i = 0; i < bytes.length; i += 1) bytes[i] = i % 256;
    writeFileSync(join(work, "blob.dat"), bytes);
    await show({ kind: "viewer", filePath: join(work, "blob.dat") });
    const hex = viewer().getByRole("table", { name: "Hex" });
    await hex.waitFor();
    assert.equal(await hex.getByRole("row").count(), 64);
    assert.deepEqual(await hex.getByRole("row").nth(1).getByRole("cell").allTextContents(), [
      "00000010",
      "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F",
      "................",
    ]);
    assert.equal(await viewer().getByRole("button", { name: "Hex" }).getAttribute("aria-pressed"), "true");
    assert.equal(await page.getByTestId("viewer-footer").count(), 0);
    await viewer().getByRole("button", { name: "Preview" }).click();
    await hex.getByRole("row").nth(63).waitFor();
    assert.equal(await viewer().getByRole("button", { name: "Hex" }).getAttribute("aria-pressed"), "true");
    assert.equal(await page.getByTestId("viewer-footer").count(), 0);
  });

  test("a PNG shows as an image, and one too large to read whole says so", async () => {
    writeFileSync(join(work, "pixel.png"), makePng(320, 200));
    await show({ kind: "viewer", filePath: join(work, "pixel.png") });
    const image = viewer().getByRole("img", { name: "pixel.png" });
    await image.waitFor();
    await page.waitForFunction(() => document.querySelector("img[alt='pixel.png']")?.naturalWidth === 320);
    const big = Buffer.concat([makePng(8, 8), Buffer.alloc(9 * 1024 * 1024 - makePng(8, 8).length)]);
    writeFileSync(join(work, "huge.png"), big);
    await show({ kind: "viewer", filePath: join(work, "huge.png") });
    await viewer().getByText("Image is too large for preview (9.0 MB)").waitFor();
  });

  test("a PDF shows its first page, drawn from the page's own origin", async () => {
    writeFileSync(join(work, "manual.pdf"), makePdf(3));
    await show({ kind: "viewer", filePath: join(work, "manual.pdf") });
    const document = viewer().getByRole("document", { name: "manual.pdf" });
    await document.locator("canvas[data-page='1'][data-state='rendered']").waitFor({ timeout: 30000 });
    const ink = await page.evaluate(() => {
      const canvas = document.querySelector("canvas[data-page='1']");
      const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
      let blue = 0;
      let dark = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (data[i + 2] > 150 && data[i] < 80) blue += 1;
        if (data[i] < 60 && data[i + 1] < 60 && data[i + 2] < 60) dark += 1;
      }
      return { blue, dark, pixels: data.length / 4, pages: document.querySelectorAll("canvas[data-page]").length };
    });
    // The blue box covers about a tenth of the page; the heading's letters are dark.
    assert.ok(ink.blue > ink.pixels * 0.08, JSON.stringify(ink));
    assert.ok(ink.dark > 50, JSON.stringify(ink));
    assert.equal(ink.pages, 3);
    assert.deepEqual(await page.evaluate(() => window.__violations ?? []), []);
    await screenshots("viewer-pdf");
  });

  test("an archive member is read from the archive", async () => {
    writeFileSync(join(work, "bundle.zip"), makeZip({ "docs/readme.txt": "inside the archive\n" }));
    await show({ kind: "viewer", filePath: null, archivePath: join(work, "bundle.zip"), archiveEntryPath: "docs/readme.txt" });
    await viewer().locator("pre", { hasText: "inside the archive" }).waitFor();
    assert.equal(await viewer().getAttribute("aria-label"), "readme.txt");
  });

  test("a read failure shows the back end's text", async () => {
    await show({ kind: "viewer", filePath: work });
    await viewer().getByRole("alert").getByText("Select a regular file.").waitFor();
    await viewer().getByRole("button", { name: "Close" }).click();
    assert.deepEqual(await events(), [{ closed: "viewer" }]);
  });
});

describe("text editor", () => {
  const dialog = () => page.getByRole("dialog");
  const area = (name) => dialog().getByRole("textbox", { name });

  async function edit(name, path, change) {
    await show({ kind: "editor", filePath: path });
    const box = area(name);
    await box.waitFor();
    await box.fill(change(await box.inputValue()));
  }

  test("a CRLF file stays CRLF after an edit, saved with Ctrl+S", async () => {
    const path = join(work, "crlf.txt");
    writeFileSync(path, "alpha\r\nbeta\r\ngamma\r\n");
    await edit("crlf.txt", path, (text) => {
      assert.equal(text, "alpha\nbeta\ngamma\n");
      return "alpha\nBETA\nnew line\ngamma\n";
    });
    await dialog().getByRole("heading", { name: "crlf.txt *" }).waitFor();
    await dialog().getByText("Unsaved").waitFor();
    await page.keyboard.press("Control+s");
    await dialog().getByRole("heading", { name: "crlf.txt", exact: true }).waitFor();
    assert.equal(readFileSync(path, "latin1"), "alpha\r\nBETA\r\nnew line\r\ngamma\r\n");
    assert.deepEqual(await events(), [{ saved: true }]);
    await dialog().getByRole("button", { name: "Close" }).click();
    await dialog().waitFor({ state: "detached" });
  });

  test("editing one line of a mixed file changes only that line", async () => {
    const path = join(work, "mixed.txt");
    const before = Buffer.from("first\nsecond\r\nthird\r\nfourth\n", "latin1");
    writeFileSync(path, before);
    await edit("mixed.txt", path, (text) => text.replace("third", "THIRD"));
    await dialog().getByRole("button", { name: "Save" }).click();
    await dialog().getByRole("heading", { name: "mixed.txt", exact: true }).waitFor();
    assert.equal(readFileSync(path, "latin1"), "first\nsecond\r\nTHIRD\r\nfourth\n");
    // Undoing by hand makes the editor clean again.
    await area("mixed.txt").fill("first\nsecond\nTHIRD!\nfourth\n");
    await dialog().getByText("Unsaved").waitFor();
    await area("mixed.txt").fill("first\nsecond\nTHIRD\nfourth\n");
    await dialog().getByText("Unsaved").waitFor({ state: "detached" });
    await dialog().getByRole("button", { name: "Close" }).click();
    await events();
  });

  test("a save after an outside change shows the conflict and keeps the user's text", async () => {
    const path = join(work, "conflict.txt");
    writeFileSync(path, "one\ntwo\n");
    await edit("conflict.txt", path, () => "one\ntwo\nmine\n");
    writeFileSync(path, "theirs\n");
    await page.keyboard.press("Control+s");
    await dialog().getByRole("alert").getByText("The file changed on disk. Your edits have been kept.").waitFor();
    assert.equal(await area("conflict.txt").inputValue(), "one\ntwo\nmine\n");
    assert.equal(readFileSync(path, "utf8"), "theirs\n");
    await screenshots("editor-conflict");
    // A mode change alone counts as a change too.
    chmodSync(path, 0o600);
    await dialog().getByRole("button", { name: "Save" }).click();
    await dialog().getByRole("alert").waitFor();
    assert.equal(readFileSync(path, "utf8"), "theirs\n");
  });

  test("closing with unsaved changes asks; Cancel keeps the text, Close drops it", async () => {
    // Still open from the conflict, with the user's text.
    const confirm = page.getByRole("alertdialog");
    await page.keyboard.press("Escape");
    await confirm.getByText("File has unsaved changes. Close anyway?").waitFor();
    assert.equal(await confirm.getByRole("heading").textContent(), "conflict.txt");
    // A second close while the question is open asks nothing more.
    await page
      .getByRole("dialog", { includeHidden: true })
      .getByRole("button", { name: "Close", includeHidden: true })
      .dispatchEvent("click");
    assert.equal(await confirm.count(), 1);
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await confirm.waitFor({ state: "detached" });
    assert.equal(await area("conflict.txt").inputValue(), "one\ntwo\nmine\n");
    assert.deepEqual(await events(), []);
    await dialog().getByRole("button", { name: "Close" }).click();
    await confirm.getByRole("button", { name: "Close" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
    assert.deepEqual(await events(), [{ closed: "editor" }]);
  });

  test("a file the editor cannot take shows why and no text", async () => {
    writeFileSync(join(work, "nul.txt"), Buffer.from("a\0b"));
    await show({ kind: "editor", filePath: join(work, "nul.txt") });
    await dialog().getByRole("alert").getByText("The editor requires a complete UTF-8 text file up to 2 MiB.").waitFor();
    assert.equal(await dialog().getByRole("textbox").count(), 0);
    await dialog().getByRole("button", { name: "Close" }).click();
    await events();
  });
});

describe("search dialog", () => {
  const dialog = () => page.getByRole("dialog", { name: "Search files" });

  test("over the limit shows 1000+, and a result is shown in its folder", async () => {
    const many = join(work, "many");
    mkdirSync(join(many, "deep", "er"), { recursive: true });
    for (let i = 0; i < 1001; i += 1) writeFileSync(join(many, `f${i}.log`), "");
    writeFileSync(join(many, "deep", "er", "needle.md"), "hay\n  the needle line  \n");
    await show({ kind: "search", searchPath: many, showHidden: false });
    await dialog().getByRole("button", { name: "Search" }).click();
    await dialog().getByTestId("search-found").getByText("1000+").waitFor();
    assert.equal(await dialog().getByTestId("search-found").textContent(), "Found: 1000+ results");

    await dialog().getByLabel("File name (glob)").fill("*.md");
    await dialog().getByLabel("Containing text").fill("NEEDLE");
    await dialog().getByLabel("Containing text").press("Enter");
    await dialog().getByTestId("search-found").getByText("1", { exact: true }).waitFor();
    assert.equal(await dialog().getByTestId("search-found").textContent(), "Found: 1 result");
    const hit = dialog().getByRole("button", { name: /needle\.md/ });
    assert.match(await hit.textContent(), /the needle line/);
    await hit.click();
    await dialog().waitFor({ state: "detached" });
    assert.deepEqual(await events(), [
      { navigated: { folder: join(many, "deep", "er"), name: "needle.md", found: true } },
      { closed: "search" },
    ]);
  });

  test("a result gone since the search says so and the dialog stays", async () => {
    const folder = join(work, "gone");
    mkdirSync(folder);
    writeFileSync(join(folder, "soon-gone.txt"), "x");
    await show({ kind: "search", searchPath: folder, showHidden: false });
    // The fields kept what was typed last time.
    assert.equal(await dialog().getByLabel("File name (glob)").inputValue(), "*.md");
    await dialog().getByLabel("File name (glob)").fill("*");
    await dialog().getByLabel("Containing text").fill("");
    await dialog().getByRole("button", { name: "Search" }).click();
    const hit = dialog().getByRole("button", { name: /soon-gone\.txt/ });
    await hit.waitFor();
    rmSync(join(folder, "soon-gone.txt"));
    await hit.click();
    await dialog().getByRole("alert").getByText("This item is no longer available in its folder.").waitFor();
    assert.equal(await hit.count(), 1);
    await screenshots("search");
    await dialog().getByRole("button", { name: "Close" }).first().click();
    await events();
  });
});

describe("folder compare", () => {
  const a = join(work, "cmp-a");
  const b = join(work, "cmp-b");
  before(() => {
    mkdirSync(join(a, "src"), { recursive: true });
    mkdirSync(join(b, "src"), { recursive: true });
    for (const [dir, name, body] of [
      [a, "only-left.txt", "l"],
      [a, "same.txt", "same"],
      [b, "same.txt", "same"],
      [a, "bigger.txt", "123"],
      [b, "bigger.txt", "1234"],
      [b, "only-right.txt", "r"],
      [a, ".hidden", "h"],
    ]) {
      writeFileSync(join(dir, name), body);
    }
  });

  /** The mark's label behind each name of a side's panel ("" for none). */
  const marks = (side) =>
    page
      .getByRole("listbox", { name: side })
      .getByRole("option")
      .evaluateAll((rows) =>
        Object.fromEntries(rows.map((r) => [r.getAttribute("aria-label"), r.querySelector(".compare-mark")?.textContent ?? ""])),
      );

  test("two local folders: marks on both sides and counts, sides named by position", async () => {
    const visible = (files) => files.filter((f) => !f.name.startsWith(".") || f.name === "..");
    await show({
      kind: "compare",
      left: { files: visible(await list(a)), kind: "local", times: "local" },
      right: { files: visible(await list(b)), kind: "local", times: "local" },
    });
    const bar = page.getByTestId("compare-bar");
    await bar.waitFor();
    const stat = async (name) => (await bar.locator(`[data-stat=${name}]`).textContent()).trim();
    assert.equal(await stat("localOnly"), "1 left only");
    assert.equal(await stat("remoteOnly"), "1 right only");
    assert.equal(await stat("sizeDiffers"), "1 different");
    assert.equal(await stat("same"), "2 same");
    await settled(page, () => marks("left"), {
      "..": "",
      src: "same",
      "bigger.txt": "different",
      "only-left.txt": "left only",
      "same.txt": "same",
    });
    await settled(page, () => marks("right"), {
      "..": "",
      src: "same",
      "bigger.txt": "different",
      "only-right.txt": "right only",
      "same.txt": "same",
    });
    // The syncs wait for the transfer planner.
    assert.equal(await bar.getByRole("button", { name: "Sync ->" }).isDisabled(), true);
    await screenshots("compare");
    await bar.getByRole("button", { name: "Close" }).click();
    assert.deepEqual(await events(), [{ closed: "compare" }]);
  });

  test("a server side is named as such, wherever it stands", async () => {
    await show({
      kind: "compare",
      left: { files: await list(b), kind: "remote", times: "utc" },
      right: { files: await list(a), kind: "local", times: "local" },
    });
    const bar = page.getByTestId("compare-bar");
    assert.equal((await bar.locator("[data-stat=localOnly]").textContent()).trim(), "2 local only");
    assert.equal((await bar.locator("[data-stat=remoteOnly]").textContent()).trim(), "1 server only");
    await settled(page, async () => (await marks("left"))["only-right.txt"], "server only");
    await settled(page, async () => (await marks("right"))["only-left.txt"], "local only");
    await bar.getByRole("button", { name: "Close" }).click();
    await events();
  });
});

/** A folder's listing as the back end answers it. */
async function list(path) {
  const answer = await fetch(`${origin}/ipc/invoke`, {
    method: "POST",
    headers: { "content-type": "application/json", "x-quarn-ipc-token": token },
    body: JSON.stringify({ cmd: "fs_list", args: { path } }),
  }).then((r) => r.json());
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value;
}
