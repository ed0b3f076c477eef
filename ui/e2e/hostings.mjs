// Saved servers in the page, for the browser tests that work with a server:
// a new profile filled in, saved, chosen and connected, a remote folder opened.
import { panelOf, shownPath, waitForPath } from "./support.mjs";

export function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** A profile's tab in the tab row. */
export const hostingTab = (page, name) => page.getByRole("button", { name: new RegExp(`^${escapeRegExp(name)} · `) });

/** The prompt that asks to trust an SFTP server's unknown host key. */
export const trustPrompt = (page) => page.getByRole("alertdialog", { name: "SFTP" });

/** Opens the dialog for a new profile and fills it (the protocol first: it resets the port). */
export async function fillNewProfile(page, { name, protocol, host = "127.0.0.1", port, user, password, key }) {
  await page.getByRole("button", { name: "New connection" }).click();
  const dialog = page.getByRole("dialog", { name: "New hosting" });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: protocol, exact: true }).click();
  await dialog.getByLabel("Name", { exact: true }).fill(name);
  await dialog.getByLabel("Host").fill(host);
  await dialog.getByLabel("Port").fill(String(port));
  await dialog.getByLabel("User").fill(user);
  await dialog.getByLabel("Password").fill(password);
  if (key) await dialog.getByLabel("SSH key (optional)").fill(key);
  return dialog;
}

/**
 * The SFTP test server's login for a profile: its password, or its key where
 * the server cannot check passwords (`passwordError`: the tests run as a user
 * other than root).
 */
export function sftpLogin(sshd) {
  if (sshd.passwordError) return { user: sshd.user, password: "", key: sshd.key };
  return { user: sshd.user, password: sshd.password };
}

export async function saveDialog(dialog, button = "Save") {
  await dialog.getByRole("button", { name: button, exact: true }).click();
  await dialog.waitFor({ state: "detached" });
}

export async function waitForStatus(page, name, status) {
  await page.getByRole("button", { name: `${name} · ${status}`, exact: true }).waitFor();
}

/** Chooses a profile's tab and waits until the right panel lists its root. */
export async function connect(page, name) {
  await hostingTab(page, name).click();
  await waitForStatus(page, name, "Connected");
  await panelOf(page, "right").getByRole("listbox", { name: "Server" }).waitFor();
  await waitForPath(page, "right", "/");
}

/** Types a path into a side's path bar. */
export async function goTo(page, side, path) {
  const panel = panelOf(page, side);
  await panel.getByRole("button", { name: await shownPath(page, side), exact: true }).click();
  const field = panel.getByRole("textbox");
  await field.fill(path);
  await field.press("Enter");
  await waitForPath(page, side, path);
}
