/**
 * The window's keyboard shortcuts: which key press calls which handler, and
 * which presses the page keeps from the browser or the web view (reload,
 * caret browsing, going back) even where it does nothing with them.
 */
import { useEffect } from "react";

import { useLatest } from "@/lib/useStableActions";

import type { ActionId } from "./actions";

/** What a key press runs: an action id of the registry, or moving between the panels. */
export type ShortcutCommand =
  | Extract<
      ActionId,
      "preview" | "editText" | "copyAcross" | "moveAcross" | "search" | "newFolder" | "delete" | "refresh" | "selectAll" | "invertSelection"
    >
  | "togglePanel"
  | "navigateUp";

export interface KeyPress {
  key: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

/** Where the press happened, as far as the shortcuts care. */
export interface PressPlace {
  /** Inside a text field, a select box, editable content, a dialog or a menu. */
  typing: boolean;
  /** Inside a list box (a file panel's list). */
  inList: boolean;
}

/**
 * The command a key press runs, first matching row wins; null for none.
 * Function keys match whatever other modifiers are held (only F7 tells Alt
 * apart); Ctrl and Cmd are the same; letters count as the key reports them.
 */
export function shortcutFor(press: KeyPress, inList: boolean, hasSelection: boolean): ShortcutCommand | null {
  const command = press.ctrlKey || press.metaKey;
  switch (press.key) {
    case "F3":
      return "preview";
    case "F4":
      return "editText";
    case "F5":
      return "copyAcross";
    case "F6":
      return "moveAcross";
    case "F7":
      return press.altKey ? "search" : "newFolder";
    case "F8":
    case "Delete":
      return "delete";
    case "r":
      return command ? "refresh" : null;
    case "a":
      return command ? "selectAll" : null;
    case "*":
      return "invertSelection";
    case "Tab":
      return inList && !press.shiftKey && !command && !press.altKey ? "togglePanel" : null;
    case "Backspace":
      return hasSelection ? "delete" : "navigateUp";
    default:
      return null;
  }
}

/**
 * Presses whose default the page always keeps for itself, also while a
 * dialog is open or a field has the focus: the function keys the window
 * uses (F5 would reload, F7 turn on caret browsing), Ctrl or Cmd with "r"
 * (reload), and Backspace outside text fields (back navigation).
 */
export function claimedKey(press: KeyPress, typing: boolean): boolean {
  if (/^F[3-8]$/.test(press.key)) return true;
  if (press.key === "r" && (press.ctrlKey || press.metaKey)) return true;
  return press.key === "Backspace" && !typing;
}

export interface GlobalShortcuts {
  /** A dialog, prompt, confirmation or pending file operation is open: no shortcut runs. */
  disabled: boolean;
  hasSelection: boolean;
  /** Runs a command; it checks its own guard. */
  run: (command: ShortcutCommand) => void;
}

const OVERLAY_ROLES = ["dialog", "alertdialog", "menu"];
const TYPING_SELECTOR = [
  "input",
  "textarea",
  "select",
  '[contenteditable="true"]',
  ...OVERLAY_ROLES.map((role) => `[role="${role}"]`),
].join(", ");
const CLOSING_SELECTOR = OVERLAY_ROLES.map((role) => `[role="${role}"][data-state="closed"]`).join(", ");

/**
 * Where a key press happened. A dialog or menu that is fading out (its state
 * already "closed") no longer holds the keys, nor does the field inside it
 * that keeps the focus until it is gone: a confirmed prompt's text box.
 */
export function placeOf(target: EventTarget | null): PressPlace {
  const element = target instanceof Element ? target : null;
  return {
    typing: element?.closest(TYPING_SELECTOR) != null && element.closest(CLOSING_SELECTOR) == null,
    inList: element?.closest('[role="listbox"]') != null,
  };
}

/**
 * Listens to key presses on the whole window and runs the current
 * commands; the listener always sees the latest render's `run`.
 */
export function useGlobalShortcuts(shortcuts: GlobalShortcuts): void {
  const latest = useLatest(shortcuts);
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const current = latest.current;
      const place = placeOf(event.target);
      const command = current.disabled || place.typing ? null : shortcutFor(event, place.inList, current.hasSelection);
      if (command === null) {
        if (claimedKey(event, place.typing)) event.preventDefault();
        return;
      }
      if (event.key !== "*") event.preventDefault();
      current.run(command);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [latest]);
}

/** A shortcut text as shown: the "Cmd" key reads Ctrl except on macOS. */
export function shortcutText(text: string, platform: string = globalThis.navigator?.platform ?? ""): string {
  if (/mac/i.test(platform)) return text;
  return text.replace(/\u2318/g, "Ctrl+").replace(/\bCmd\b\+?/g, "Ctrl+");
}
