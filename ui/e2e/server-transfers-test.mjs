// Uploads, downloads and moves between a local panel and a real server
// through the transfer dialog, in the main window through `quarn --serve` in
// chromium: pyftpdlib with a slow data rate (a folder upload watched and
// cancelled part way, each conflict policy in both directions, a source that
// changes after planning, a drop), OpenSSH sshd and vsftpd (which lists with
// LIST only; a move to the server and back). What each transfer did is
// checked on disk on both sides.
//
//   node e2e/server-transfers-test.mjs PATH/TO/quarn ARTIFACT_DIR PATH/TO/quarn_test_peers
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { chmodSync, existsSync, readdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { after, before, describe, test } from "node:test";

import { connect, fillNewProfile, goTo, saveDialog, sftpLogin, trustPrompt } from "./hostings.mjs";
import { startPeers } from "./peers.mjs";
import { keepScreenshot, keepScreenshots, makeTree, openApp, row, selectedNames, testArguments, toastText, waitForPath } from "./support.mjs";

const { quarn, artifacts } = testArguments("e2e/server-transfers-test.mjs");
const launcher = process.argv[4];
if (!launcher) throw new Error("usage: node e2e/server-transfers-test.mjs PATH/TO/quarn ARTIFACT_DIR PATH/TO/quarn_test_peers");

/** A folder of thirty small files and one file beside it: a selection of both kinds. */
const MIXED = { ...Object.fromEntries(Array.from({ length: 30 }, (_, i) => [`mixed/many/${i + 1}.txt`, `${i + 1}\n`])), "mixed/one.txt": "one\n" };
/** Five files of two seconds each at the slow server's 64 KiB/s. */
const BATCH = Object.fromEntries([1, 2, 3, 4, 5].map((n) => [`${n}.bin`, randomBytes(128 * 1024)]));
const TRIP = { "trip/a.txt": "a\n", "trip/sub/b.bin": randomBytes(3000) };
/** An old time for the sources whose target is newer (seconds). */
const OLD = new Date("2001-02-03T04:05:06Z");

// Each conflict policy, each operation: "a" is new at the target, "b" exists
// there and is newer than its source. What becomes of b at the target (its
// old content, or the source's), which extra name it gets, and whether b's
// source is still there afterwards; "a" is copied (or moved) unless the
// refusal of b came first.
const POLICIES = [
  { operation: "copy", policy: "Overwrite older", b: "target", sourceKept: true },
  { operation: "copy", policy: "Overwrite", b: "source", sourceKept: true },
  { operation: "copy", policy: "Skip", b: "target", sourceKept: true },
  { operation: "copy", policy: "Rename", b: "target", renamed: "b-1.txt", sourceKept: true },
  { operation: "move", policy: "Stop on conflict", b: "target", sourceKept: true, issue: "The destination already exists." },
  { operation: "move", policy: "Skip", b: "target", sourceKept: true },
  { operation: "move", policy: "Rename", b: "target", renamed: "b_copy1.txt", sourceKept: false },
];
const DIRECTIONS = ["upload", "download"];
const slug = (text) => text.toLowerCase().replace(/ /g, "-");
const prefixOf = (direction, { operation, policy }) => `${direction}-${operation}-${slug(policy)}`;
const contentOf = (side, prefix, name) => `${side} ${prefix}-${name}\n`;

let peers;
let app;
let page;
let home;
let ftpFiles;

before(async () => {
  peers = await startPeers(launcher, ["keyring", "slowftp", "sshd", "vsftpd"]);
  for (const name of ["keyring", "slowftp"]) assert.equal(peers[name].error, undefined, `${name}: ${peers[name].error}`);
  ftpFiles = peers.slowftp.files;
  const local = {};
  const remote = { "table/changed.txt": "as planned\n" };
  for (const direction of DIRECTIONS) {
    const [source, target] = direction === "upload" ? [local, remote] : [remote, local];
    for (const policy of POLICIES) {
      const prefix = prefixOf(direction, policy);
      for (const name of ["a.txt", "b.txt"]) source[`table/${prefix}-${name}`] = contentOf("source", prefix, name);
      target[`table/${prefix}-b.txt`] = contentOf("target", prefix, "b.txt");
    }
  }
  makeTree(ftpFiles, remote);
  // Every source "b" is older than the "b" already at its target.
  const makeOld = (root, direction) => {
    for (const policy of POLICIES) utimesSync(join(root, "table", `${prefixOf(direction, policy)}-b.txt`), OLD, OLD);
  };
  makeOld(ftpFiles, "download");
  app = await openApp({
    quarn,
    prepare(dir) {
      makeTree(dir, {
        ...local,
        ...Object.fromEntries(Object.entries(BATCH).map(([name, data]) => [`batch/${name}`, data])),
        "table/drop.txt": "dropped\n",
        // A minute at the slow server's 64 KiB/s: still running when the
        // speed has shown, however late a busy machine shows it.
        "single/big.bin": randomBytes(4 * 1024 * 1024),
        ...MIXED,
        ...TRIP,
      });
      makeOld(dir, "upload");
    },
    env: { ...peers.env, QUARN_CONNECT_TIMEOUT_MS: "20000" },
  });
  ({ page, home } = app);
  await waitForPath(page, "left", home);
  const { port, user, password } = peers.slowftp;
  await saveDialog(await fillNewProfile(page, { name: "Slow", protocol: "FTP", port, user, password }));
  await connect(page, "Slow");
});

after(async () => {
  await app?.close();
  await peers?.stop();
});

async function waitUntil(check, what, timeout = 30000) {
  const deadline = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await page.waitForTimeout(50);
  }
}

