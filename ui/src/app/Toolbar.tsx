import {
  ArchiveRestore,
  Copy,
  Download,
  FolderPlus,
  GitCompareArrows,
  Info,
  type LucideIcon,
  Menu,
  PackageOpen,
  PackagePlus,
  Pencil,
  Plus,
  RefreshCw,
  Search,
  Settings,
  Trash2,
  Unplug,
  Upload,
} from "lucide-react";
import type { ReactNode } from "react";

import { Button } from "@/components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuShortcut,
  DropdownMenuSub,
  DropdownMenuSubContent,
  DropdownMenuSubTrigger,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { panelMenuLabels, type PanelMenuLabels, useI18n } from "@/i18n";
import { mergeClassNames } from "@/lib/helpers";

import type { MenuEntry, MenuGroup, WindowCommand } from "./commands";
import type { TransferKind } from "./model";
import { shortcutText } from "./shortcuts";

const TRANSFER_ICONS: Record<TransferKind, LucideIcon> = {
  upload: Upload,
  download: Download,
  extract: ArchiveRestore,
  copy: Copy,
};

/** The toolbar's buttons, each named by the command it runs. */
export type ToolbarButton = Extract<
  WindowCommand,
  | "newConnection"
  | "refresh"
  | "disconnect"
  | "copyAcross"
  | "newFolder"
  | "rename"
  | "delete"
  | "search"
  | "compareFolders"
  | "openArchive"
  | "createArchive"
  | "settings"
  | "about"
>;

export interface ToolbarProps {
  menuGroups: MenuGroup[];
  /** Runs a menu entry. */
  onMenuSelect: (entry: MenuEntry) => void;
  /** Runs a button. */
  onButton: (button: ToolbarButton) => void;
  /** Buttons that are off now. */
  disabled: Partial<Record<ToolbarButton, boolean>>;
  transferLabel: string;
  transferKind: TransferKind;
  deleteLabel: string;
  isComparing: boolean;
}

/** The label an entry shows: a window label of the moment, a side-dictionary label or a message. */
function entryLabel(entry: MenuEntry, t: (key: string) => string, side: PanelMenuLabels, transfer: string, remove: string) {
  if (entry.label === "transfer") return transfer;
  if (entry.label === "delete") return remove;
  if (entry.side) return side[entry.label as keyof PanelMenuLabels];
  return t(entry.label);
}

/**
 * The row of buttons above the panels and the grouped menu that holds every
 * command of the window. It keeps no state: labels, enabled flags and what
 * each entry does come from the window.
 */
export function Toolbar({
  menuGroups,
  onMenuSelect,
  onButton,
  disabled,
  transferLabel,
  transferKind,
  deleteLabel,
  isComparing,
}: ToolbarProps) {
  const { t, locale } = useI18n();
  const side = panelMenuLabels[locale];
  const button = (
    id: ToolbarButton,
    Icon: LucideIcon,
    label: string,
    options: { variant?: "ghost" | "outline" | "default"; className?: string; showLabel?: boolean; pressed?: boolean } = {},
  ) => (
    <Tooltip key={id} delayDuration={900}>
      <TooltipTrigger asChild>
        <Button
          type="button"
          variant={options.variant ?? "ghost"}
          size="sm"
          aria-label={label}
          aria-pressed={options.pressed}
          disabled={disabled[id] ?? false}
          className={mergeClassNames("h-7 shrink-0 px-2", options.showLabel ? "text-xs" : "w-7", options.className)}
          onClick={() => onButton(id)}
          onMouseDown={(event) => event.preventDefault()}
        >
          <Icon aria-hidden="true" />
          {options.showLabel ? <span className="max-w-[14rem] truncate">{label}</span> : null}
        </Button>
      </TooltipTrigger>
      <TooltipContent side="bottom" className="px-2 py-1 text-xs">
        {label}
      </TooltipContent>
    </Tooltip>
  );
  const divider = (key: string): ReactNode => <span key={key} className="mx-1 h-5 w-px shrink-0 bg-toolbar-border" aria-hidden="true" />;

  return (
    <div
      role="group"
      aria-label={t("toolbar.menu")}
      className="flex h-9 shrink-0 items-center gap-0.5 overflow-x-auto border-b border-toolbar-border bg-toolbar px-2"
    >
      {button("newConnection", Plus, t("toolbar.newConnection"), { variant: "outline" })}
      <DropdownMenu modal={false}>
        <Tooltip delayDuration={900}>
          <TooltipTrigger asChild>
            <DropdownMenuTrigger asChild>
              <Button type="button" variant="ghost" size="sm" aria-label={t("toolbar.menu")} className="h-7 w-7 shrink-0 px-2">
                <Menu aria-hidden="true" />
              </Button>
            </DropdownMenuTrigger>
          </TooltipTrigger>
          <TooltipContent side="bottom" className="px-2 py-1 text-xs">
            {t("toolbar.menu")}
          </TooltipContent>
        </Tooltip>
        <DropdownMenuContent align="start" sideOffset={6} className="min-w-[12rem]">
          {menuGroups.map((group, index) => (
            <div key={group.id}>
              {index > 0 ? <DropdownMenuSeparator /> : null}
              <DropdownMenuSub>
                <DropdownMenuSubTrigger>{t(group.label)}</DropdownMenuSubTrigger>
                <DropdownMenuSubContent className="min-w-[15rem] max-w-[22rem]">
                  {group.items.map((entry) => (
                    <DropdownMenuItem
                      key={entry.id}
                      disabled={entry.disabled}
                      className={mergeClassNames(entry.danger && "text-destructive focus:text-destructive")}
                      onSelect={() => onMenuSelect(entry)}
                    >
                      <span className="min-w-0 truncate">{entryLabel(entry, t, side, transferLabel, deleteLabel)}</span>
                      {entry.shortcut ? <DropdownMenuShortcut className="pl-4">{shortcutText(entry.shortcut)}</DropdownMenuShortcut> : null}
                    </DropdownMenuItem>
                  ))}
                </DropdownMenuSubContent>
              </DropdownMenuSub>
            </div>
          ))}
        </DropdownMenuContent>
      </DropdownMenu>
      {button("refresh", RefreshCw, t("toolbar.refresh"))}
      {button("disconnect", Unplug, t("toolbar.disconnect"))}
      {divider("d1")}
      {button("copyAcross", TRANSFER_ICONS[transferKind], transferLabel, { showLabel: true })}
      {divider("d2")}
      {button("newFolder", FolderPlus, t("toolbar.folder"))}
      {button("rename", Pencil, t("toolbar.rename"))}
      {button("delete", Trash2, deleteLabel, { className: "text-destructive hover:text-destructive" })}
      {divider("d3")}
      {button("search", Search, t("toolbar.search"))}
      {button("compareFolders", GitCompareArrows, t("toolbar.compare"), {
        variant: isComparing ? "default" : "ghost",
        pressed: isComparing,
      })}
      {divider("d4")}
      {button("openArchive", PackageOpen, t("toolbar.openArchive"))}
      {button("createArchive", PackagePlus, t("toolbar.createArchive"))}
      <span className="min-w-2 flex-1" aria-hidden="true" />
      {button("settings", Settings, t("toolbar.settings"))}
      {button("about", Info, t("toolbar.about"))}
    </div>
  );
}
