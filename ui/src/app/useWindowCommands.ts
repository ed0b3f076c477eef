/**
 * The window's three ways in to its commands (the toolbar with its grouped
 * menu, the function-key bar and the keyboard shortcuts), wired to the one
 * action registry with the enabled state the window's rules derive.
 */
import type { FileItem } from "@/api";
import { clipboardHasFiles } from "@/features/context-menu";
import type { Side } from "@/features/panels";
import { panelMenuLabels, useI18n } from "@/i18n";

import { type ActionId, ITEMLESS_ACTIONS, PLACEHOLDER_ITEM } from "./actions";
import { type CommandInputs, functionKeysDisabled, type MenuEntry, menuGroups, toolbarDisabled, type WindowHandler } from "./commands";
import type { FunctionKeyBarProps } from "./FunctionKeyBar";
import type { PanelDescriptor, WindowValues } from "./model";
import { useGlobalShortcuts } from "./shortcuts";
import type { ToolbarButton, ToolbarProps } from "./Toolbar";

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
  handlers: Partial<Record<Exclude<WindowHandler, "view" | "edit">, () => void>>;
  /** A dialog, prompt, confirmation or pending operation has the keyboard. */
  keysDisabled: boolean;
}

export interface WindowCommands {
  toolbar: ToolbarProps;
  functionKeys: FunctionKeyBarProps;
}

export function useWindowCommands(input: WindowCommandsInput): WindowCommands {
  const { t, locale } = useI18n();
  const { values: v, activePanel, active, dispatch } = input;
  const labels = panelMenuLabels[locale];
  const transferLabel =
    v.transferLabelKey === "download" || v.transferLabelKey === "upload" ? t(`toolbar.${v.transferLabelKey}`) : labels[v.transferLabelKey];
  const deleteLabel = labels[v.deleteLabelKey];

  const has = (handler: WindowHandler) => handler === "view" || handler === "edit" || input.handlers[handler] !== undefined;
  const inputs: CommandInputs = {
    values: v,
    viewerOpen: input.viewerOpen,
    clipboardHasFiles: clipboardHasFiles(),
    activeListingCount: active.files.length,
    selectionHasFolder: active.files.some((f) => f.isDirectory && v.activeSelectedNames.includes(f.name)),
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
  const onView = () => {
    if (input.viewerOpen) input.closeViewer();
    else if (v.canView) onItem("preview");
  };
  const fkHandlers = {
    onView,
    onEdit: () => v.canEdit && onItem("editText"),
    onCopy: () => !keys.onCopy && onItem("copyAcross"),
    onMove: () => !keys.onMove && onItem("moveAcross"),
    onNewFolder: () => v.canNewFolder && onItem("newFolder"),
    onDelete: () => v.canDelete && onItem("delete"),
    onSearch: () => onItem("search"),
  };

  useGlobalShortcuts({
    disabled: input.keysDisabled,
    hasSelection: v.hasSelection,
    ...fkHandlers,
    onRefresh: () => onItem("refresh"),
    onSelectAll: () => onItem("selectAll"),
    onInvertSelection: () => onItem("invertSelection"),
    onTogglePanel: () => input.activatePanel(activePanel === "left" ? "right" : "left"),
    onNavigateUp: () => active.up(),
  });

  const runHandler = (handler: WindowHandler) => {
    if (handler === "view") onView();
    else if (handler === "edit") fkHandlers.onEdit();
    else input.handlers[handler]?.();
  };
  const onMenuSelect = (entry: MenuEntry) => {
    if (entry.disabled) return;
    if ("action" in entry.run) onItem(entry.run.action);
    else runHandler(entry.run.handler);
  };
  const buttonActions: Record<ToolbarButton, () => void> = {
    newConnection: () => runHandler("newConnection"),
    refresh: () => onItem("refresh"),
    disconnect: () => runHandler("disconnect"),
    transfer: fkHandlers.onCopy,
    newFolder: fkHandlers.onNewFolder,
    rename: () => v.canRename && onItem("rename"),
    delete: fkHandlers.onDelete,
    search: fkHandlers.onSearch,
    compare: () => onItem("compareFolders"),
    openArchive: () => v.canOpenArchive && onItem("openArchive"),
    createArchive: () => v.canCreateArchive && onItem("createArchive"),
    settings: () => runHandler("settings"),
    about: () => runHandler("about"),
  };

  return {
    toolbar: {
      menuGroups: menuGroups(inputs),
      onMenuSelect,
      onButton: (button) => buttonActions[button](),
      disabled: toolbarDisabled(inputs),
      transferLabel,
      transferKind: v.transferKind,
      deleteLabel,
      isComparing: input.isComparing,
    },
    functionKeys: { disabled: keys, copyLabel: transferLabel, deleteLabel, handlers: fkHandlers },
  };
}