/** Selects exactly these rows of a side, the first by a click and the rest by Ctrl+click. */
async function select(side, ...names) {
  await row(page, side, names[0]).click();
  for (const name of names.slice(1)) await row(page, side, name).click({ modifiers: ["Control"] });
  await waitUntil(async () => (await selectedNames(page, side)).length === names.length, `selection ${names}`);
}

/** Opens a folder of a side by its row. */
async function enter(side, folder, path) {
  await row(page, side, folder).dblclick();
  await waitForPath(page, side, path);
}

/** The footer's "Close" once the transfer has finished (the corner's close button, an icon, has the same name). */
const closeButton = (dialog) => dialog.getByRole("button", { name: "Close", exact: true }).filter({ hasNot: page.locator("svg") });

/**
 * Confirms the open transfer dialog and waits until its work has ended: a
 * server transfer finished (closed with "Close" when it did not close by
 * itself), or the confirmation failed (the issue is read, then Cancel).
 * `whileRunning` looks at the dialog right after the confirmation.
 * Answers the issue, or null.
 */
async function confirmAndFinish(dialog, title, whileRunning = async () => undefined) {
  await dialog.getByRole("button", { name: title, exact: true }).click();
  await whileRunning();
  const close = closeButton(dialog);
  const issue = dialog.getByRole("alert");
  let text = null;
  await waitUntil(async () => {
    if ((await dialog.count()) === 0) return true;
    if (await close.isVisible()) {
      await close.click({ timeout: 2000 }).catch(() => undefined);
      return false;
    }
    if ((await issue.isVisible()) && (await dialog.getByRole("button", { name: title, exact: true }).isEnabled())) {
      text = await issue.innerText();
      await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
    }
    return false;
  }, `the ${title} dialog to finish`, 60000);
  return text;
}

const ftp = (...parts) => join(ftpFiles, ...parts);
const local = (...parts) => join(home, ...parts);
const read = (path) => (existsSync(path) ? readFileSync(path, "utf8") : null);

