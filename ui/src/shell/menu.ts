import type { ContextMenuActionPayload } from "./types";

/** Prefix of the native id of every context-menu action entry. */
export const CONTEXT_MENU_ID_PREFIX = "quarn-context-menu:";

/**
 * Turns the native id of a clicked entry ("quarn-context-menu:{menu}:{action}")
 * into the payload of `quarn-context-menu-action`, exactly as the back end's
 * menu-event listener does: the menu id ends at the first ":" and the action
 * keeps any further ":". Other ids give null.
 */
export function contextMenuActionFromItemId(itemId: string): ContextMenuActionPayload | null {
  if (!itemId.startsWith(CONTEXT_MENU_ID_PREFIX)) return null;
  const rest = itemId.slice(CONTEXT_MENU_ID_PREFIX.length);
  const colon = rest.indexOf(":");
  if (colon < 0) return null;
  return { id: rest.slice(0, colon), action: rest.slice(colon + 1) };
}
