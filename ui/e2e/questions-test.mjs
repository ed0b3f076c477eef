// Where the focus goes once a question the page draws itself is answered, in
// the main window through `quarn --serve` in chromium against a real sshd:
// back to the control that opened it where a dialog or the editor stays open
// (or else to that dialog's first control), and to the panel's list where
// none does; never to the page's body, where the next keys would be lost.
//
//   node e2e/questions-test.mjs PATH/TO/quarn ARTIFACT_DIR PATH/TO/quarn_test_peers
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { fillNewProfile, sftpLogin, trustPrompt } from "./hostings.mjs";
import { startPeers } from "./peers.mjs";
import { makeTree, openApp, row, settled, testArguments, waitForPath } from "./support.mjs";

const { quarn } = testArguments("e2e/questions-test.mjs");
const launcher = process.argv[4];
if (!launcher) throw new Error("usage: node e2e/questions-test.mjs PATH/TO/quarn ARTIFACT_DIR PATH/TO/quarn_test_peers");

let peers;
let app;
let page;

before(async () => {
  peers = await startPeers(launcher, ["sshd"]);
  app = await openApp({
    quarn,
    storage: { "quarn-language": "en" },
    prepare(dir) {
      makeTree(dir, { "a.txt": "alpha\n", "b.txt": "beta\n", "c.txt": "gamma\n" });
    },
    env: peers.env,
  });
  page = app.page;
  await waitForPath(page, "left", app.home);
});

after(async () => {
  await app?.close();
  await peers?.stop();
});

/**
 * What has the focus, as "DIALOG > ROLE NAME": the dialog it is in (by its
 * title), its role (or tag) and its name; "body" where it is nowhere.
 */
const focused = () =>
  page.evaluate(() => {
    const active = document.activeElement;
    if (!active || active === document.body) return "body";
    const role = active.getAttribute("role") ?? active.tagName.toLowerCase();
    const name = active.getAttribute("aria-label") ?? active.labels?.[0]?.textContent ?? active.textContent;
    const dialog = active.closest('[role="dialog"], [role="alertdialog"]');
    const title = dialog ? document.getElementById(dialog.getAttribute("aria-labelledby") ?? "")?.textContent : null;
    return `${title ? `${title.trim()} > ` : ""}${role} ${(name ?? "").trim()}`;
  });

/**
 * Answers the open question: a button's (or a menu entry's) name, or
 * "Escape"; a prompt's text typed first where `text` is given.
 */
async function answer(question, how, text) {
  if (text !== undefined) await question.getByRole("textbox").fill(text);
  if (how === "Escape") await page.keyboard.press("Escape");
  else if ((await question.getAttribute("role")) === "menu") await question.getByRole("menuitem", { name: new RegExp(`^${how}`) }).click();
  else await question.getByRole("button", { name: how, exact: true }).click();
  await question.waitFor({ state: "detached" });
}

const menu = () => page.getByTestId("page-context-menu");
const editor = () => page.getByRole("dialog", { name: /^a\.txt/ });
const newHosting = () => page.getByRole("dialog", { name: "New hosting" });
const list = "listbox Local";

/** The editor on a.txt with an edit in it; its question asked by Escape in the text, or by its Close button. */
async function askFromEditor(by) {
  if ((await editor().count()) === 0) {
    await row(page, "left", "a.txt").click();
    await page.keyboard.press("F4");
    await editor().getByRole("textbox", { name: "a.txt" }).waitFor();
    await page.keyboard.type("x");
  }
  if (by === "Escape") await editor().getByRole("textbox", { name: "a.txt" }).press("Escape");
  else await editor().getByRole("button", { name: "Close", exact: true }).click();
  return page.getByRole("alertdialog", { name: "a.txt" });
}

/** New hosting (an SFTP profile against sshd), opened where it is not. */
async function openNewHosting() {
  if ((await newHosting().count()) === 0) {
    await fillNewProfile(page, { name: "Box", protocol: "SFTP", port: peers.sshd.port ?? 22, ...sftpLogin(peers.sshd) });
  }
  return newHosting();
}

