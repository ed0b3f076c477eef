/**
 * Keys and focus around the window's dialogs: while a dialog is open no key
 * reaches a file panel; when the last dialog closes the focus goes back to
 * the active panel's list rather than to whatever button opened it, and when
 * a question, prompt or menu closes over a dialog that stays open, to the
 * control that opened it there, or else to that dialog's first control.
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

/** What a person can move the focus to with Tab. */
const CONTROLS = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

/** Whether the focus can go to `element` now: in the page, drawn, not disabled, not hidden from the tree. */
function canTakeFocus(element: HTMLElement): boolean {
  if (!element.isConnected || element.closest("[inert], [aria-hidden=\"true\"]") !== null) return false;
  if ((element as HTMLButtonElement).disabled === true) return false;
  return element.getClientRects().length > 0;
}

/**
 * The control that has the focus as a question, prompt or menu opens (none
 * where the focus is nowhere): what the focus returns to when it closes.
 */
export function focusOpener(doc: Document = document): HTMLElement | null {
  const active = doc.activeElement;
  return active instanceof HTMLElement && active !== doc.body ? active : null;
}

/**
 * For the close of a question, prompt or menu that opened from `opener`:
 * where a dialog stays open, the focus goes to the opener when it is inside
 * that dialog and can take it, else to the dialog's first control (or the
 * dialog itself); where none stays open, to the active panel's list. True
 * when it placed the focus.
 */
export function returnFocus(opener: HTMLElement | null, doc: Document = document): boolean {
  const top = topDialog(doc);
  if (!top) return returnFocusHome(doc);
  const target =
    opener && top.contains(opener) && canTakeFocus(opener)
      ? opener
      : (Array.from(top.querySelectorAll<HTMLElement>(CONTROLS)).find(canTakeFocus) ?? top);
  target.focus({ preventScroll: true });
  return true;
}
