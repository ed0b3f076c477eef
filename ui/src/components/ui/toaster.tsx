import { useEffect, useState } from "react";
import { Toaster as Sonner } from "sonner";

import type { Theme } from "@/lib/theme";

/** The key that moves the focus to the toasts (sonner's own default). */
const REGION_KEY = ["altKey", "KeyT"];

/**
 * The one toast host: top of the window below 640 px, bottom right above,
 * at most 420 px wide; error, success and info kinds. Its region is named
 * `label` (in the interface language), followed by the key that reaches it.
 */
export function Toaster({ theme, label }: { theme: Theme; label: string }) {
  const wide = useWideWindow();
  return (
    <Sonner
      theme={theme}
      hotkey={REGION_KEY}
      containerAriaLabel={label}
      customAriaLabel={`${label} Alt+T`}
      position={wide ? "bottom-right" : "top-center"}
      className="toaster group"
      style={{ zIndex: 100 }}
      toastOptions={{
        classNames: {
          toast:
            "group toast rounded-md border p-6 pr-8 shadow-lg group-[.toaster]:bg-background group-[.toaster]:text-foreground group-[.toaster]:border-border md:max-w-[420px]",
          title: "text-sm font-semibold",
          // The description in the toast's own colour: on an error's red a grey of its own would not be readable.
          description: "text-sm !text-current",
          // Above the toast's own colours, whichever order the style sheet gives them.
          error: "group-[.toaster]:!bg-destructive group-[.toaster]:!text-destructive-foreground",
          actionButton: "h-8 group-[.toast]:bg-primary group-[.toast]:text-primary-foreground",
          cancelButton: "group-[.toast]:bg-muted group-[.toast]:text-muted-foreground",
          closeButton: "opacity-0 group-hover:opacity-100 focus:opacity-100",
        },
      }}
    />
  );
}

function useWideWindow(): boolean {
  const query = "(min-width: 640px)";
  const [wide, setWide] = useState(() => typeof window.matchMedia !== "function" || window.matchMedia(query).matches);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const list = window.matchMedia(query);
    const update = () => setWide(list.matches);
    list.addEventListener("change", update);
    return () => list.removeEventListener("change", update);
  }, []);
  return wide;
}
