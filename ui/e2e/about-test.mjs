// The About dialog in chromium against a local HTTPS update feed whose
// packages are signed here with minisign: no update, an update found, the
// download's progress and a refused package, and a feed that fails.
//
//   node e2e/about-test.mjs PATH/TO/quarn_update_ui_app ARTIFACT_DIR PATH/TO/tests/fixtures
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { machine, tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { keepScreenshot, openApp, testArguments } from "./support.mjs";

const { quarn, artifacts } = testArguments("e2e/about-test.mjs");
const fixtures = process.argv[4];
if (!fixtures) throw new Error("usage: node e2e/about-test.mjs PATH/TO/quarn_update_ui_app ARTIFACT_DIR PATH/TO/fixtures");

let dir;
let feedServer;
let base;
let app;
let page;

function run(command, args) {
  return execFileSync(command, args, { cwd: dir, stdio: ["ignore", "pipe", "pipe"] }).toString();
}

/** Publishes `content` as `version`; a tampered package keeps the signature of the original. */
function publish(version, content, { tampered = false } = {}) {
  const name = `pkg-${version}-${Date.now()}`;
  const file = join(dir, "www", name);
  writeFileSync(file, content);
  run("minisign", ["-S", "-W", "-s", "key.sec", "-m", file, "-t", `quarn ${version}`]);
  const signature = readFileSync(`${file}.minisig`, "utf8");
  if (tampered) writeFileSync(file, Buffer.concat([content, Buffer.from("!")]));
  const feed = {
    version,
    notes: `Release ${version}`,
    pub_date: "2026-12-01T10:00:00Z",
    platforms: { [`linux-${machine()}`]: { url: `${base}/${name}`, signature } },
  };
  writeFileSync(join(dir, "www/stable/latest.json"), JSON.stringify(feed));
}

function unpublish() {
  rmSync(join(dir, "www/stable/latest.json"), { force: true });
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "quarn-feed-"));
  mkdirSync(join(dir, "www/stable"), { recursive: true });
  run("minisign", ["-G", "-W", "-p", "key.pub", "-s", "key.sec"]);
  run("bash", [join(fixtures, "make_test_ca.sh"), dir]);
  feedServer = spawn("/usr/bin/python3", [join(fixtures, "https_file_server.py"), join(dir, "www"), join(dir, "server.pem"), join(dir, "server.key")], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const port = await new Promise((resolve, reject) => {
    feedServer.stdout.once("data", (chunk) => resolve(Number(String(chunk).trim())));
    feedServer.once("exit", (code) => reject(new Error(`the feed server ended with ${code}`)));
  });
  base = `https://127.0.0.1:${port}`;
  app = await openApp({
    quarn,
    env: {
      QUARN_TEST_UPDATER_ENDPOINT: `${base}/stable/latest.json`,
      QUARN_TEST_UPDATER_PUBKEY: readFileSync(join(dir, "key.pub")).toString("base64"),
      SSL_CERT_FILE: join(dir, "ca.pem"),
    },
    storage: { "quarn-language": "en" },
  });
  page = app.page;
  await page.getByRole("button", { name: "About" }).click();
  await page.getByRole("dialog", { name: "Quarn" }).waitFor();
});

