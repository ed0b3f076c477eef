/**
 * The panel's two header rows: the location's glyph, title, parent button
 * and path bar; and the column headers, which sort and resize.
 */
import { ArrowUp, HardDrive, Server } from "lucide-react";
import type { PointerEvent } from "react";

import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { panelMenuLabels, useI18n } from "@/i18n";
import { mergeClassNames } from "@/lib/helpers";

import type { SortKey, SortState, WidthColumn } from "./model";
import { PathBar } from "./PathBar";

export interface FilePanelHeaderProps {
  /** "local" shows a drive glyph, anything else a server glyph. */
  icon: string;
  title: string;
  currentPath: string;
  onNavigate: (path: string) => void;
  onNavigateUp: () => void;
}

export function FilePanelHeader({ icon, title, currentPath, onNavigate, onNavigateUp }: FilePanelHeaderProps) {
  const { locale } = useI18n();
  const parentLabel = panelMenuLabels[locale].parent;
  return (
    <div className="flex h-9 shrink-0 items-center gap-2 border-b bg-panel-header px-2">
      {icon === "local" ? (
        <HardDrive className="h-4 w-4 shrink-0 text-muted-foreground" aria-hidden="true" />
      ) : (
        <Server className="h-4 w-4 shrink-0 text-muted-foreground" aria-hidden="true" />
      )}
      <span className="shrink-0 text-xs font-semibold">{title}</span>
      <Tooltip>
        <TooltipTrigger asChild>
          <button
            type="button"
            aria-label={parentLabel}
            className="inline-flex h-6 w-6 shrink-0 items-center justify-center rounded text-muted-foreground hover:bg-accent hover:text-accent-foreground disabled:opacity-40"
            disabled={currentPath === "" || currentPath === "/"}
            // The list keeps the keyboard focus.
            onMouseDown={(e) => e.preventDefault()}
            onClick={onNavigateUp}
          >
            <ArrowUp className="h-3.5 w-3.5" />
          </button>
        </TooltipTrigger>
        <TooltipContent>{parentLabel}</TooltipContent>
      </Tooltip>
      <PathBar path={currentPath} onNavigate={onNavigate} />
    </div>
  );
}

export interface ColumnHeaderProps {
  /** The grid columns the rows use. */
  template: string;
  /** The list's scroll bar width, kept free at the right. */
  scrollBarWidth: number;
  sort: SortState;
  onSort: (key: SortKey) => void;
  onStartResize: (handle: WidthColumn, event: PointerEvent) => void;
}

export function ColumnHeader({ template, scrollBarWidth, sort, onSort, onStartResize }: ColumnHeaderProps) {
  const { t } = useI18n();
  const columns: { key: SortKey; label: string; resize?: WidthColumn; align: string }[] = [
    { key: "name", label: t("filePanel.name"), align: "justify-start" },
    { key: "type", label: t("filePanel.type"), resize: "type", align: "justify-center" },
    { key: "size", label: t("filePanel.size"), resize: "size", align: "justify-end" },
    { key: "modified", label: t("filePanel.modified"), resize: "modified", align: "justify-end" },
  ];
  return (
    <div
      className="grid h-7 shrink-0 select-none items-stretch border-b bg-panel-header pl-[7px] text-[11px] font-medium uppercase tracking-wide text-muted-foreground"
      style={{ gridTemplateColumns: template, paddingRight: 7 + scrollBarWidth }}
    >
      {columns.map((column) => (
        <div key={column.key} className="relative flex min-w-0 items-stretch">
          {column.resize ? (
            <div
              role="separator"
              aria-orientation="vertical"
              aria-label={t("filePanel.resizeColumn")}
              title={t("filePanel.resizeColumn")}
              className="absolute -left-1 top-1 bottom-1 z-10 w-2 cursor-col-resize after:absolute after:left-[3px] after:top-0 after:h-full after:w-px after:bg-border hover:after:bg-primary"
              onPointerDown={(e) => onStartResize(column.resize as WidthColumn, e)}
            />
          ) : null}
          <button
            type="button"
            tabIndex={-1}
            className={mergeClassNames(
              "flex min-w-0 flex-1 items-center gap-1 px-1 uppercase hover:text-foreground",
              column.align,
              sort.sortBy === column.key && "text-foreground",
            )}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => onSort(column.key)}
          >
            <span className="truncate">
              {column.label}
              {sort.sortBy === column.key ? (sort.sortAsc ? " \u2191" : " \u2193") : ""}
            </span>
          </button>
        </div>
      ))}
    </div>
  );
}