describe("a folder upload", () => {
  test("shows each file as it goes, and Cancel all during the third keeps the first two whole and starts no other", async () => {
    await select("left", "batch");
    await page.keyboard.press("F5");
    const dialog = page.getByRole("dialog", { name: "Upload" });
    await dialog.getByRole("button", { name: "Upload", exact: true }).click();
    // The dialog names each file as it is sent; its bar, like its text, counts the whole folder.
    const total = Object.values(BATCH).reduce((sum, data) => sum + data.length, 0);
    const seen = [];
    await waitUntil(async () => {
      const state = await dialog
        .evaluate((el) => {
          const bar = el.querySelector("progress");
          const current = el.querySelector("[data-testid=transfer-count]")?.previousElementSibling;
          return bar && current ? { name: current.textContent, value: bar.value, max: bar.max } : null;
        })
        .catch(() => null);
      if (!state) return false;
      const name = basename(state.name ?? "");
      if (name in BATCH && !seen.includes(name)) {
        assert.equal(state.max, total, name);
        assert.ok(state.value >= (seen.length - 1) * BATCH[name].length, `${name}: ${state.value}`);
        seen.push(name);
      }
      return seen.length === 3;
    }, "the third file", 60000);
    await keepScreenshot(page, artifacts, "transfers-upload-progress.png");
    await dialog.getByRole("button", { name: "Cancel all transfers" }).click();
    const close = closeButton(dialog);
    await close.waitFor({ timeout: 30000 });
    assert.match(await dialog.getByRole("status").innerText(), /Cancelled: 1/);

    // The first two whole; the third either whole (on a busy machine its
    // last bytes can go before the click lands) or absent under any name;
    // nothing after it started.
    const published = readdirSync(ftp("batch")).sort();
    for (const name of seen.slice(0, 2)) assert.ok(published.includes(name), `${name} of ${published}`);
    assert.ok(published.every((name) => seen.includes(name)), `only what was seen: ${published}`);
    for (const name of published) assert.ok(readFileSync(ftp("batch", name)).equals(BATCH[name]), name);
    await close.click();
    await dialog.waitFor({ state: "detached" });
  });
});

describe("a large upload", () => {
  test("says the bytes sent of the total, the speed and the time left", async () => {
    await enter("left", "single", local("single"));
    await select("left", "big.bin");
    await page.keyboard.press("F5");
    const dialog = page.getByRole("dialog", { name: "Upload" });
    await dialog.getByRole("button", { name: "Upload", exact: true }).click();
    // The file's size is known from the listing, the speed after a few seconds at 64 KiB/s.
    const amounts = dialog.getByTestId("transfer-bytes");
    await waitUntil(async () => / left$/.test((await amounts.textContent().catch(() => "")) ?? ""), "speed and time left");
    assert.match(await amounts.textContent(), /^[\d.]+ [KM]B of 4\.0 MB · [\d.]+ KB\/s · (?:\d+ min )?\d+ s left$/);
    await keepScreenshots(page, artifacts, "transfer-dialog");
    await dialog.getByRole("button", { name: "Cancel all transfers" }).click();
    const close = closeButton(dialog);
    await close.waitFor({ timeout: 30000 });
    assert.match(await dialog.getByRole("status").innerText(), /Cancelled: 1/);
    await close.click();
    await dialog.waitFor({ state: "detached" });
    await row(page, "left", "..").dblclick();
    await waitForPath(page, "left", home);
  });
});

describe("a mixed selection", () => {
  test("the dialog counts the folder and the file chosen, and afterwards the files moved", async () => {
    await enter("left", "mixed", local("mixed"));
    await select("left", "many", "one.txt");
    await page.keyboard.press("F5");
    const dialog = page.getByRole("dialog", { name: "Upload" });
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /1 folder, 1 file/);
    await keepScreenshots(page, artifacts, "transfer-dialog-mixed");
    await dialog.getByRole("button", { name: "Upload", exact: true }).click();
    // The summary stays two seconds before the dialog closes by itself.
    await waitUntil(async () => /Completed: 31 files/.test((await dialog.getByRole("status").innerText().catch(() => "")) ?? ""), "the summary");
    await dialog.waitFor({ state: "detached" });
    assert.equal(read(ftp("one.txt")), "one\n");
    assert.equal(readdirSync(ftp("many")).length, 30);
    await row(page, "left", "..").dblclick();
    await waitForPath(page, "left", home);
  });
});

