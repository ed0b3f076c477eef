import { useCallback } from "react";

import { isInsideShell, uiWriteClipboardText } from "@/api";
import { toast } from "@/components/ui/toast";
import { useI18n } from "@/i18n";

/**
 * Copies a text: through the back end inside the desktop window, through the
 * browser's clipboard in a browser page. Answers whether it worked; a
 * failure shows the clipboard error toast.
 */
export function useTextClipboard(): (text: string) => Promise<boolean> {
  const { t } = useI18n();
  return useCallback(
    async (text: string) => {
      try {
        if (isInsideShell()) await uiWriteClipboardText(text);
        else await navigator.clipboard.writeText(text);
        return true;
      } catch {
        toast.error(t("operation.clipboardFailed"));
        return false;
      }
    },
    [t],
  );
}
