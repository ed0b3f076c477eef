// The folder compare in the main window through `quarn --serve` in chromium
// against real servers: it follows the panels' listings (a refresh that
// brings a changed size, a new and a removed file moves the counts, the marks
// and what a sync copies), and against Bunny Storage, which keeps no file
// times, files that went there and back compare the same by their checksums,
// no sync is offered for them, and their local times stay as they were.
//
//   node e2e/compare-test.mjs PATH/TO/quarn ARTIFACT_DIR PATH/TO/quarn_test_peers
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { connect, fillNewProfile, goTo, saveDialog } from "./hostings.mjs";
import { startPeers } from "./peers.mjs";
import { keepScreenshots, makeTree, openApp, row, rowNames, settled, testArguments, waitUntil } from "./support.mjs";

const { quarn, artifacts } = testArguments("e2e/compare-test.mjs");
const launcher = process.argv[4];
if (!launcher) throw new Error("usage: node e2e/compare-test.mjs PATH/TO/quarn ARTIFACT_DIR PATH/TO/quarn_test_peers");

/** Eight files of today, each at its own second: "frac.txt" is 5 bytes. */
const RECENT = Math.floor(Date.now() / 1000 - 7200);
const SYNCED = Object.fromEntries(
  ["frac.txt", "gone.txt", "a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"].map((name, i) => [name, new Date((RECENT + 7 * i) * 1000)]),
);
/** Eight files of many years for the round trip through Bunny Storage. */
const TRIP = {
  "y2001.txt": "2001-02-03T04:05:06Z",
  "y2019.txt": "2019-06-07T08:09:10Z",
  "y2022.txt": "2022-11-12T13:14:15Z",
  "y2024.txt": "2024-03-04T05:06:07Z",
  "edited.txt": "2019-01-01T12:00:00Z",
  "photo.bin": "2022-02-02T02:02:02Z",
  "empty.txt": "2024-12-24T18:00:00Z",
  "notes.md": "2001-09-09T09:09:09Z",
};
const tripContent = (name) => (name === "empty.txt" ? "" : `${name} as written long ago\n`);

let peers;
let app;
let page;
let home;

before(async () => {
  peers = await startPeers(launcher, ["keyring", "vsftpd", "bunny"]);
  for (const name of ["keyring", "vsftpd", "bunny"]) assert.equal(peers[name].error, undefined, `${name}: ${peers[name].error}`);
  app = await openApp({
    quarn,
    prepare(dir) {
      makeTree(dir, Object.fromEntries(Object.keys(SYNCED).map((name) => [`synced/${name}`, name === "frac.txt" ? "five\n" : `${name}\n`])));
      for (const [name, time] of Object.entries(SYNCED)) utimesSync(join(dir, "synced", name), time, time);
      makeTree(dir, Object.fromEntries(Object.keys(TRIP).map((name) => [`trip/${name}`, tripContent(name)])));
      for (const [name, time] of Object.entries(TRIP)) utimesSync(join(dir, "trip", name), new Date(time), new Date(time));
    },
    env: { ...peers.env, QUARN_CONNECT_TIMEOUT_MS: "20000" },
  });
  ({ page, home } = app);
});

after(async () => {
  await app?.close();
  await peers?.stop();
});

const bar = () => page.getByTestId("compare-bar");
/** The counts the comparison's bar shows, by their statistic. */
const counts = () =>
  bar()
    .locator("[data-stat]")
    .evaluateAll((spans) => Object.fromEntries(spans.map((s) => [s.dataset.stat, s.textContent.trim()])));
const state = ({ same = 0, newer = 0, older = 0, different = 0, localOnly = 0, serverOnly = 0, untimed }) => ({
  newer: `${newer} newer`,
  older: `${older} older`,
  sizeDiffers: `${different} different`,
  localOnly: `${localOnly} local only`,
  remoteOnly: `${serverOnly} server only`,
  same: `${same} same`,
  ...(untimed ? { sameUntimed: `${untimed} same, time not comparable` } : {}),
});
/** The comparison's mark beside a name in a side's panel: its label, or null without one. */
const mark = (side, name) =>
  row(page, side, name)
    .locator("[data-status]")
    .evaluateAll((marks) => marks[0]?.getAttribute("title") ?? null);
