// The settings dialog in chromium through `quarn --serve` with a private
// keyring: language and theme applied at once and kept over a reload (texts
// and plural forms in German and Czech on the main window and the dialog),
// hidden files, the context-menu entries, the AI account with its key in the
// real keyring, the agent bridge started on a port, answering, stopped, and
// its connector installed, found outdated and repaired.
//
//   node e2e/settings-test.mjs PATH/TO/quarn ARTIFACT_DIR PATH/TO/quarn_test_peers
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startPeers } from "./peers.mjs";
import {
  keepScreenshot,
  keepScreenshots,
  makeTree,
  openApp,
  panelOf,
  row,
  settled,
  testArguments,
  waitForPath,
} from "./support.mjs";

const { quarn, artifacts } = testArguments("e2e/settings-test.mjs");
const launcher = process.argv[4];
if (!launcher) throw new Error("usage: node e2e/settings-test.mjs PATH/TO/quarn ARTIFACT_DIR PATH/TO/quarn_test_peers");

let peers;
let app;
let page;

before(async () => {
  peers = await startPeers(launcher, ["keyring"]);
  assert.equal(peers.keyring.error, undefined, peers.keyring.error);
  app = await openApp({
    quarn,
    prepare: (home) =>
      makeTree(home, { "a.txt": "a", "b.txt": "b", "c.txt": "c", "Documents/d.txt": "d", ".hidden.txt": "h", ".cfg": null, ".local/share": null }),
    env: peers.env,
    storage: { "quarn-language": "en", "quarn-theme": "light", "quarn-show-hidden-files": "false" },
  });
  page = app.page;
  await waitForPath(page, "left", app.home);
});

after(async () => {
  await app?.close();
  await peers?.stop();
});

const dialog = () => page.getByRole("dialog");
const footer = async () => (await panelOf(page, "left").locator("span.tabular-nums").first().textContent()).split(" | ")[0];

async function openSettings(label, tab) {
  await page.getByRole("button", { name: label, exact: true }).first().click();
  await dialog().waitFor();
  if (tab) await dialog().getByRole("tab", { name: tab }).click();
}

async function closeSettings(label) {
  await dialog().getByRole("button", { name: label, exact: true }).last().click();
  await dialog().waitFor({ state: "detached" });
}

async function reload() {
  await page.reload();
  await waitForPath(page, "left", app.home);
}

function keyringSecret(account) {
  try {
    return execFileSync("secret-tool", ["lookup", "service", "com.quarn.desktop", "account", account], {
      env: { ...process.env, ...peers.env },
    }).toString();
  } catch {
    return null;
  }
}

