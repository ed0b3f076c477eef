import { Loader2, MoreVertical, Pencil, Server, Trash2 } from "lucide-react";
import { useState } from "react";

import type { HostingConfig } from "@/api";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "@/components/ui/alert-dialog";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { toast } from "@/components/ui/toast";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { panelMenuLabels, useI18n } from "@/i18n";
import { mergeClassNames } from "@/lib/helpers";

import { failureText, statusLabelKey } from "./model";
import type { HostingStatuses } from "./useHostingConnections";

export interface HostingTabsProps {
  hostings: HostingConfig[];
  activeId: string | null;
  statuses: HostingStatuses;
  onSelect: (id: string) => void;
  onEdit: (id: string) => void;
  /** Deletes the profile; a failure is shown and the confirmation stays open. */
  onRemove: (id: string) => Promise<void>;
}

/** One tab per saved profile, with its connection state, its options and the delete confirmation. */
export function HostingTabs({ hostings, activeId, statuses, onSelect, onEdit, onRemove }: HostingTabsProps) {
  const { t, locale } = useI18n();
  const labels = panelMenuLabels[locale];
  const [deleting, setDeleting] = useState<HostingConfig | null>(null);
  const [busy, setBusy] = useState(false);

  if (hostings.length === 0) {
    return <p className="truncate px-1 text-xs italic text-muted-foreground">{t("hostingTabs.empty")}</p>;
  }

  const confirmDelete = async () => {
    if (!deleting || busy) return;
    setBusy(true);
    try {
      await onRemove(deleting.id);
      setDeleting(null);
    } catch (error) {
      toast.error(failureText(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <div className="flex min-w-0 items-center gap-1 overflow-x-auto py-1">
        {hostings.map((hosting) => {
          const status = statuses[hosting.id];
          const active = hosting.id === activeId;
          const description = `${hosting.name} · ${labels[statusLabelKey(status)]}`;
          return (
            <div
              key={hosting.id}
              className={mergeClassNames(
                "flex h-7 shrink-0 items-center rounded-md border text-xs transition-colors",
                active
                  ? "border-hosting-active bg-hosting-active text-hosting-active-text shadow-sm"
                  : "border-transparent bg-hosting-tab text-foreground hover:bg-accent",
              )}
            >
              <Tooltip>
                <TooltipTrigger asChild>
                  <button
                    type="button"
                    aria-label={description}
                    aria-pressed={active}
                    data-status={status ?? "disconnected"}
                    className="flex h-full items-center gap-1.5 rounded-l-md pl-2 pr-1 outline-none focus-visible:ring-2 focus-visible:ring-ring"
                    onClick={() => onSelect(hosting.id)}
                    onDoubleClick={() => onEdit(hosting.id)}
                  >
                    <span className="relative flex h-3.5 w-3.5 shrink-0 items-center justify-center">
                      {status === "connecting" ? (
                        <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden="true" />
                      ) : (
                        <Server className="h-3.5 w-3.5" aria-hidden="true" />
                      )}
                      {status === "connected" || status === "error" ? (
                        <span
                          className={mergeClassNames(
                            "absolute -bottom-0.5 -right-0.5 h-1.5 w-1.5 rounded-full ring-1 ring-hosting-tab",
                            status === "connected" ? "bg-success" : "bg-destructive",
                          )}
                          aria-hidden="true"
                        />
                      ) : null}
                    </span>
                    <span className="max-w-[150px] truncate">{hosting.name}</span>
                  </button>
                </TooltipTrigger>
                <TooltipContent>{description}</TooltipContent>
              </Tooltip>
              <DropdownMenu modal={false}>
                <Tooltip>
                  <TooltipTrigger asChild>
                    <DropdownMenuTrigger
                      aria-label={`${labels.profileOptions} · ${hosting.name}`}
                      className="flex h-full items-center rounded-r-md px-1 opacity-70 outline-none hover:opacity-100 focus-visible:ring-2 focus-visible:ring-ring"
                    >
                      <MoreVertical className="h-3.5 w-3.5" aria-hidden="true" />
                    </DropdownMenuTrigger>
                  </TooltipTrigger>
                  <TooltipContent>{labels.profileOptions}</TooltipContent>
                </Tooltip>
                <DropdownMenuContent align="start">
                  <DropdownMenuItem onSelect={() => onEdit(hosting.id)}>
                    <Pencil />
                    {t("hostingTabs.editAria", { name: hosting.name })}
                  </DropdownMenuItem>
                  <DropdownMenuSeparator />
                  <DropdownMenuItem
                    className="text-destructive focus:text-destructive"
                    onSelect={() => setDeleting(hosting)}
                  >
                    <Trash2 />
                    {t("hostingTabs.deleteAria", { name: hosting.name })}
                  </DropdownMenuItem>
                </DropdownMenuContent>
              </DropdownMenu>
            </div>
          );
        })}
      </div>
      <AlertDialog
        open={deleting !== null}
        onOpenChange={(open) => {
          if (!open && !busy) setDeleting(null);
        }}
      >
        <AlertDialogContent onEscapeKeyDown={(e) => busy && e.preventDefault()}>
          <AlertDialogHeader>
            <AlertDialogTitle>{t("hostingTabs.deleteTitle")}</AlertDialogTitle>
            <AlertDialogDescription>
              {deleting ? t("hostingTabs.deleteMessage", { name: deleting.name }) : t("hostingTabs.deleteFallback")}
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel disabled={busy}>{t("common.cancel")}</AlertDialogCancel>
            <AlertDialogAction
              disabled={busy}
              className="bg-destructive text-destructive-foreground hover:bg-destructive/90"
              onClick={(e) => {
                // The dialog closes only once the deletion succeeded.
                e.preventDefault();
                void confirmDelete();
              }}
            >
              {busy ? <Loader2 className="animate-spin" /> : null}
              {t("common.delete")}
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </>
  );
}
