import { Server } from "lucide-react";
import type { MouseEvent } from "react";

import type { HostingConfig } from "@/api";
import { mergeClassNames } from "@/lib/helpers";
import { isInsideShell, startWindowDrag } from "@/shell";

/**
 * The page's own title bar: the whole strip moves the window, it keeps clear
 * of the window buttons that the desktop window lays over its top-right
 * corner, and shows the product name and, while connected, the server.
 */
export function TitleBar({ activeHost, isConnected = false }: { activeHost?: HostingConfig | null; isConnected?: boolean }) {
  const insideShell = isInsideShell();
  const onMouseDown = (event: MouseEvent<HTMLElement>) => {
    if (event.button === 0 && !(event.target as HTMLElement).closest("button, a, input")) {
      void startWindowDrag().catch(() => undefined);
    }
  };
  return (
    <header
      data-drag-region
      className="relative flex h-10 shrink-0 select-none items-center border-b border-toolbar-border bg-toolbar"
      onMouseDown={onMouseDown}
    >
      <span className="pointer-events-none absolute inset-x-0 text-center text-xs font-semibold">Quarn</span>
      {activeHost && isConnected ? (
        <span
          className={mergeClassNames(
            "pointer-events-none absolute flex items-center gap-1.5 text-xs text-muted-foreground",
            insideShell ? "right-[132px]" : "right-4",
          )}
        >
          <Server className="h-3.5 w-3.5 text-success" aria-hidden="true" />
          {activeHost.host}
        </span>
      ) : null}
    </header>
  );
}
