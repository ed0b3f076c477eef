// Saved servers through `quarn --serve` in chromium, against the real servers
// the back-end tests use (OpenSSH sshd, vsftpd, pyftpdlib with MLSD and
// explicit TLS, the Bunny Storage stand-in) and a private keyring: profiles
// created, tested (an unknown host key declined, then trusted), saved,
// connected, browsed, disconnected, edited and deleted; a refused login; quick
// switches between servers; the drive selector with the home folder and a
// mounted tmpfs.
//
//   node e2e/servers-test.mjs PATH/TO/quarn ARTIFACT_DIR PATH/TO/quarn_test_peers
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chownSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import * as hostings from "./hostings.mjs";
import { startPeers } from "./peers.mjs";
import {
  isRoot,
  makeTree,
  openApp,
  panelList,
  panelOf,
  row,
  rowNames,
  testArguments,
  waitForPath,
} from "./support.mjs";

const { quarn, artifacts } = testArguments("e2e/servers-test.mjs");
const launcher = process.argv[4];
if (!launcher) throw new Error("usage: node e2e/servers-test.mjs PATH/TO/quarn ARTIFACT_DIR PATH/TO/quarn_test_peers");

/** A tmpfs mounted for the host alone (in its own mount namespace), shown as a volume. */
const VOLUME = "QuarnTestVolume";

let peers;
let app;
let page;
let volumeMounted = false;

before(async () => {
  peers = await startPeers(launcher, ["keyring", "vsftpd", "ftps", "sshd", "bunny"]);
  for (const name of ["keyring", "vsftpd", "ftps", "bunny"]) {
    assert.equal(peers[name].error, undefined, `${name}: ${peers[name].error}`);
  }
  makeTree(peers.vsftpd.files, { "docs/readme.txt": "read me\n", "notes.txt": "notes\n" });
  makeTree(peers.ftps.files, { "site/index.html": "<html></html>\n", "backup.tar": "tar" });
  for (const [path, content] of [
    ["/assets/app.js", "console.log(1);\n"],
    ["/index.html", "<html></html>\n"],
  ]) {
    const reply = await fetch(`http://127.0.0.1:${peers.bunny.control}/files`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ path, content }),
    });
    assert.equal(reply.status, 200);
  }
  if (!peers.sshd.error) {
    makeTree(peers.sshd.root, { "project/main.c": "int main(void) { return 0; }\n", "README.md": "# box\n" });
    for (const path of ["project", "project/main.c", "README.md"]) {
      chownSync(join(peers.sshd.root, path), peers.sshd.uid, peers.sshd.gid);
    }
  }
  const mount = isRoot ? mountedVolumeLauncher() : null;
  app = await openApp({
    quarn,
    // A sync client's folder in the home folder: a cloud-storage place.
    prepare: (home) => makeTree(home, { "Dropbox-Team/shared.txt": "shared\n" }),
    env: { ...peers.env, QUARN_CONNECT_TIMEOUT_MS: "20000" },
    launcher: mount ?? undefined,
  });
  volumeMounted = mount !== null;
  page = app.page;
  await waitForPath(page, "left", app.home);
});

after(async () => {
  await app?.close();
  await peers?.stop();
});

/**
 * A command prefix that starts the host in a mount namespace of its own with
 * a tmpfs under /media/USER (nothing changes outside that namespace); null
 * when this machine does not allow it.
 */
function mountedVolumeLauncher() {
  const user = execFileSync("id", ["-un"]).toString().trim();
  const script = `mount -t tmpfs quarn-media /media && mkdir -p /media/${user}/${VOLUME} && mount -t tmpfs -o size=8m quarn-test /media/${user}/${VOLUME} && exec "$@"`;
  try {
    execFileSync("unshare", ["--mount", "--propagation", "private", "sh", "-c", script, "sh", "true"], { stdio: "ignore" });
  } catch {
    return null;
  }
  return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh"];
}

// ---------------------------------------------------------------------------
// Helpers

const dialogNamed = (name) => page.getByRole("dialog", { name });
const tabOf = (name) => hostings.hostingTab(page, name);
const optionsOf = (name) => page.getByRole("button", { name: `Profile options · ${name}` });
const trustPrompt = () => hostings.trustPrompt(page);
const fillNewProfile = (fields) => hostings.fillNewProfile(page, fields);
const { saveDialog } = hostings;
const waitForStatus = (name, status) => hostings.waitForStatus(page, name, status);
const connect = (name) => hostings.connect(page, name);
const goTo = (path) => hostings.goTo(page, "right", path);