after(async () => {
  await app?.close();
  feedServer?.kill("SIGTERM");
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const dialog = () => page.getByRole("dialog", { name: "Quarn" });
const status = () => dialog().getByTestId("update-status");
const check = () => dialog().getByRole("button", { name: "Check" });
const install = () => dialog().getByRole("button", { name: "Install" });

async function statusReads(text) {
  await page.waitForFunction(
    (expected) => document.querySelector('[data-testid="update-status"]')?.textContent === expected,
    text,
    { timeout: 30000 },
  );
}

test("the back end's version and an unchecked status", async () => {
  await statusReads("Not checked");
  assert.equal(await dialog().getByTestId("about-version").textContent(), "Version 1.0.7");
});

test("a feed at the same version: the latest version, nothing to install", async () => {
  publish("1.0.7", Buffer.from("same"));
  await check().click();
  await statusReads("Latest version");
  assert.equal(await status().getAttribute("data-tone"), "success");
  assert.equal(await install().isDisabled(), true);
});

test("a feed that cannot be read: an update error in the destructive colour, and why under it", async () => {
  unpublish();
  await check().click();
  await statusReads("Update error");
  assert.equal(await status().getAttribute("data-tone"), "destructive");
  assert.equal(await install().isDisabled(), true);
  assert.equal(
    await dialog().getByTestId("update-error").textContent(),
    "Update check failed: the server answered with status 404",
  );
  await keepScreenshot(page, artifacts, "about-error.png");
});

test("an update found, downloaded with progress, and a package whose signature fails refused", async () => {
  publish("1.0.8", Buffer.alloc(6 * 1024 * 1024, 7), { tampered: true });
  await check().click();
  await statusReads("Available: v1.0.8");
  assert.equal(await status().getAttribute("data-tone"), "primary");
  await keepScreenshot(page, artifacts, "about-available.png");

  // Every text the status shows during the install, in order.
  await page.evaluate(() => {
    const seen = [];
    window.__updateTexts = seen;
    const node = document.querySelector('[data-testid="update-status"]');
    new MutationObserver(() => seen.push(node.textContent)).observe(node, { subtree: true, childList: true, characterData: true });
  });
  await install().click();
  await statusReads("Update error");
  const texts = await page.evaluate(() => window.__updateTexts);
  const percents = texts.map((t) => /^Installing\.\.\. (\d+) %$/.exec(t)).filter(Boolean).map((m) => Number(m[1]));
  assert.ok(percents.length > 0, `no progress among ${JSON.stringify(texts)}`);
  assert.deepEqual(percents, [...percents].sort((a, b) => a - b), "the percentage never goes back");
  assert.equal(texts.at(-1), "Update error");
  assert.equal(await check().isDisabled(), false);
  assert.equal(await install().isDisabled(), true);
});

test("a feed nobody answers: the connection's failure reaches the dialog", async () => {
  // A loopback port with no listener, the offline case a user meets.
  const closed = await openApp({
    quarn,
    env: {
      QUARN_TEST_UPDATER_ENDPOINT: "https://127.0.0.1:1/stable/latest.json",
      QUARN_TEST_UPDATER_PUBKEY: readFileSync(join(dir, "key.pub")).toString("base64"),
    },
    storage: { "quarn-language": "en" },
  });
  try {
    await closed.page.getByRole("button", { name: "About" }).click();
    const about = closed.page.getByRole("dialog", { name: "Quarn" });
    await about.getByRole("button", { name: "Check" }).click();
    const reason = about.getByTestId("update-error");
    await reason.waitFor({ timeout: 30000 });
    assert.match(await reason.textContent(), /^Update check failed: .+/);
    assert.equal(await about.getByTestId("update-status").textContent(), "Update error");
  } finally {
    await closed.close();
  }
});

test("a build without an update key: not configured in the status and in About, Check disabled", async () => {
  const unkeyed = await openApp({
    quarn,
    env: { QUARN_TEST_UPDATER_ENDPOINT: `${base}/stable/latest.json`, QUARN_TEST_UPDATER_PUBKEY: "" },
    storage: { "quarn-language": "en" },
  });
  try {
    const address = new URL(unkeyed.url);
    const reply = await fetch(new URL("/ipc/invoke", address), {
      method: "POST",
      headers: { "x-quarn-ipc-token": address.searchParams.get("token"), "content-type": "application/json" },
      body: JSON.stringify({ cmd: "updater_get_status", args: {} }),
    }).then((r) => r.json());
    assert.equal(reply.value.configured, false, JSON.stringify(reply));
    await unkeyed.page.getByRole("button", { name: "About" }).click();
    const about = unkeyed.page.getByRole("dialog", { name: "Quarn" });
    await unkeyed.page.waitForFunction(
      () => document.querySelector('[data-testid="update-status"]')?.textContent === "Updates are not configured",
    );
    assert.equal(await about.getByRole("button", { name: "Check" }).isDisabled(), true);
    assert.equal(await about.getByRole("button", { name: "Install" }).isDisabled(), true);
    assert.equal(await about.getByTestId("update-error").count(), 0);
    await keepScreenshot(unkeyed.page, artifacts, "about-not-configured.png");
  } finally {
    await unkeyed.close();
  }
});

test("the legal texts open over the dialog and close back to it", async () => {
  await dialog().getByRole("button", { name: "Open-source license" }).click();
  const viewer = page.getByRole("dialog", { name: "Open-source license" });
  await viewer.waitFor();
  assert.match(await viewer.innerText(), /01\s+Licence/);
  await keepScreenshot(page, artifacts, "about-legal.png");
  await viewer.getByRole("button", { name: "Close" }).click();
  await viewer.waitFor({ state: "detached" });
  assert.equal(await dialog().isVisible(), true);
  assert.deepEqual(app.errors, []);
});
