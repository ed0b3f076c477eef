import { useEffect } from "react";

import { installDialogKeyGuard, setFocusHome } from "@/lib/dialogFocus";

import type { Side } from "@/features/panels";

/**
 * The window's side of the dialogs' keys and focus: no key reaches a panel
 * while a dialog is open, and a closed dialog hands the focus back to the
 * active panel's list.
 */
export function useDialogFocus(activePanel: Side): void {
  useEffect(() => installDialogKeyGuard(), []);
  useEffect(() => {
    setFocusHome(() => document.querySelector<HTMLElement>(`[data-panel="${activePanel}"] [role="listbox"]`));
    return () => setFocusHome(null);
  }, [activePanel]);
}