/** The text of a toast with this title not taken before, once shown; marks it taken. */
async function takeToast(title) {
  const toast = page.locator("[data-sonner-toast]:not([data-taken])").filter({ hasText: title }).first();
  await toast.waitFor().catch(async (error) => {
    const shown = await page.locator("[data-sonner-toast]").allInnerTexts();
    throw new Error(`no toast "${title}"; shown: ${JSON.stringify(shown)}`, { cause: error });
  });
  const text = await toast.innerText();
  await toast.evaluate((element) => element.setAttribute("data-taken", ""));
  return text;
}

async function errorToastCount() {
  return page.locator('[data-sonner-toast][data-type="error"]:not([data-taken])').count();
}

async function disconnect(name) {
  await page.getByRole("button", { name: "Disconnect", exact: true }).click();
  await waitForStatus(name, "Disconnected");
}

/** What the open hosting dialog said about its last test or save, once it says something. */
async function dialogOutcome(dialog) {
  const note = dialog.getByTestId("hosting-dialog-outcome");
  await note.waitFor();
  return note.innerText();
}

/** The tests' pyftpdlib server (user "user", password "secret") on `port`, serving `root`; killed with SIGKILL. */
function startFtpServer(port, root) {
  const script = join(dirname(fileURLToPath(import.meta.url)), "../../tests/integration/ftp/pyftpd_server.py");
  const child = spawn("/usr/bin/python3", [script, "--port", String(port), "--root", root], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("READY")) resolve(child);
    });
    child.on("exit", (code) => reject(new Error(`pyftpdlib ended with ${code}: ${out}`)));
  });
}

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

function kill(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once("exit", resolve);
    child.kill("SIGKILL");
  });
}

async function waitForRows(side, names) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const shown = await rowNames(page, side);
    if (JSON.stringify(shown) === JSON.stringify(names)) return;
    if (Date.now() > deadline) assert.deepEqual(shown, names);
    await page.waitForTimeout(50);
  }
}

/** Screenshots in both themes at the two window sizes (the theme class is switched in place). */
async function keepShots(name) {
  if (!artifacts) return;
  for (const [width, height] of [
    [1200, 800],
    [900, 600],
  ]) {
    await page.setViewportSize({ width, height });
    for (const theme of ["light", "dark"]) {
      // Switched, then past the colour transitions it started.
      await page.evaluate(async (t) => {
        document.documentElement.classList.remove("light", "dark");
        document.documentElement.classList.add(t);
        const transitions = document.getAnimations().filter((a) => a instanceof CSSTransition);
        await Promise.all(transitions.map((a) => a.finished.catch(() => undefined)));
      }, theme);
      await page.screenshot({ path: join(artifacts, `servers-${name}-${theme}-${width}x${height}.png`) });
    }
  }
  await page.evaluate(() => {
    document.documentElement.classList.remove("dark");
    document.documentElement.classList.add("light");
  });
  await page.setViewportSize({ width: 1200, height: 800 });
}