function freePort() {
  return new Promise((resolve) => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// ---------------------------------------------------------------------------

test("language and theme apply at once and survive a reload; texts and plural forms follow the language", async () => {
  await settled(page, footer, "3 files, 1 folder");
  await openSettings("Settings");
  await dialog().getByRole("button", { name: "Deutsch" }).click();
  await dialog().getByRole("tab", { name: "Darstellung" }).click();
  await dialog().getByRole("button", { name: "Dunkel" }).click();
  assert.equal(await page.evaluate(() => document.documentElement.className), "dark");
  await dialog().getByRole("checkbox", { name: /Show hidden files/ }).check();
  // The window behind a modal dialog is hidden from the accessibility tree: the footer says it.
  await settled(page, footer, "4 Dateien, 3 Ordner");
  await closeSettings("Schließen");
  await row(page, "left", ".hidden.txt").waitFor();

  await reload();
  assert.deepEqual(await page.evaluate(() => [document.documentElement.className, document.documentElement.lang]), ["dark", "de"]);
  await page.getByRole("button", { name: "Einstellungen", exact: true }).waitFor();
  await row(page, "left", ".hidden.txt").waitFor();
  await settled(page, footer, "4 Dateien, 3 Ordner");

  await openSettings("Einstellungen", "Allgemein");
  await dialog().getByRole("button", { name: "Čeština" }).click();
  await dialog().getByRole("heading", { name: "Obecné" }).waitFor();
  await settled(page, footer, "4 soubory, 3 složky");
  await dialog().getByRole("tab", { name: "Vzhled" }).click();
  await dialog().getByRole("checkbox", { name: /Zobrazit skryté soubory/ }).uncheck();
  await settled(page, footer, "3 soubory, 1 složka");
  await dialog().getByRole("tab", { name: "Integrace" }).click();
  await dialog().getByRole("region", { name: "Integrace" }).waitFor();
  await closeSettings("Zavřít");

  await reload();
  assert.deepEqual(await page.evaluate(() => [document.documentElement.className, document.documentElement.lang]), ["dark", "cs"]);
  await page.getByRole("button", { name: "Nastavení", exact: true }).waitFor();
  await openSettings("Nastavení", "Vzhled");
  await dialog().getByRole("button", { name: "Světlý" }).click();
  await dialog().getByRole("tab", { name: "Obecné" }).click();
  await dialog().getByRole("button", { name: "English" }).click();
  await closeSettings("Close");
  await reload();
  assert.deepEqual(await page.evaluate(() => [document.documentElement.className, document.documentElement.lang]), ["light", "en"]);
  await settled(page, footer, "3 files, 1 folder");
});

test("context-menu check boxes take effect in the very next menu, and Reset all brings every entry back", async () => {
  const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem("quarn.contextMenuSettings.v1") ?? "null"));
  /** The next menu of a.txt: its top-level labels and the whole text of its "Copy to other panel" entry (with any shortcut). */
  const nextMenu = async () => {
    await row(page, "left", "a.txt").click({ button: "right" });
    const menu = page.getByTestId("page-context-menu");
    await menu.waitFor();
    const shown = await menu.evaluate((m) => ({
      labels: [...m.querySelectorAll(':scope > [role="menuitem"], :scope > * > [role="menuitem"]')].map((i) => i.firstChild.textContent),
      copy: [...m.querySelectorAll('[role="menuitem"]')].find((i) => i.firstChild.textContent === "Copy to other panel")?.textContent ?? null,
    }));
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    return shown;
  };
  const before = await nextMenu();
  assert.ok(before.labels.includes("Open in system"), JSON.stringify(before));
  assert.match(before.copy, /^Copy to other panel\s*F5$/);

  await openSettings("Settings", "Context Menu");
  await dialog().getByRole("checkbox", { name: "Open in system" }).uncheck();
  await dialog().getByRole("checkbox", { name: "Show keyboard shortcuts" }).uncheck();
  const changed = await stored();
  assert.deepEqual([changed.actions.openNatively, changed.showShortcuts, changed.actions.copyAcross], [false, false, true]);
  await closeSettings("Close");
  const after = await nextMenu();
  assert.ok(!after.labels.includes("Open in system"), JSON.stringify(after));
  assert.equal(after.copy, "Copy to other panel");

  await openSettings("Settings", "Context Menu");
  await dialog().getByRole("button", { name: "Reset all" }).click();
  await page.locator("[data-sonner-toast]").filter({ hasText: "Reset all" }).first().waitFor();
  assert.equal(await dialog().getByRole("checkbox", { name: "Open in system" }).isChecked(), true);
  assert.equal(await dialog().getByRole("checkbox", { name: "Show keyboard shortcuts" }).isChecked(), true);
  await closeSettings("Close");
  assert.deepEqual(await nextMenu(), before);
});

test("AI settings are saved with the key in the keyring only, never shown again, and the key is removed", async () => {
  await openSettings("Settings", "AI");
  await dialog().getByLabel("Providers").selectOption("claude");
  await dialog().getByLabel("Model").fill("claude-e2e");
  await dialog().getByLabel("API key").fill("sk-e2e-secret");
  await dialog().getByRole("button", { name: "Save", exact: true }).click();
  await page.locator("[data-sonner-toast]").filter({ hasText: "Save changes" }).first().waitFor();
  assert.equal(keyringSecret("ai:claude:api_key"), "sk-e2e-secret");
  const file = JSON.parse(readFileSync(join(app.home, ".local/share/com.quarn.desktop/ai_settings.json"), "utf8"));
  assert.deepEqual(file, { provider: "claude", model: "claude-e2e", baseUrl: null, apiKeyConfigured: true });
  assert.equal(await dialog().getByLabel("API key").inputValue(), "");
  await closeSettings("Close");

  await reload();
  await openSettings("Settings", "AI");
  assert.equal(await dialog().getByLabel("Providers").inputValue(), "claude");
  await settled(page, () => dialog().getByLabel("Model").inputValue(), "claude-e2e");
  assert.equal(await dialog().getByLabel("API key").inputValue(), "");
  assert.match(await dialog().getByTestId("ai-key-status").innerText(), /Configured/);
  assert.ok(!(await page.content()).includes("sk-e2e-secret"));
  await keepScreenshot(page, artifacts, "settings-ai.png");

  await dialog().getByRole("button", { name: "Remove" }).click();
  await settled(page, () => dialog().getByTestId("ai-key-status").innerText().then((t) => /Missing/.test(t)), true);
  assert.equal(keyringSecret("ai:claude:api_key"), null);
  assert.equal(await dialog().getByRole("button", { name: "Remove" }).isDisabled(), true);
  await closeSettings("Close");
});

