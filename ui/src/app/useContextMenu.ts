/**
 * The native context menu of the file panels: a right click builds the menu
 * for the clicked side and items, the back end shows it, and the chosen
 * entry comes back as an event that is dispatched through the action
 * registry, but only while the panel still shows what the menu was built for.
 */
import { useRef } from "react";

import { type FileItem, uiShowContextMenu, useBackendEvent } from "@/api";
import { toast } from "@/components/ui/toast";
import { buildContextMenu, clipboardHasFiles, loadContextMenuSettings } from "@/features/context-menu";
import {
  archiveFileOf,
  type LocationKind,
  PARENT_NAME,
  type PanelDescriptor,
  rowsNamed,
  type Side,
  targetNames,
  viewOf,
} from "@/features/panels";
import { transferRefusal } from "@/features/transfers";
import { useI18n } from "@/i18n";
import { newUuid } from "@/lib/helpers";
import { useLatest } from "@/lib/useStableActions";

import { PLACEHOLDER_ITEM } from "./actions";

/** What a shown menu was built for. */
export interface PendingContextMenu {
  id: string;
  file: FileItem | null;
  panel: Side;
  location: LocationKind;
  path: string;
  /** The active hosting when the menu was asked for. */
  hostId: string | null;
  selectedNames: string[];
}

/** The side as it is when the answer comes. */
export interface MenuAnswerSide {
  location: LocationKind;
  path: string;
  mode: "local" | "remote";
  hostId: string | null;
  names: readonly string[];
}

/**
 * Whether an answer still fits the panel: same folder and location, for a
 * server side the same active hosting, and the same target names.
 */
export function menuAnswerFits(pending: PendingContextMenu, now: MenuAnswerSide): boolean {
  if (now.path !== pending.path || now.location !== pending.location) return false;
  if (now.mode === "remote" && now.hostId !== pending.hostId) return false;
  const then = new Set(pending.selectedNames);
  return now.names.length === pending.selectedNames.length && now.names.every((name) => then.has(name));
}

export interface ContextMenuInput {
  /** The latest descriptor of a side. */
  descriptor: (side: Side) => PanelDescriptor;
  activeHostId: string | null;
  protocol: string | null;
  isConnected: boolean;
  activatePanel: (side: Side) => void;
  /** Runs an action id of the registry (an unknown id does nothing). */
  dispatch: (id: string, side: Side, item: FileItem) => void;
}

export function useContextMenu(input: ContextMenuInput) {
  const { t, locale } = useI18n();
  const latest = useLatest(input);
  const pending = useRef<PendingContextMenu | null>(null);

  const requestContextMenu = (panel: Side, clicked: FileItem | null, position: { x: number; y: number }) => {
    const { descriptor, activeHostId, protocol, isConnected, activatePanel } = latest.current;
    const file = clicked && clicked.name !== PARENT_NAME ? clicked : null;
    const d = descriptor(panel);
    const names = file ? targetNames(d, file) : [];
    const id = newUuid();

    activatePanel(panel);
    if (file && !d.selection.selected.has(file.name)) d.selection.setSelected(new Set(names));
    else if (!file) d.selection.clear();

    const other = descriptor(panel === "left" ? "right" : "left");
    const view = { ...viewOf(d), selected: new Set(names) };
    const files = rowsNamed(d.files, names);
    const items = buildContextMenu({
      protocol,
      files,
      location: d.location,
      destination: other.location,
      isArchiveFile: file !== null && names.length === 1 && archiveFileOf(view, names[0]) !== null,
      connected: isConnected && d.listingHostId === activeHostId,
      renameSupported: d.location !== "remote" || protocol !== "bunnyStorage",
      clipboardAvailable: clipboardHasFiles(),
      panelHasFiles: d.files.some((f) => f.name !== PARENT_NAME),
      canTransfer: transferRefusal(d, other, files) === null,
      settings: loadContextMenuSettings(),
      locale,
      t,
    });
    if (items.length === 0) {
      toast.info(t("toasts.contextMenuNoItems"));
      return;
    }
    pending.current = { id, file, panel, location: d.location, path: d.path, hostId: activeHostId, selectedNames: names };
    uiShowContextMenu({ id, items, x: position.x, y: position.y }).catch((error: unknown) => {
      if (pending.current?.id === id) pending.current = null;
      toast.error(t("toasts.contextMenuOpenFailed"), { description: String(error) });
    });
  };

  useBackendEvent("quarn-context-menu-action", ({ id, action }) => {
    const asked = pending.current;
    if (!asked || asked.id !== id) return;
    pending.current = null;
    const { descriptor, activeHostId, dispatch } = latest.current;
    const d = descriptor(asked.panel);
    const now = {
      location: d.location,
      path: d.path,
      mode: d.mode,
      hostId: activeHostId,
      names: asked.file ? targetNames(d, asked.file) : [],
    };
    if (!menuAnswerFits(asked, now)) return;
    dispatch(action, asked.panel, asked.file ?? PLACEHOLDER_ITEM);
  });

  return { requestContextMenu };
}