/** One command sent to the host directly, as the page would; answers its value. */
async function backend(cmd, args) {
  const url = new URL(app.url);
  const reply = await fetch(new URL("/ipc/invoke", url), {
    method: "POST",
    headers: { "content-type": "application/json", "x-quarn-ipc-token": url.searchParams.get("token") },
    body: JSON.stringify({ cmd, args }),
  });
  const answer = await reply.json();
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

function savedProfiles() {
  return JSON.parse(readFileSync(join(app.home, ".local/share/com.quarn.desktop/hostings.json"), "utf8"));
}

function storedPassword(id) {
  try {
    return execFileSync("secret-tool", ["lookup", "service", "com.quarn.desktop", "account", `hosting:${id}:password`], {
      env: { ...process.env, ...peers.env },
    }).toString();
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------

test("no saved servers: the tab row says how to add one", async () => {
  await page.getByText('No saved hostings. Click "New+" to add one.').waitFor();
});

/** Waits until an element's text matches. */
async function waitUntilText(locator, pattern) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const text = await locator.innerText().catch(() => "");
    if (pattern.test(text)) return text;
    if (Date.now() > deadline) assert.match(text, pattern);
    await page.waitForTimeout(50);
  }
}

test("SFTP: a new profile is tested (the host key declined, then trusted), saved, connected, browsed, disconnected", async (t) => {
  if (peers.sshd.error) return t.skip(`no sshd here: ${peers.sshd.error}`);
  if (peers.sshd.passwordError) return t.skip(peers.sshd.passwordError);
  const { port, user, password, fingerprint, root } = peers.sshd;
  const dialog = await fillNewProfile({ name: "Box", protocol: "SFTP", port, user, password });
  await keepShots("dialog");

  await dialog.getByRole("button", { name: "Test connection" }).click();
  const prompt = trustPrompt();
  await prompt.waitFor();
  const message = await prompt.innerText();
  assert.match(message, /Verify this fingerprint with your server administrator/);
  assert.ok(message.includes(`127.0.0.1:${port}\n${fingerprint}`), message);
  await keepShots("trust-prompt");
  await prompt.getByRole("button", { name: "Cancel" }).click();
  assert.match(await dialogOutcome(dialog), /Connection test failed\s+Error: SSH host trust was declined\./);

  await dialog.getByRole("button", { name: "Test connection" }).click();
  await trustPrompt().getByRole("button", { name: "Continue" }).click();
  await waitUntilText(dialog.getByTestId("hosting-dialog-outcome"), /Connection looks good\s+Login and root listing completed successfully\./);
  await saveDialog(dialog);

  const [saved] = savedProfiles();
  assert.deepEqual(
    { ...saved, id: undefined },
    { id: undefined, name: "Box", host: "127.0.0.1", port, username: user, protocol: "sftp", useTls: false, sshKeyPath: null, storageZoneName: null, pullZoneUrl: null },
  );
  assert.equal(storedPassword(saved.id), password);
  // Saved and active, not connected: choosing it connects (the trusted key asks nothing).
  assert.equal(await tabOf("Box").getAttribute("aria-pressed"), "true");
  await waitForStatus("Box", "Disconnected");
  await connect("Box");
  assert.equal(await trustPrompt().count(), 0);
  assert.ok((await rowNames(page, "right")).includes("tmp"));
  assert.match(await page.getByRole("banner").innerText(), /127\.0\.0\.1/);

  await goTo(root);
  await waitForRows("right", ["..", "project", "README.md"]);
  await row(page, "right", "project").dblclick();
  await waitForPath(page, "right", `${root}/project`);
  await waitForRows("right", ["..", "main.c"]);
  await keepShots("remote-listing");
  await row(page, "right", "..").dblclick();
  await waitForPath(page, "right", root);

  await disconnect("Box");
  assert.equal(await panelList(page, "right").getByRole("option").count(), 0);
  assert.doesNotMatch(await page.getByRole("banner").innerText(), /127\.0\.0\.1/);
  assert.equal(await errorToastCount(), 0);
});

for (const server of [
  { label: "FTP", peer: "vsftpd", name: "Plain", enter: "pub", inside: ["..", "docs", "notes.txt"] },
  { label: "FTPS", peer: "ftps", name: "Secure", enter: "site", inside: ["..", "index.html"] },
]) {
  test(`${server.label}: a new profile is tested, saved, connected, browsed and disconnected`, async () => {
    const { port, user, password } = peers[server.peer];
    const dialog = await fillNewProfile({ name: server.name, protocol: server.label, port, user, password });
    await dialog.getByRole("button", { name: "Test connection" }).click();
    assert.match(await dialogOutcome(dialog), /Connection looks good/);
    await saveDialog(dialog);
    const saved = savedProfiles().find((p) => p.name === server.name);
    assert.equal(saved.protocol, server.label.toLowerCase());
    assert.equal(saved.useTls, server.label === "FTPS");

    await connect(server.name);
    await row(page, "right", server.enter).dblclick();
    await waitForPath(page, "right", `/${server.enter}`);
    await waitForRows("right", server.inside);
    await disconnect(server.name);

    // The server panel says it is not connected and offers the way back, both ways.
    const notice = page.locator('[data-panel="right"]').getByTestId("panel-notice");
    await notice.waitFor();
    assert.equal(await notice.getAttribute("data-kind"), "disconnected");
    assert.match(await notice.innerText(), new RegExp(`Not connected\\n+${server.name} is not connected`));
    if (server.label === "FTP") await keepShots("disconnected-panel");
    await notice.getByRole("button", { name: "Connect", exact: true }).click();
    await waitForStatus(server.name, "Connected");
    // Connected again at the server's root.
    await row(page, "right", server.enter).waitFor();
    await disconnect(server.name);
    await notice.getByRole("button", { name: "Back to local files" }).click();
    await notice.waitFor({ state: "detached" });
    assert.equal(await page.getByRole("listbox", { name: "Local" }).count(), 2);
  });
}

test("Bunny Storage: a zone is tested, saved with port 443 and the zone as user, connected and browsed", async () => {
  const { endpoint, zone, accessKey } = peers.bunny;
  await page.getByRole("button", { name: "New connection" }).click();
  const dialog = dialogNamed("New hosting");
  await dialog.getByRole("button", { name: "Bunny Storage", exact: true }).click();
  // No port, no user: an endpoint (filled with the main one), a zone and its key.
  assert.equal(await dialog.getByLabel("Port").count(), 0);
  assert.equal(await dialog.getByLabel("Endpoint").inputValue(), "https://storage.bunnycdn.com");
  await dialog.getByLabel("Name", { exact: true }).fill("Zone");
  await dialog.getByLabel("Endpoint").fill(endpoint);
  await dialog.getByLabel("Storage zone name").fill(zone);
  await dialog.getByLabel("Access key / zone password").fill(accessKey);
  await dialog.getByRole("button", { name: "Test connection" }).click();
  assert.match(await dialogOutcome(dialog), /Connection looks good/);
  await saveDialog(dialog);
  const saved = savedProfiles().find((p) => p.name === "Zone");
  assert.deepEqual([saved.host, saved.port, saved.username, saved.storageZoneName, saved.protocol], [endpoint, 443, zone, zone, "bunnyStorage"]);
  assert.equal(storedPassword(saved.id), accessKey);

  await connect("Zone");
  await waitForRows("right", ["assets", "index.html"]);
  await row(page, "right", "assets").dblclick();
  await waitForPath(page, "right", "/assets");
  await waitForRows("right", ["..", "app.js"]);
  await disconnect("Zone");
});

test("a refused login shows the server's answer and the profile stays usable; an empty password field keeps the stored one", async () => {
  const { port, user, password } = peers.ftps;
  await saveDialog(await fillNewProfile({ name: "Wrong", protocol: "FTPS", port, user, password: "not-the-password" }));
  await tabOf("Wrong").click();
  assert.match(await takeToast("Connection failed"), /530/);
  await waitForStatus("Wrong", "Connection failed");
  assert.equal(await panelList(page, "right").getByRole("option").count(), 0);
  // The panel says why, in the server's words, with the way forward.
  const notice = page.locator('[data-panel="right"]').getByTestId("panel-notice");
  await notice.waitFor();
  assert.equal(await notice.getAttribute("data-kind"), "failed");
  assert.match(await notice.innerText(), /Could not connect to Wrong\n.*530/s);
  assert.equal(await notice.getByRole("button", { name: "Connect", exact: true }).count(), 1);
  await keepShots("failed-panel");

  // Edit: the stored password is not shown; type the right one.
  await optionsOf("Wrong").click();
  await page.getByRole("menuitem", { name: "Edit Wrong" }).click();
  const dialog = dialogNamed("Edit hosting");
  assert.equal(await dialog.getByLabel("Password").inputValue(), "");
  assert.equal(await dialog.getByRole("button", { name: "FTPS", exact: true }).getAttribute("aria-pressed"), "true");
  await dialog.getByLabel("Password").fill(password);
  await saveDialog(dialog, "Save changes");
  await connect("Wrong");
  await waitForRows("right", ["site", "backup.tar"]);

  // Saving again with the field left empty keeps the stored password (and closes the session first).
  await tabOf("Wrong").dblclick();
  await saveDialog(dialogNamed("Edit hosting"), "Save changes");
  await waitForStatus("Wrong", "Disconnected");
  await connect("Wrong");
  await disconnect("Wrong");
});

test("a wrong SFTP password is said in the dialog, beside the fields, until a field changes", async (t) => {
  if (peers.sshd.error) return t.skip(`no sshd here: ${peers.sshd.error}`);
  const { port, user } = peers.sshd;
  const dialog = await fillNewProfile({ name: "Wrong key", protocol: "SFTP", port, user, password: "not-the-password" });
  await dialog.getByRole("button", { name: "Test connection" }).click();
  // Without password logins the test that trusts the server's key was skipped: trust it here.
  if (peers.sshd.passwordError) await trustPrompt().getByRole("button", { name: "Continue" }).click();
  const alert = dialog.getByRole("alert");
  // The server's host key was trusted before: only the login is refused.
  const said = await waitUntilText(alert, /Connection test failed\s+\S/);
  assert.match(said, /Connection test failed\s+SSH authentication failed|Connection test failed\s+.*\[Session\(-18\)\]/s);
  assert.equal(await errorToastCount(), 0);
  // Still there when a toast would have gone, inside the dialog above its buttons.
  await page.waitForTimeout(5000);
  assert.equal(await alert.isVisible(), true);
  const box = await dialog.boundingBox();
  const note = await alert.boundingBox();
  const buttons = await dialog.getByRole("button", { name: "Test connection" }).boundingBox();
  assert.ok(note.y >= box.y && note.y + note.height <= buttons.y, "the note is not above the buttons");
  await keepShots("dialog-refused-login");
  await dialog.getByLabel("Password").fill("typed again");
  assert.equal(await alert.count(), 0);
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });
});

