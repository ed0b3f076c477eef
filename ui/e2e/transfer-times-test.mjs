// What a sync leaves behind and what the transfer dialog says while a slow
// upload runs, in the main window through `quarn --serve` in chromium against
// real servers: a folder compared with vsftpd's (which lists with LIST only,
// its old files by their day) and with an SFTP server's, synced both ways,
// compares the same afterwards; Bunny Storage, which has no way to set a
// file's time, says so in the summary; an upload to a server reading a
// steady 64 KiB/s shows that speed, and a time left that follows the server;
// and uploads at 10 MB/s to servers reading in bursts and steadily show what
// the server has written, to the end.
//
//   node e2e/transfer-times-test.mjs PATH/TO/quarn ARTIFACT_DIR PATH/TO/quarn_test_peers
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { chmodSync, chownSync, mkdirSync, readdirSync, statSync, truncateSync, utimesSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";

import { connect, fillNewProfile, goTo, saveDialog, sftpLogin, trustPrompt } from "./hostings.mjs";
import { startPeers } from "./peers.mjs";
import { isRoot, keepScreenshots, makeTree, openApp, row, rowNames, selectedNames, settled, testArguments, waitUntil } from "./support.mjs";

const { quarn, artifacts } = testArguments("e2e/transfer-times-test.mjs");
const launcher = process.argv[4];
if (!launcher) throw new Error("usage: node e2e/transfer-times-test.mjs PATH/TO/quarn ARTIFACT_DIR PATH/TO/quarn_test_peers");

/** Files older than half a year (LIST shows their day alone) and of today, each at its own second. */
const OLD = new Date("2001-02-03T04:05:06Z");
const RECENT = new Date(Math.floor(Date.now() / 1000 - 7200) * 1000 + 37000);
const LOCAL_FILES = { "old-1.txt": OLD, "old-2.txt": new Date(OLD.getTime() + 61000), "new-1.txt": RECENT, "new-2.txt": new Date(RECENT.getTime() + 3000) };
const REMOTE_FILES = { "server-old.txt": new Date(OLD.getTime() + 5000), "server-new.txt": new Date(RECENT.getTime() + 11000) };
/** The upload watched against the paced server: a minute at 64 KiB/s. */
const BIG = 4 * 1024 * 1024;
const RATE = 64 * 1024;
/** The uploads watched against the servers reading 10 MB/s: about ten seconds each. */
const FAST = 96 * 1024 * 1024;

let peers;
let app;
let page;
let home;

before(async () => {
  peers = await startPeers(launcher, ["keyring", "vsftpd", "sshd", "bunny", "pacedftp", "burstftp", "fastftp"]);
  for (const name of ["keyring", "vsftpd", "bunny", "pacedftp", "burstftp", "fastftp"]) {
    assert.equal(peers[name].error, undefined, `${name}: ${peers[name].error}`);
  }
  app = await openApp({
    quarn,
    prepare(dir) {
      for (const folder of ["sync-ftp", "sync-sftp", "zone"]) {
        makeTree(dir, Object.fromEntries(Object.keys(LOCAL_FILES).map((name) => [`${folder}/${name}`, `${folder} ${name}\n`])));
        for (const [name, time] of Object.entries(LOCAL_FILES)) utimesSync(join(dir, folder, name), time, time);
      }
      makeTree(dir, { "big/big.bin": randomBytes(BIG), "fast/fast.bin": "" });
      // Read as zeros from a file without blocks: the local disk stays out of it.
      truncateSync(join(dir, "fast/fast.bin"), FAST);
    },
    env: { ...peers.env, QUARN_CONNECT_TIMEOUT_MS: "20000" },
  });
  ({ page, home } = app);
});

after(async () => {
  await app?.close();
  await peers?.stop();
});

/** Seeds a server's folder on disk with REMOTE_FILES, given to the server's account where it runs as another. */
function seedServerFolder(folder, owner) {
  mkdirSync(folder, { recursive: true });
  chmodSync(folder, 0o777);
  for (const [name, time] of Object.entries(REMOTE_FILES)) {
    const path = join(folder, name);
    writeFileSync(path, `server ${name}\n`);
    chmodSync(path, 0o666);
    utimesSync(path, time, time);
  }
  if (owner && isRoot) for (const path of [folder, ...Object.keys(REMOTE_FILES).map((name) => join(folder, name))]) chownSync(path, owner.uid, owner.gid);
}

const seconds = (path) => Math.floor(statSync(path).mtimeMs / 1000);

/**
 * Compares the local folder with the server's, syncs it to the server and
 * back, and expects every name the same afterwards, on the panels and on
 * disk to the second.
 */
async function syncBothWays(localFolder, remoteFolder, remoteDisk) {
  await goTo(page, "left", join(home, localFolder));
  await goTo(page, "right", remoteFolder);
  // The comparison takes the listings as the panels show them: the server's
  // folder is waited for.
  const serverNames = async () => (await rowNames(page, "right")).filter((name) => name !== "..").sort();
  await settled(page, serverNames, Object.keys(REMOTE_FILES).sort(), 30000);
  await page.getByRole("button", { name: "Compare", exact: true }).click();
  const bar = page.getByTestId("compare-bar");
  const counts = () =>
    bar.locator("[data-stat]").evaluateAll((spans) => Object.fromEntries(spans.map((s) => [s.dataset.stat, s.textContent.trim()])));
  const state = (same, localOnly, remoteOnly) => ({
    newer: "0 newer", older: "0 older", sizeDiffers: "0 different", localOnly: `${localOnly} local only`, remoteOnly: `${remoteOnly} server only`, same: `${same} same`,
  });
  assert.deepEqual(await counts(), state(0, 4, 2));

  for (const [button, title, expected] of [
    ["Sync ->", "Upload", state(4, 0, 2)],
    ["<- Sync", "Download", state(6, 0, 0)],
  ]) {
    await bar.getByRole("button", { name: button }).click();
    const dialog = page.getByRole("dialog", { name: title });
    await dialog.getByRole("button", { name: title, exact: true }).click();
    await dialog.waitFor({ state: "detached", timeout: 60000 });
    // The comparison is made again once the panels show the sync's result.
    await settled(page, counts, expected, 30000);
  }
  for (const [name, time] of Object.entries({ ...LOCAL_FILES, ...REMOTE_FILES })) {
    const want = Math.floor(time.getTime() / 1000);
    assert.equal(seconds(join(home, localFolder, name)), want, `local ${name}`);
    assert.equal(seconds(join(remoteDisk, name)), want, `server ${name}`);
  }
  await bar.getByRole("button", { name: "Close" }).click();
}

describe("a sync, then a comparison", () => {
  test("vsftpd, listing with LIST alone: the copies compare the same both ways", async () => {
    const { port, user, password, files } = peers.vsftpd;
    seedServerFolder(join(files, "sync"));
    await saveDialog(await fillNewProfile(page, { name: "Plain", protocol: "FTP", port, user, password }));
    await connect(page, "Plain");
    await syncBothWays("sync-ftp", "/pub/sync", join(files, "sync"));
  });

  test("an SFTP server: the copies compare the same both ways", async (t) => {
    if (peers.sshd.error) return t.skip(`no sshd here: ${peers.sshd.error}`);
    const { port, root, uid, gid } = peers.sshd;
    seedServerFolder(join(root, "sync"), { uid, gid });
    const dialog = await fillNewProfile(page, { name: "Box", protocol: "SFTP", port, ...sftpLogin(peers.sshd) });
    await dialog.getByRole("button", { name: "Test connection" }).click();
    await trustPrompt(page).getByRole("button", { name: "Continue" }).click();
    await saveDialog(dialog);
    await connect(page, "Box");
    await syncBothWays("sync-sftp", join(root, "sync"), join(root, "sync"));
  });
});

test("Bunny Storage keeps no file times: the summary says so for each file, and stays until closed", async () => {
  const { endpoint, zone, accessKey } = peers.bunny;
  await page.getByRole("button", { name: "New connection" }).click();
  const profile = page.getByRole("dialog", { name: "New hosting" });
  await profile.getByRole("button", { name: "Bunny Storage", exact: true }).click();
  await profile.getByLabel("Name", { exact: true }).fill("Zone");
  await profile.getByLabel("Endpoint").fill(endpoint);
  await profile.getByLabel("Storage zone name").fill(zone);
  await profile.getByLabel("Access key / zone password").fill(accessKey);
  await saveDialog(profile);
  await connect(page, "Zone");
  await goTo(page, "left", join(home, "zone"));
  await row(page, "left", "old-1.txt").click();
  await row(page, "left", "new-1.txt").click({ modifiers: ["Control"] });
  await waitUntil(page, async () => (await selectedNames(page, "left")).length === 2, "the selection");
  await page.keyboard.press("F5");
  const dialog = page.getByRole("dialog", { name: "Upload" });
  await dialog.getByRole("button", { name: "Upload", exact: true }).click();
  const notes = dialog.getByTestId("transfer-time-not-kept");
  await notes.waitFor({ timeout: 30000 });
  await waitUntil(page, async () => /Completed: 2 files/.test((await dialog.getByRole("status").innerText().catch(() => "")) ?? ""), "the summary");
  // Counted, then listed in order whatever order they ended in.
  assert.equal(await dialog.getByTestId("transfer-time-not-kept-count").innerText(), "2 files: modification time not kept");
  assert.deepEqual(await notes.locator("li").allTextContents(), ["new-1.txt", "old-1.txt"]);
  // Longer than the two seconds a clean summary stays.
  await page.waitForTimeout(3000);
  assert.equal(await dialog.count(), 1);
  await keepScreenshots(page, artifacts, "transfer-time-not-kept");
  await dialog.getByRole("button", { name: "Close", exact: true }).filter({ hasNot: page.locator("svg") }).click();
  await dialog.waitFor({ state: "detached" });

  // The service's own time text ("2026-12-15T01:02:03.456") is drawn like the other rows' times, whole in its
  // column at either window size, the text itself its tooltip.
  await row(page, "right", "old-1.txt").waitFor();
  for (const [width, height] of [
    [1200, 800],
    [900, 600],
  ]) {
    await page.setViewportSize({ width, height });
    for (const name of ["old-1.txt", "new-1.txt"]) {
      const cell = await row(page, "right", name).evaluate((option) => {
        const time = option.lastElementChild;
        return { text: time.textContent, title: time.getAttribute("title"), whole: time.scrollWidth <= time.clientWidth };
      });
      // (Its day alone, with an ellipsis, where the time does not fit.)
      assert.match(cell.text, /^\d{4}-\d{2}-\d{2}( \d{2}:\d{2}|\u2026)$/, `${width}x${height} ${name}: ${JSON.stringify(cell)}`);
      assert.match(cell.title, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/, `${width}x${height} ${name}: ${JSON.stringify(cell)}`);
      assert.ok(cell.title.startsWith(cell.text.replace(" ", "T").replace("\u2026", "")), `${width}x${height} ${name}: ${JSON.stringify(cell)}`);
      assert.ok(cell.whole, `${width}x${height} ${name}: the time is cut: ${JSON.stringify(cell)}`);
    }
  }
  await page.setViewportSize({ width: 1200, height: 800 });
  await keepScreenshots(page, artifacts, "transfer-times-bunny-panel");
});

/**
 * Saves and connects a profile named `name` for an FTP test server, and
 * uploads the local file `path` (below the home) to its root: the dialog and
 * its amounts line.
 */
async function startUpload({ port, user, password }, name, path) {
  await saveDialog(await fillNewProfile(page, { name, protocol: "FTP", port, user, password }));
  await connect(page, name);
  await goTo(page, "left", join(home, dirname(path)));
  await row(page, "left", basename(path)).click();
  await page.keyboard.press("F5");
  const dialog = page.getByRole("dialog", { name: "Upload" });
  await dialog.getByRole("button", { name: "Upload", exact: true }).click();
  return { dialog, amounts: dialog.getByTestId("transfer-bytes") };
}

test("an upload to a server reading a steady 64 KiB/s: from ten seconds on, the speed and time left follow the server", async () => {
  const { files } = peers.pacedftp;
  const { dialog, amounts } = await startUpload(peers.pacedftp, "Paced", "big/big.bin");
  /** What the server itself has read: its staging file's size. */
  const taken = () => {
    const staging = readdirSync(files).find((name) => name.startsWith(".quarn-upload-"));
    return staging ? statSync(join(files, staging)).size : 0;
  };
  const started = Date.now();
  const seen = [];
  while (Date.now() - started < 17000) {
    const text = (await amounts.textContent().catch(() => "")) ?? "";
    seen.push({ after: Date.now() - started, text, taken: taken() });
    await page.waitForTimeout(500);
  }
  await keepScreenshots(page, artifacts, "transfer-steady-upload");
  // Each reading from ten seconds on within a fifth of the truth (the old
  // swings, 0 B/s and readings from 37 to 104 KB/s, fall far outside), and
  // the middle reading within a tenth: on a busy machine an event the page
  // receives late may move a single reading a little further.
  const speedErrors = [];
  const leftErrors = [];
  for (const { after, text, taken: held } of seen.filter((s) => s.after >= 10000)) {
    const match = /· ([\d.]+) KB\/s · (?:(\d+) min )?(\d+) s left$/.exec(text);
    assert.ok(match, `at ${after} ms: ${text}`);
    const speed = Number(match[1]) * 1024;
    const left = Number(match[2] ?? 0) * 60 + Number(match[3]);
    const truth = (BIG - held) / RATE;
    speedErrors.push(Math.abs(speed - RATE) / RATE);
    leftErrors.push(Math.abs(left - truth) / truth);
    assert.ok(speedErrors.at(-1) <= 0.2, `at ${after} ms the speed read ${text}`);
    assert.ok(leftErrors.at(-1) <= 0.2, `at ${after} ms the time left read ${text}, the server had ${held} bytes`);
  }
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  assert.ok(median(speedErrors) <= 0.1, `the speed's middle error ${median(speedErrors)}: ${JSON.stringify(seen)}`);
  assert.ok(median(leftErrors) <= 0.1, `the time left's middle error ${median(leftErrors)}: ${JSON.stringify(seen)}`);
  await dialog.getByRole("button", { name: "Cancel all transfers" }).click();
  const close = dialog.getByRole("button", { name: "Close", exact: true }).filter({ hasNot: page.locator("svg") });
  await close.waitFor({ timeout: 30000 });
  await close.click();
  await dialog.waitFor({ state: "detached" });
});

for (const [server, reads] of [
  ["burstftp", "in bursts of seconds' worth"],
  ["fastftp", "steadily"],
]) {
  test(`an upload at 10 MB/s to a server reading ${reads}: from the fourth second the dialog shows what the server has written, and from the fifth its pace`, async () => {
    const { files } = peers[server];
    const { dialog, amounts } = await startUpload(peers[server], server, "fast/fast.bin");
    /** What the server has written: its staging file, or the file once renamed. */
    const written = () => {
      const name = readdirSync(files).find((n) => n.startsWith(".quarn-upload-") || n === "fast.bin");
      return name ? statSync(join(files, name)).size : 0;
    };
    const units = { B: 1, KB: 1024, MB: 1024 ** 2, GB: 1024 ** 3 };
    const started = Date.now();
    // Each reading of the dialog between two looks at the server's file.
    const seen = [];
    while (Date.now() - started < 60000) {
      const before = written();
      const text = (await amounts.textContent({ timeout: 1000 }).catch(() => "")) ?? "";
      const match = /^([\d.]+) (B|KB|MB|GB) of .*? · ([\d.]+) (B|KB|MB|GB)\/s/.exec(text);
      if (seen.length > 0 && !match) break;
      if (match) {
        const shown = Number(match[1]) * units[match[2]];
        const speed = Number(match[3]) * units[match[4]];
        seen.push({ at: Date.now() - started, text, shown, speed, before, after: written() });
      }
      await page.waitForTimeout(250);
    }
    const said = JSON.stringify(seen.map(({ at, text, before }) => ({ at, text, before })));
    // The server's pace over the five seconds before a reading (or since the start).
    const pace = (i) => {
      const from = seen.findLast((s) => s.at <= seen[i].at - 5000) ?? { at: 0, after: 0 };
      return (seen[i].before - from.after) / ((seen[i].at - from.at) / 1000);
    };
    const checked = seen.map((s, i) => ({ s, i })).filter(({ s }) => s.at >= 4000);
    assert.ok(checked.length >= 8, `too few readings: ${said}`);
    for (const { s, i } of checked) {
      assert.ok(s.shown >= 0.6 * s.before && s.shown <= 1.3 * s.after, `at ${s.at} ms the dialog said ${s.text}, the server had ${s.before}: ${said}`);
      // The speed looks back over seconds: a count that caught up with a
      // server's opening bursts in the first seconds weighs in it until the
      // next burst, two seconds on.
      if (s.at < 5000) continue;
      assert.ok(s.speed >= 0.5 * pace(i) && s.speed <= 2 * pace(i), `at ${s.at} ms the dialog said ${s.text}, the server's pace ${pace(i)}: ${said}`);
    }
    // The upload ends whole; a clean summary closes by itself.
    await dialog.waitFor({ state: "detached", timeout: 60000 });
    assert.equal(statSync(join(files, "fast.bin")).size, FAST);
  });
}
