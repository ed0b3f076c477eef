import { FolderOpen, HardDrive, Moon, Server, Sun } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { toast } from "sonner";

import { type ContextMenuActionPayload, fsGetHome, uiShowContextMenu, useBackendEvent } from "@/api";
import { PageRequestHost } from "@/components/PageRequestHost";
import { Button } from "@/components/ui/button";
import { Toaster } from "@/components/ui/toaster";
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from "@/components/ui/tooltip";
import { useThemeSetting } from "@/lib/theme";
import { mergeClassNames, newUuid } from "@/lib/helpers";
import { getAppVersion, isInsideShell, startWindowDrag } from "@/shell";

type Status = { state: "loading" } | { state: "ready"; home: string } | { state: "failed"; error: string };

/** The window's frame until the panels arrive: title bar, two panel areas and the status line. */
export function App() {
  const { theme, toggle } = useThemeSetting();
  const [status, setStatus] = useState<Status>({ state: "loading" });
  const [version, setVersion] = useState("");
  const [lastAction, setLastAction] = useState<ContextMenuActionPayload | null>(null);

  useEffect(() => {
    let live = true;
    fsGetHome()
      .then((home) => live && setStatus({ state: "ready", home }))
      .catch((error: unknown) => live && setStatus({ state: "failed", error: String(error) }));
    getAppVersion()
      .then((v) => live && setVersion(v))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  useBackendEvent("quarn-context-menu-action", setLastAction);

  const showMenu = useCallback(async (event: React.MouseEvent, side: "left" | "right") => {
    event.preventDefault();
    try {
      await uiShowContextMenu({
        id: newUuid(),
        x: event.clientX,
        y: event.clientY,
        items: [
          { kind: "action", action: `refresh-${side}`, label: "Refresh", shortcut: "Cmd+R", enabled: true },
          { kind: "action", action: "new-folder", label: "New folder", shortcut: "F7", enabled: true },
          { kind: "separator" },
          {
            kind: "submenu",
            label: "Sort by",
            items: [
              { kind: "action", action: "sort:name", label: "Name", shortcut: null, enabled: true },
              { kind: "action", action: "sort:size", label: "Size", shortcut: null, enabled: true },
            ],
          },
          { kind: "action", action: "properties", label: "Properties", shortcut: "Alt+Enter", enabled: false },
        ],
      });
    } catch (error) {
      toast.error("The menu could not be shown", { description: String(error) });
    }
  }, []);

  return (
    <TooltipProvider delayDuration={400}>
      <div className="flex h-screen flex-col overflow-hidden bg-background text-foreground" data-inside-shell={isInsideShell()}>
        <header
          className={mergeClassNames(
            "flex h-10 shrink-0 select-none items-center gap-2 border-b border-toolbar-border bg-toolbar px-3",
            // The window's own buttons float over the right end.
            isInsideShell() && "pr-[116px]",
          )}
          data-drag-region
          onMouseDown={(e) => {
            if (e.button === 0 && e.target === e.currentTarget) void startWindowDrag().catch(() => undefined);
          }}
        >
          <img src="/app-icon.png" alt="" className="pointer-events-none h-5 w-5" />
          <span className="pointer-events-none text-sm font-semibold">Quarn</span>
          <span className="pointer-events-none flex-1" />
          <Tooltip>
            <TooltipTrigger asChild>
              <Button variant="ghost" size="icon" className="h-8 w-8" data-testid="theme-toggle" onClick={toggle} aria-label="Theme">
                {theme === "light" ? <Moon /> : <Sun />}
              </Button>
            </TooltipTrigger>
            <TooltipContent>{theme === "light" ? "Dark mode" : "Light mode"}</TooltipContent>
          </Tooltip>
        </header>
        <main className="flex min-h-0 flex-1 gap-px bg-divider">
          {(["left", "right"] as const).map((side) => (
            <section
              key={side}
              data-testid={`panel-${side}`}
              className="flex min-w-0 flex-1 flex-col bg-panel"
              onContextMenu={(e) => void showMenu(e, side)}
            >
              <div className="flex h-8 items-center gap-2 border-b bg-panel-header px-3 text-xs text-muted-foreground">
                {side === "left" ? <HardDrive className="h-4 w-4" /> : <Server className="h-4 w-4" />}
                {side === "left" ? "Local" : "Remote"}
              </div>
              <div className="flex flex-1 flex-col items-center justify-center gap-2 text-sm text-muted-foreground">
                <FolderOpen className="file-glyph h-10 w-10" data-kind="folder" />
                <span>The file panel appears here.</span>
              </div>
              <div className="flex h-6 items-center border-t bg-status px-3 text-xs text-muted-foreground">
                {side === "left" ? "Right-click for the context menu" : "\u00a0"}
              </div>
            </section>
          ))}
        </main>
        <footer
          className="flex h-7 shrink-0 items-center gap-3 border-t border-toolbar-border bg-toolbar px-3 text-xs"
          data-testid="status-line"
        >
          <span
            className={mergeClassNames(
              "h-2 w-2 rounded-full",
              status.state === "ready" && "bg-success",
              status.state === "failed" && "bg-destructive",
              status.state === "loading" && "animate-pulse bg-muted-foreground",
            )}
          />
          <span data-testid="status-text" data-state={status.state} className="truncate font-mono-file">
            {status.state === "loading" && "Connecting to the back end…"}
            {status.state === "ready" && `Home folder: ${status.home}`}
            {status.state === "failed" && status.error}
          </span>
          <span className="flex-1" />
          {lastAction ? (
            <span data-testid="last-menu-action" data-menu-id={lastAction.id} className="text-muted-foreground">
              Menu action: {lastAction.action}
            </span>
          ) : null}
          <span className="text-muted-foreground">{version ? `Quarn ${version}` : ""}</span>
        </footer>
      </div>
      <PageRequestHost />
      <Toaster theme={theme} />
    </TooltipProvider>
  );
}