test("a server stopped mid-session keeps its folder: the panel says the connection was lost, and Reconnect lists the folder again", async () => {
  const root = mkdtempSync(join(tmpdir(), "quarn-e2e-gone-"));
  makeTree(root, { "docs/a.txt": "a\n", "docs/b.txt": "b\n", "other.txt": "o\n" });
  const port = await freePort();
  let server = await startFtpServer(port, root);
  try {
    await saveDialog(await fillNewProfile({ name: "Gone", protocol: "FTP", port, user: "user", password: "secret" }));
    await connect("Gone");
    await row(page, "right", "docs").dblclick();
    await waitForPath(page, "right", "/docs");
    await waitForRows("right", ["..", "a.txt", "b.txt"]);

    await kill(server);
    await page.getByRole("button", { name: "Refresh", exact: true }).click();
    const notice = panelOf(page, "right").getByTestId("panel-notice");
    await notice.waitFor();
    assert.equal(await notice.getAttribute("data-kind"), "lost");
    assert.match(await notice.innerText(), /Connection to Gone lost\n+.*FTP list failed: .*Connection/s);
    await waitForStatus("Gone", "Connection failed");
    // Never an empty folder: no count of nothing, no toast over it.
    assert.doesNotMatch(await panelOf(page, "right").innerText(), /0 files, 0 folders/);
    assert.equal(await errorToastCount(), 0);
    await waitForPath(page, "right", "/docs");
    await keepShots("lost-connection");

    server = await startFtpServer(port, root);
    writeFileSync(join(root, "docs", "c.txt"), "c\n");
    await notice.getByRole("button", { name: "Reconnect", exact: true }).click();
    await waitForStatus("Gone", "Connected");
    await waitForPath(page, "right", "/docs");
    await waitForRows("right", ["..", "a.txt", "b.txt", "c.txt"]);
    await disconnect("Gone");
  } finally {
    await kill(server);
    rmSync(root, { recursive: true, force: true });
  }
});

