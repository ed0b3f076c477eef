/**
 * Keys and focus around the window's dialogs: while a dialog is open no key
 * reaches a file panel, and when the last dialog closes the focus goes back
 * to the active panel's list rather than to whatever button opened it.
 */

const OPEN_DIALOG = '[role="dialog"][data-state="open"], [role="alertdialog"][data-state="open"]';

/** The element the focus returns to once no dialog is open; set by the window. */
let focusHome: (() => HTMLElement | null) | null = null;

export function setFocusHome(find: (() => HTMLElement | null) | null): void {
  focusHome = find;
}

/** True while a dialog is open in the document. */
export function dialogIsOpen(doc: Document = document): boolean {
  return doc.querySelector(OPEN_DIALOG) !== null;
}

/**
 * A key press that must not reach its target: one aimed at a file panel's
 * list (or at nothing) while a dialog is open outside it. Escape always
 * passes, for the dialog's own dismissal.
 */
export function keyHeldFromPanel(key: string, target: EventTarget | null, doc: Document = document): boolean {
  if (key === "Escape" || !dialogIsOpen(doc)) return false;
  const element = target instanceof Element ? target : null;
  if (element === null || element === doc.body || element === doc.documentElement) return true;
  return element.closest('[role="listbox"]') !== null && element.closest(OPEN_DIALOG) === null;
}

/** The topmost open dialog, for the focus a held key should have gone to. */
function topDialog(doc: Document): HTMLElement | null {
  const open = doc.querySelectorAll<HTMLElement>(OPEN_DIALOG);
  return open.length > 0 ? (open[open.length - 1] ?? null) : null;
}

/**
 * Installs the window's guard: key presses held from the panels while a
 * dialog is open move the focus into that dialog instead. Answers the
 * function that removes it.
 */
export function installDialogKeyGuard(win: Window = window): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (!keyHeldFromPanel(event.key, event.target, win.document)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    topDialog(win.document)?.focus();
  };
  // Capture on the window runs before any handler of the page.
  win.addEventListener("keydown", onKeyDown, true);
  return () => win.removeEventListener("keydown", onKeyDown, true);
}

/**
 * For a dialog's close: sends the focus to the active panel's list when no
 * other dialog stays open. True when it did (the dialog's own return of the
 * focus is then not wanted).
 */
export function returnFocusHome(doc: Document = document): boolean {
  if (dialogIsOpen(doc)) return false;
  const home = focusHome?.();
  if (!home || !home.isConnected) return false;
  home.focus({ preventScroll: true });
  return true;
}