const syncButton = (name) => bar().getByRole("button", { name, exact: true });
const serverNames = async () => (await rowNames(page, "right")).filter((name) => name !== "..").sort();
const seconds = (path) => Math.floor(statSync(path).mtimeMs / 1000);

/** Runs the transfer a sync button opened and waits until its dialog is gone. */
async function runSync(button, title) {
  await syncButton(button).click();
  const dialog = page.getByRole("dialog", { name: title });
  await dialog.getByRole("button", { name: title, exact: true }).click();
  await dialog.waitFor({ state: "detached", timeout: 60000 });
}

test("vsftpd: a refresh that changes a size, adds and removes a file moves the counts, the marks and the sync", async () => {
  const { port, user, password, files } = peers.vsftpd;
  const disk = join(files, "synced");
  mkdirSync(disk, { recursive: true });
  chmodSync(disk, 0o777);
  await saveDialog(await fillNewProfile(page, { name: "Plain", protocol: "FTP", port, user, password }));
  await connect(page, "Plain");
  await goTo(page, "left", join(home, "synced"));
  await goTo(page, "right", "/pub/synced");
  await page.getByRole("button", { name: "Compare", exact: true }).click();
  await settled(page, counts, state({ localOnly: 8 }), 30000);
  await runSync("Sync ->", "Upload");
  await settled(page, counts, state({ same: 8 }), 30000);
  assert.equal(await mark("left", "frac.txt"), "same");
  // Nothing differs: neither sync is offered.
  assert.equal(await syncButton("Sync ->").isDisabled(), true);
  assert.equal(await syncButton("<- Sync").isDisabled(), true);

  // The server's folder changes behind the window's back.
  writeFileSync(join(disk, "frac.txt"), "eighteen bytes now");
  writeFileSync(join(disk, "server-new.txt"), "new on the server\n");
  chmodSync(join(disk, "server-new.txt"), 0o666);
  rmSync(join(disk, "gone.txt"));
  await row(page, "right", "frac.txt").click();
  await page.keyboard.press("Control+r");
  await settled(page, serverNames, [...Object.keys(SYNCED).filter((name) => name !== "gone.txt"), "server-new.txt"].sort(), 30000);
  await settled(page, counts, state({ same: 6, different: 1, localOnly: 1, serverOnly: 1 }), 30000);
  assert.deepEqual(
    {
      frac: [await mark("left", "frac.txt"), await mark("right", "frac.txt")],
      gone: await mark("left", "gone.txt"),
      added: await mark("right", "server-new.txt"),
      kept: await mark("right", "a.txt"),
    },
    { frac: ["different", "different"], gone: "local only", added: "server only", kept: "same" },
  );
  await keepScreenshots(page, artifacts, "compare-after-refresh");

  // The sync acts on the rows shown now: the changed file and the new one come down, nothing else.
  await runSync("<- Sync", "Download");
  await settled(page, counts, state({ same: 8, localOnly: 1 }), 30000);
  assert.equal(readFileSync(join(home, "synced", "frac.txt"), "utf8"), "eighteen bytes now");
  assert.equal(readFileSync(join(home, "synced", "server-new.txt"), "utf8"), "new on the server\n");
  assert.equal(seconds(join(home, "synced", "a.txt")), Math.floor(SYNCED["a.txt"].getTime() / 1000));
  assert.equal(await syncButton("<- Sync").isDisabled(), true);
  assert.equal(await syncButton("Sync ->").isDisabled(), false);
  await bar().getByRole("button", { name: "Close" }).click();
});