test("the edit dialog in German keeps every control inside it at the smallest window", async () => {
  await page.evaluate(() => localStorage.setItem("quarn-language", "de"));
  await page.reload();
  await page.setViewportSize({ width: 900, height: 600 });
  try {
    await page.getByRole("button", { name: /^Secure · / }).dblclick();
    const dialog = dialogNamed("Hosting bearbeiten");
    await dialog.waitFor();
    const box = await dialog.boundingBox();
    for (const name of ["Verbindung testen", "Abbrechen", "Änderungen speichern", "FTPS"]) {
      const button = await dialog.getByRole("button", { name, exact: true }).boundingBox();
      assert.ok(button.x >= box.x && button.x + button.width <= box.x + box.width, `${name} sticks out`);
      assert.ok(button.y + button.height <= box.y + box.height, `${name} is cut off`);
    }
    await keepShots("dialog-de");
    await dialog.getByRole("button", { name: "Abbrechen" }).click();
    await dialog.waitFor({ state: "detached" });
  } finally {
    await page.evaluate(() => localStorage.setItem("quarn-language", "en"));
    await page.reload();
    await page.setViewportSize({ width: 1200, height: 800 });
    await waitForPath(page, "left", app.home);
  }
});

test("switching quickly between servers shows only the last one's listing and no stray message", async () => {
  await tabOf("Plain").click();
  await tabOf("Secure").click();
  await tabOf("Plain").click();
  await tabOf("Secure").click();
  await waitForStatus("Secure", "Connected");
  await waitForRows("right", ["site", "backup.tar"]);
  // Every overtaken answer has arrived once Plain's connect has ended and a
  // listing on its session (which runs one command at a time) has come back.
  await waitForStatus("Plain", "Connected");
  await backend("ftp_list", { hostingId: savedProfiles().find((p) => p.name === "Plain").id, path: "/" });
  assert.deepEqual(await rowNames(page, "right"), ["site", "backup.tar"]);
  assert.equal(await tabOf("Secure").getAttribute("aria-pressed"), "true");
  assert.equal(await errorToastCount(), 0);
  await disconnect("Secure");
});