/** F7's prompt or F8's confirmation on `file` in the left panel. */
async function askByKey(key, role, name, file = "b.txt") {
  await row(page, "left", file).click();
  await page.keyboard.press(key);
  return page.getByRole(role, { name });
}

const menuQuestion = async () => {
  await row(page, "left", "b.txt").click({ button: "right" });
  return menu();
};

test("after each answer to each question the focus is where the person works", async (t) => {
  // Each question, how it is asked, and each answer with where the focus lands.
  const questions = [
    {
      what: "the editor's unsaved changes, asked by Escape in its text",
      ask: () => askFromEditor("Escape"),
      answers: [["Cancel", "a.txt * > textarea a.txt"], ["Escape", "a.txt * > textarea a.txt"]],
    },
    {
      what: "the editor's unsaved changes, asked by its Close button",
      ask: () => askFromEditor("Close"),
      answers: [["Cancel", "a.txt * > button Close"], ["Escape", "a.txt * > button Close"]],
    },
    // The editor closes: the panel's list has the focus again.
    { what: "the editor's unsaved changes, closing it", ask: () => askFromEditor("Escape"), answers: [["Close", list]] },
    {
      // New hosting stays open whatever the answer. Its Test connection
      // button is off while the test runs: its first control, the name, takes the focus.
      what: "the SSH host key of New hosting → Test connection",
      needsSshd: true,
      ask: async () => {
        await (await openNewHosting()).getByRole("button", { name: "Test connection" }).click();
        return trustPrompt(page);
      },
      answers: [["Cancel", "New hosting > input Name"], ["Escape", "New hosting > input Name"], ["Continue", "New hosting > input Name"]],
    },
    {
      what: "the key file's path of New hosting → Choose",
      ask: async () => {
        await (await openNewHosting()).getByRole("button", { name: "Choose", exact: true }).click();
        return page.getByRole("dialog", { name: "Choose SSH key" });
      },
      answers: [["Cancel", "New hosting > button Choose"], ["Escape", "New hosting > button Choose"]],
      after: async () => {
        await newHosting().getByRole("button", { name: "Cancel", exact: true }).click();
        await newHosting().waitFor({ state: "detached" });
      },
    },
    // An entry that opens a dialog leaves the focus to it; the dialog gives it back to the list.
    {
      what: "the context menu",
      ask: menuQuestion,
      answers: [["Escape", list], ["Properties", "Properties > button Close"]],
      after: async () => {
        await page.keyboard.press("Escape");
        await settled(page, focused, list);
      },
    },
    {
      what: "the new-folder prompt",
      ask: () => askByKey("F7", "dialog", "New folder"),
      answers: [["Cancel", list], ["Escape", list], ["Create", list, "made"]],
    },
    { what: "the delete confirmation", ask: () => askByKey("F8", "alertdialog", "Move to Trash"), answers: [["Cancel", list], ["Escape", list]] },
    {
      what: "the delete confirmation, confirmed",
      ask: () => askByKey("F8", "alertdialog", "Move to Trash", "c.txt"),
      answers: [["Move to Trash", list]],
    },
  ];
  for (const { what, needsSshd, ask, answers, after: then } of questions) {
    if (needsSshd && peers.sshd.error) {
      t.diagnostic(`no sshd here, ${what} left out: ${peers.sshd.error}`);
      continue;
    }
    for (const [how, lands, text] of answers) {
      try {
        const question = await ask();
        await question.waitFor();
        await answer(question, how, text);
        await settled(page, focused, lands);
      } catch (error) {
        throw new Error(`${what}, answered ${how}: ${error.message}`, { cause: error });
      }
    }
    await then?.();
  }
  assert.equal(existsSync(join(app.home, "b.txt")), true, "a confirmation left unconfirmed deleted b.txt");
  assert.equal(existsSync(join(app.home, "c.txt")), false, "the confirmed deletion left c.txt");
  assert.equal(existsSync(join(app.home, "made")), true, "the prompt made no folder");
});