test("Bunny Storage keeps no times: a round trip compares the same by checksum, offers no sync and keeps the local times", async () => {
  const { endpoint, zone, accessKey, control } = peers.bunny;
  const seed = async (path, body) => {
    const reply = await fetch(`http://127.0.0.1:${control}/${path}`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(body),
    });
    assert.equal(reply.status, 200, await reply.text());
  };
  await seed("folders", { path: "/trip" });
  await page.getByRole("button", { name: "New connection" }).click();
  const profile = page.getByRole("dialog", { name: "New hosting" });
  await profile.getByRole("button", { name: "Bunny Storage", exact: true }).click();
  await profile.getByLabel("Name", { exact: true }).fill("Zone");
  await profile.getByLabel("Endpoint").fill(endpoint);
  await profile.getByLabel("Storage zone name").fill(zone);
  await profile.getByLabel("Access key / zone password").fill(accessKey);
  await saveDialog(profile);
  await connect(page, "Zone");
  const local = join(home, "trip");
  await goTo(page, "left", local);
  await goTo(page, "right", "/trip");

  // Up they go, all eight.
  await row(page, "left", "y2001.txt").click();
  await page.keyboard.press("Control+a");
  await page.keyboard.press("F5");
  const upload = page.getByRole("dialog", { name: "Upload" });
  await upload.getByRole("button", { name: "Upload", exact: true }).click();
  await waitUntil(page, async () => /Completed: 8 files/.test((await upload.getByRole("status").innerText().catch(() => "")) ?? ""), "the upload");
  await upload.getByRole("button", { name: "Close", exact: true }).filter({ hasNot: page.locator("svg") }).click();
  await upload.waitFor({ state: "detached" });
  await settled(page, serverNames, Object.keys(TRIP).sort(), 30000);

  // The server dates them all today; their checksums say they are the same.
  await page.getByRole("button", { name: "Compare", exact: true }).click();
  await settled(page, counts, state({ same: 8 }), 30000);
  assert.equal(await mark("right", "y2001.txt"), "same");
  assert.equal(await syncButton("Sync ->").isDisabled(), true);
  assert.equal(await syncButton("<- Sync").isDisabled(), true);
  await keepScreenshots(page, artifacts, "compare-bunny-same");

  // One file is changed on the server (same size), and one is listed without
  // a checksum beside a local copy of its size.
  const edited = tripContent("edited.txt").replace("long ago", "yesterd.");
  assert.equal(edited.length, tripContent("edited.txt").length);
  await seed("files", { path: "/trip/edited.txt", content: edited });
  await seed("files", { path: "/trip/unsummed.txt", content: "four", checksum: null });
  writeFileSync(join(local, "unsummed.txt"), "FOUR");
  utimesSync(join(local, "unsummed.txt"), new Date("2020-01-01T00:00:00Z"), new Date("2020-01-01T00:00:00Z"));
  await page.keyboard.press("Control+r");
  await settled(page, counts, state({ same: 7, different: 1, untimed: 1 }), 30000);
  assert.deepEqual(
    [await mark("left", "edited.txt"), await mark("left", "unsummed.txt")],
    ["different", "same, time not comparable"],
  );
  await keepScreenshots(page, artifacts, "compare-bunny-untimed");

  // The offered sync brings the changed file alone.
  await runSync("<- Sync", "Download");
  await settled(page, counts, state({ same: 8, untimed: 1 }), 30000);
  assert.equal(readFileSync(join(local, "edited.txt"), "utf8"), edited);
  assert.equal(readFileSync(join(local, "unsummed.txt"), "utf8"), "FOUR");
  for (const [name, time] of Object.entries(TRIP)) {
    if (name !== "edited.txt") assert.equal(seconds(join(local, name)), Math.floor(Date.parse(time) / 1000), `local ${name}`);
  }
  assert.equal(seconds(join(local, "unsummed.txt")), Math.floor(Date.parse("2020-01-01T00:00:00Z") / 1000));
  assert.equal(await syncButton("Sync ->").isDisabled(), true);
  assert.equal(await syncButton("<- Sync").isDisabled(), true);
  await bar().getByRole("button", { name: "Close" }).click();
});