describe("conflict policies", () => {
  before(async () => {
    await enter("left", "table", local("table"));
    await enter("right", "table", "/table");
  });

  for (const direction of DIRECTIONS) {
    for (const expected of POLICIES) {
      const { operation, policy } = expected;
      test(`${direction}, ${operation}, ${policy}`, async () => {
        const prefix = prefixOf(direction, expected);
        const [from, sourceAt, targetAt] = direction === "upload" ? ["left", local, ftp] : ["right", ftp, local];
        await select(from, `${prefix}-a.txt`, `${prefix}-b.txt`);
        await page.keyboard.press(operation === "copy" ? "F5" : "F6");
        const title = operation === "move" ? "Move" : direction === "upload" ? "Upload" : "Download";
        const dialog = page.getByRole("dialog", { name: title });
        await dialog.getByRole("radio", { name: policy, exact: true }).click();
        const issue = await confirmAndFinish(dialog, title);

        const source = (name) => read(sourceAt("table", `${prefix}-${name}`));
        const target = (name) => read(targetAt("table", `${prefix}-${name}`));
        assert.equal(issue, expected.issue ? `${expected.issue} ${prefix}-b.txt` : null);
        // A refused move stops at b: a moved before it when the listing put it first (a server lists
        // in its own order), else untouched; never both or neither.
        const aDone = !expected.issue || target("a.txt") !== null;
        assert.equal(target("a.txt"), aDone ? contentOf("source", prefix, "a.txt") : null);
        assert.equal(source("a.txt"), operation === "copy" || !aDone ? contentOf("source", prefix, "a.txt") : null);
        assert.equal(target("b.txt"), contentOf(expected.b, prefix, "b.txt"));
        assert.equal(source("b.txt"), expected.sourceKept ? contentOf("source", prefix, "b.txt") : null);
        const extra = readdirSync(targetAt("table")).filter((name) => name.startsWith(`${prefix}-`) && !/-[ab]\.txt$/.test(name));
        assert.deepEqual(extra, expected.renamed ? [`${prefix}-${expected.renamed}`] : []);
        if (expected.renamed) assert.equal(target(expected.renamed), contentOf("source", prefix, "b.txt"));
      });
    }
  }

  test("a move whose source changed after planning keeps it and says so", async () => {
    await select("right", "changed.txt");
    await page.keyboard.press("F6");
    const dialog = page.getByRole("dialog", { name: "Move" });
    await dialog.waitFor();
    writeFileSync(ftp("table", "changed.txt"), "changed meanwhile\n");
    utimesSync(ftp("table", "changed.txt"), OLD, OLD);
    const issue = await confirmAndFinish(dialog, "Move");
    assert.equal(issue, "The source changed and was kept. /table/changed.txt");
    assert.match(await toastText(page, "The source changed and was kept."), /\/table\/changed\.txt/);
    assert.equal(read(ftp("table", "changed.txt")), "changed meanwhile\n");
    assert.equal(existsSync(local("table", "changed.txt")), false);
  });

  test("a drop on the server panel opens the upload dialog", async () => {
    await row(page, "left", "drop.txt").dragTo(page.getByRole("listbox", { name: "Server" }));
    const dialog = page.getByRole("dialog", { name: "Upload" });
    await dialog.waitFor();
    assert.equal(await dialog.getByTestId("transfer-names").textContent(), "drop.txt");
    assert.equal(await confirmAndFinish(dialog, "Upload"), null);
    assert.equal(read(ftp("table", "drop.txt")), "dropped\n");
    assert.equal(read(local("table", "drop.txt")), "dropped\n");
  });
});