test("the bridge starts on the chosen port and answers, shows its token on request, and stops", async () => {
  const port = await freePort();
  await openSettings("Settings", "Codex");
  await dialog().getByRole("checkbox", { name: "Enable local Codex bridge" }).check();
  await dialog().getByLabel("Localhost port").fill(String(port));
  await dialog().getByRole("button", { name: "Save", exact: true }).click();
  await settled(page, () => dialog().getByTestId("bridge-status").innerText(), "Running on 127.0.0.1");
  const answer = await fetch(`http://127.0.0.1:${port}/status`);
  assert.equal(answer.status, 200);

  const token = dialog().getByTestId("session-token");
  assert.equal(await token.innerText(), "********-****-****-****-************");
  await dialog().getByRole("button", { name: "Reveal" }).click();
  const shown = await token.innerText();
  // The token shown is the one the bridge asks for.
  const ask = (headers) => fetch(`http://127.0.0.1:${port}/quarn_get_active_context`, { method: "POST", headers, body: "{}" });
  assert.equal((await ask({ "content-type": "application/json" })).status, 401);
  assert.equal((await ask({ "content-type": "application/json", "x-quarn-token": shown })).status, 200);
  await dialog().getByRole("button", { name: "Hide" }).click();
  assert.equal(await token.innerText(), "********-****-****-****-************");
  await keepScreenshot(page, artifacts, "settings-codex.png");

  await dialog().getByRole("checkbox", { name: "Enable local Codex bridge" }).uncheck();
  await dialog().getByRole("button", { name: "Save", exact: true }).click();
  await settled(page, () => dialog().getByTestId("bridge-status").innerText(), "Stopped");
  await assert.rejects(fetch(`http://127.0.0.1:${port}/status`));
  await closeSettings("Close");
  assert.deepEqual(app.errors, []);
});

test("a connector never installed reads Not installed; a script left by an earlier build reads Needs repair until it is repaired", async () => {
  const port = await freePort();
  const status = () => dialog().getByTestId("connector-status").innerText();
  const connector = () => dialog().getByRole("group", { name: "Bundled Codex connector" });
  // Notes stay while the pointer rests on them: it is moved away first.
  const notesGone = async () => {
    await page.mouse.move(1, 1);
    return (await page.locator("[data-sonner-toast]").count()) === 0;
  };
  await openSettings("Settings", "Codex");
  await dialog().getByRole("checkbox", { name: "Enable local Codex bridge" }).check();
  await dialog().getByLabel("Localhost port").fill(String(port));
  await dialog().getByRole("button", { name: "Save", exact: true }).click();
  await settled(page, () => dialog().getByTestId("bridge-status").innerText(), "Running on 127.0.0.1");
  // Never installed: nothing to repair yet.
  await settled(page, status, "Not installed");
  assert.match(await connector().innerText(), /Connector is not installed\. Run Install \/ repair connector\./);
  await dialog().getByRole("button", { name: "Install / repair connector" }).scrollIntoViewIfNeeded();
  await keepScreenshots(page, artifacts, "settings-codex-connector-not-installed");
  await dialog().getByRole("button", { name: "Install / repair connector" }).click();
  await settled(page, status, "Ready", 120000);

  // The screen as it opens on a connector an earlier build left, once the
  // installation's note has gone.
  writeFileSync(join(app.home, "plugins/quarn-codex-connector/scripts/quarn-mcp-server.mjs"), "// an earlier connector\n");
  await closeSettings("Close");
  await settled(page, notesGone, true, 30000);
  await openSettings("Settings", "Codex");
  await settled(page, status, "Needs repair");
  const shown = await connector().innerText();
  assert.match(shown, /The installed MCP server script is not the one this version of Quarn ships\. Run Install \/ repair connector\./);
  assert.match(shown, /MCP server\s+Outdated/);
  assert.match(shown, /MCP test\s+Not tested/);
  await dialog().getByRole("button", { name: "Install / repair connector" }).scrollIntoViewIfNeeded();
  await keepScreenshots(page, artifacts, "settings-codex-connector-outdated");

  await dialog().getByRole("button", { name: "Install / repair connector" }).click();
  await settled(page, status, "Ready", 120000);
  assert.match(await connector().innerText(), /MCP server\s+Installed/);
  await settled(page, notesGone, true, 30000);
  await dialog().getByRole("button", { name: "Install / repair connector" }).scrollIntoViewIfNeeded();
  await keepScreenshots(page, artifacts, "settings-codex-connector-repaired");

  await dialog().getByRole("checkbox", { name: "Enable local Codex bridge" }).uncheck();
  await dialog().getByRole("button", { name: "Save", exact: true }).click();
  await settled(page, () => dialog().getByTestId("bridge-status").innerText(), "Stopped");
  await closeSettings("Close");
  assert.deepEqual(app.errors, []);
});