test("deleting a connected profile disconnects it, removes it and its password", async () => {
  await connect("Plain");
  const { id } = savedProfiles().find((p) => p.name === "Plain");
  assert.equal(storedPassword(id), peers.vsftpd.password);
  await optionsOf("Plain").click();
  await page.getByRole("menuitem", { name: "Delete Plain" }).click();
  const alert = page.getByRole("alertdialog", { name: "Delete saved connection?" });
  assert.match(await alert.innerText(), /The account "Plain" will be removed from saved connections including its password\./);
  await alert.getByRole("button", { name: "Delete" }).click();
  await alert.waitFor({ state: "detached" });
  assert.equal(await tabOf("Plain").count(), 0);
  assert.equal(await panelList(page, "right").getByRole("option").count(), 0);
  assert.equal(savedProfiles().some((p) => p.name === "Plain"), false);
  assert.equal(storedPassword(id), null);
  assert.equal(await errorToastCount(), 0);
});

test("the drive selector lists volumes, cloud folders, servers and the home folder, and sends a panel there", async (t) => {
  const selector = page.getByTestId("drive-bar-left").getByRole("button");
  await selector.click();
  const menu = page.getByRole("menu");
  await menu.getByRole("menuitem", { name: /File System/ }).waitFor();
  const text = await menu.innerText();
  assert.match(text, /VOLUMES[\s\S]*CLOUD\s+Dropbox \(Team\)\s*dropbox[\s\S]*SERVERS[\s\S]*Secure[\s\S]*QUICK ACCESS/);
  await menu.getByRole("menuitem", { name: "Home folder" }).waitFor();
  await keepShots("drive-selector");
  if (!volumeMounted) {
    t.diagnostic("skipped the mounted volume: the host could not get a mount namespace of its own (needs root)");
  } else {
    const button = await selector.boundingBox();
    await menu.getByRole("menuitem", { name: new RegExp(VOLUME) }).click();
    // Pressed again at once, while the last menu is still closing: the menu
    // opens again and stays open.
    await page.mouse.click(button.x + button.width / 2, button.y + button.height / 2);
    const user = execFileSync("id", ["-un"]).toString().trim();
    await waitForPath(page, "left", `/media/${user}/${VOLUME}`);
    assert.match(await selector.innerText(), new RegExp(`${VOLUME}\\s+\\d+ MB free`));
  }
  await chooseFromOpenMenu(/^Dropbox \(Team\)/);
  await waitForPath(page, "left", join(app.home, "Dropbox-Team"));
  await waitForRows("left", ["..", "shared.txt"]);
  await selector.click();
  await chooseFromOpenMenu("Home folder");
  await waitForPath(page, "left", app.home);
});

/**
 * Chooses an item of the open drive menu with one click, once the menu has
 * finished opening and the item has held still for ten frames.
 */
async function chooseFromOpenMenu(name) {
  const item = page.getByRole("menuitem", { name });
  const boxes = await item.evaluate(async (element) => {
    const menu = element.closest('[role="menu"]');
    await Promise.all(menu.getAnimations({ subtree: true }).map((animation) => animation.finished));
    const boxes = [];
    for (let i = 0; i < 10; i++) {
      await new Promise(requestAnimationFrame);
      const { x, y, width, height } = element.getBoundingClientRect();
      boxes.push({ x, y, width, height, shown: element.isConnected && menu.dataset.state === "open" });
    }
    return boxes;
  });
  for (const box of boxes) assert.deepEqual(box, { ...boxes[0], shown: true });
  await item.click();
}
