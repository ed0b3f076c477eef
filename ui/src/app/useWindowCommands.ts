/**
 * The window's three ways in to its commands (the toolbar with its grouped
 * menu, the function-key bar and the keyboard shortcuts), wired to the one
 * action registry with the enabled state the window's rules derive.
 */
import type { FileItem } from "@/api";
import { toast } from "@/components/ui/toast";
import { clipboardHasFiles } from "@/features/context-menu";
import type { PanelDescriptor, Side } from "@/features/panels";
import { functionKeyLabels, panelMenuLabels, useI18n } from "@/i18n";

import { type ActionId, ITEMLESS_ACTIONS, PLACEHOLDER_ITEM } from "./actions";
import {
  type CommandInputs,
  type FunctionKeyAction,
  functionKeysDisabled,
  type MenuEntry,
  menuGroups,
  toolbarDisabled,
  type WindowCommand,
  type WindowHandler,
} from "./commands";
import type { FunctionKeyBarProps } from "./FunctionKeyBar";
import type { WindowValues } from "./model";
import { useGlobalShortcuts } from "./shortcuts";
import type { ToolbarProps } from "./Toolbar";

export interface WindowCommandsInput {
  values: WindowValues;
  activePanel: Side;
  active: PanelDescriptor;
  /** Runs an action of the registry; answers whether it has a handler. */
  dispatch: (id: ActionId, side: Side, item: FileItem) => void;
  registered: (id: ActionId) => boolean;
  viewerOpen: boolean;
  closeViewer: () => void;
  isComparing: boolean;
  activatePanel: (side: Side) => void;
  /** Window handlers that exist so far (a missing one leaves its entry disabled). */
  handlers: Partial<Record<Exclude<WindowHandler, "togglePanel" | "navigateUp">, () => void>>;
  /** A dialog, prompt, confirmation or pending operation has the keyboard. */
  keysDisabled: boolean;
}

export interface WindowCommands {
  toolbar: ToolbarProps;
  functionKeys: FunctionKeyBarProps;
}

/** Whether a selected name is a listed folder (read on every render: one walk of the rows at most). */
function selectionHasFolder(files: readonly FileItem[], selectedNames: readonly string[]): boolean {
  if (selectedNames.length === 0) return false;
  const chosen = new Set(selectedNames);
  return files.some((f) => f.isDirectory && chosen.has(f.name));
}

export function useWindowCommands(input: WindowCommandsInput): WindowCommands {
  const { t, locale } = useI18n();
  const { values: v, activePanel, active, dispatch } = input;
  const labels = panelMenuLabels[locale];
  const transferLabel =
    v.transferLabelKey === "download" || v.transferLabelKey === "upload" ? t(`toolbar.${v.transferLabelKey}`) : labels[v.transferLabelKey];
  const deleteLabel = labels[v.deleteLabelKey];
  // The function-key bar's own shorter words, where the menu's label would not fit it.
  const keyLabels = functionKeyLabels[locale];
  const copyKeyLabel =
    v.transferLabelKey === "copyAcross" ? t("functionKeys.copy") : v.transferLabelKey === "extractAcross" ? keyLabels.extractAcross : transferLabel;
  const deleteKeyLabel = keyLabels[v.deleteLabelKey];

  const has = (handler: WindowHandler) =>
    handler === "togglePanel" || handler === "navigateUp" || input.handlers[handler] !== undefined;
  const inputs: CommandInputs = {
    values: v,
    viewerOpen: input.viewerOpen,
    clipboardHasFiles: clipboardHasFiles(),
    activeListingCount: active.files.length,
    selectionHasFolder: selectionHasFolder(active.files, v.activeSelectedNames),
    registered: input.registered,
    has,
  };

  /** An action on the active item; one that needs an item does nothing without one. */
  const onItem = (id: ActionId) => {
    if (ITEMLESS_ACTIONS.has(id) || id === "newFolder" || id === "refresh" || id === "search" || id === "compareFolders") {
      dispatch(id, activePanel, PLACEHOLDER_ITEM);
    } else if (v.activeItem) {
      dispatch(id, activePanel, v.activeItem);
    }
  };

  const keys = functionKeysDisabled(inputs);
  /** Why each key that is off cannot act here, where the window can tell. */
  const reasons: Partial<Record<FunctionKeyAction, string>> = {};
  for (const [action, key] of Object.entries(v.offReasons) as [keyof WindowValues["offReasons"], string | undefined][]) {
    if (key !== undefined && keys[action]) reasons[action] = t(key);
  }
  /** The commands that are off now, whichever way they are asked for. */
  const off: Partial<Record<ActionId, boolean>> = {
    editText: keys.editText,
    copyAcross: keys.copyAcross,
    moveAcross: keys.moveAcross,
    newFolder: keys.newFolder,
    delete: keys.delete,
    rename: !v.canRename,
    openArchive: !v.canOpenArchive,
    createArchive: !v.canCreateArchive,
  };
  /** Runs a command of a key, a button, a shortcut or a menu entry, each guard written once here. */
  const run = (command: WindowCommand) => {
    switch (command) {
      case "preview":
        // F3 also closes the open viewer.
        if (input.viewerOpen) input.closeViewer();
        else if (v.canView) onItem("preview");
        return;
      case "togglePanel":
        input.activatePanel(activePanel === "left" ? "right" : "left");
        return;
      case "navigateUp":
        active.up();
        return;
      case "newConnection":
      case "disconnect":
      case "settings":
      case "about":
        input.handlers[command]?.();
        return;
      default:
        if (!off[command]) onItem(command);
        else if (command in reasons) toast.info(reasons[command as FunctionKeyAction]!, { id: "key-off" });
    }
  };

  useGlobalShortcuts({ disabled: input.keysDisabled, hasSelection: v.hasSelection, run });

  const onMenuSelect = (entry: MenuEntry) => {
    if (entry.disabled) return;
    run("action" in entry.run ? entry.run.action : entry.run.handler);
  };

  return {
    toolbar: {
      menuGroups: menuGroups(inputs),
      onMenuSelect,
      onButton: run,
      disabled: toolbarDisabled(inputs),
      transferLabel,
      transferKind: v.transferKind,
      deleteLabel,
      isComparing: input.isComparing,
    },
    functionKeys: {
      disabled: keys,
      copyLabel: transferLabel,
      copyKeyLabel,
      deleteLabel,
      deleteKeyLabel,
      reasons,
      onKey: run,
    },
  };
}