/** Moves TRIP's folder from the local panel to `root` (on disk: `disk`) of the connected server and back. */
async function roundTrip(root, disk) {
  await goTo(page, "right", root);
  await goTo(page, "left", home);
  const transferFolders = () => readdirSync(app.root).filter((name) => name.startsWith("quarn-transfer-"));
  const same = (base) =>
    Object.entries(TRIP).every(([path, content]) => {
      const full = join(base, path);
      return existsSync(full) && readFileSync(full).equals(Buffer.from(content));
    });

  for (const [from, to, title] of [
    ["left", "right", "to the server"],
    ["right", "left", "back"],
  ]) {
    await select(from, "trip");
    await page.keyboard.press("F6");
    const move = page.getByRole("dialog", { name: "Move" });
    await move.waitFor();
    assert.equal(await move.getByRole("radio", { name: "Rename" }).getAttribute("aria-checked"), "true", title);
    assert.equal(await confirmAndFinish(move, "Move"), null, title);
    assert.ok(same(to === "right" ? disk : home), `${title}: the copy is whole`);
    assert.equal(existsSync(join(from === "left" ? home : disk, "trip")), false, `${title}: the source is gone`);
    await row(page, to, "trip").waitFor();
    assert.deepEqual(transferFolders(), [], `${title}: no transfer folder left`);
  }
}

test("a folder moved to an SFTP server and back is verified and its source removed each time", async (t) => {
  if (peers.sshd.error) return t.skip(`no sshd here: ${peers.sshd.error}`);
  const { port, root } = peers.sshd;
  const dialog = await fillNewProfile(page, { name: "Box", protocol: "SFTP", port, ...sftpLogin(peers.sshd) });
  await dialog.getByRole("button", { name: "Test connection" }).click();
  await trustPrompt(page).getByRole("button", { name: "Continue" }).click();
  await saveDialog(dialog);
  await connect(page, "Box");
  await roundTrip(root, root);
});

// vsftpd has no MLSD: the move verifies the folder from its LIST listing.
test("a folder moved to vsftpd and back is verified and its source removed each time", async () => {
  assert.equal(peers.vsftpd.error, undefined, `vsftpd: ${peers.vsftpd.error}`);
  const { port, user, password, files } = peers.vsftpd;
  await saveDialog(await fillNewProfile(page, { name: "Plain", protocol: "FTP", port, user, password }));
  await connect(page, "Plain");
  // The files went to the SFTP server and back before and came back owner-only,
  // as downloads are made; anonymous vsftpd's /pub is a folder every account
  // may write and takes no SITE UMASK, where a private file is refused. These
  // are public files.
  for (const path of Object.keys(TRIP)) chmodSync(join(home, path), 0o644);
  await roundTrip("/pub", files);
});

// The removal of a moved source has a phase of its own in the dialog: a
// thousand files verified on the server, then removed while it counts them.
test("a folder moved from vsftpd shows its sources being removed, counted, and then they are gone", async () => {
  assert.equal(peers.vsftpd.error, undefined, `vsftpd: ${peers.vsftpd.error}`);
  const MANY = Object.fromEntries(Array.from({ length: 1000 }, (_, i) => [`many/${i}.txt`, `${i}\n`]));
  makeTree(home, MANY);
  await connect(page, "Plain");
  await goTo(page, "right", "/pub");
  // Listed afresh: the folder was made after the panel last read its parent.
  await goTo(page, "left", "/");
  await goTo(page, "left", home);
  const moveFolder = async (from, whileRunning) => {
    await select(from, "many");
    await page.keyboard.press("F6");
    const move = page.getByRole("dialog", { name: "Move" });
    await move.waitFor();
    assert.equal(await confirmAndFinish(move, "Move", () => whileRunning(move)), null);
  };
  // Up to the server (the local source goes in one step), then back.
  await moveFolder("left", async () => undefined);
  assert.equal(existsSync(local("many")), false);
  await row(page, "right", "many").waitFor();
  let counted = null;
  await moveFolder("right", async (move) => {
    const removal = move.getByTestId("move-removal");
    await removal.waitFor({ timeout: 60000 });
    counted = await removal.textContent();
    await keepScreenshots(page, artifacts, "move-removing-sources");
  });
  assert.match(counted ?? "", /^Removing sources: \d+ of 1001$/);
  assert.equal(existsSync(join(peers.vsftpd.files, "many")), false, "the source is gone");
  assert.ok(Object.entries(MANY).every(([path, content]) => read(local(path)) === content), "the copy is whole");
});
