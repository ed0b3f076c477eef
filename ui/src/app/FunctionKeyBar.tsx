import { useI18n } from "@/i18n";
import { mergeClassNames } from "@/lib/helpers";

import type { FunctionKeyAction } from "./commands";

export interface FunctionKeyBarProps {
  disabled: Record<FunctionKeyAction, boolean>;
  /** The whole labels of F5 and F8 (tooltip and accessible name) and the shorter words the bar draws. */
  copyLabel: string;
  copyKeyLabel: string;
  deleteLabel: string;
  deleteKeyLabel: string;
  /** Why a key that is off cannot act here, said in its tooltip and to assistive technology. */
  reasons?: Partial<Record<FunctionKeyAction, string>>;
  /** Runs a key's action. */
  onKey: (action: FunctionKeyAction) => void;
}

/**
 * The row of function keys under the panels; clicking a key leaves the focus
 * where it was. The cells share the row in their ratio, but none gets less
 * than its key and its label's longest word: a label that still does not fit
 * wraps onto a second line rather than being cut.
 */
export function FunctionKeyBar({ disabled, copyLabel, copyKeyLabel, deleteLabel, deleteKeyLabel, reasons = {}, onKey }: FunctionKeyBarProps) {
  const { t } = useI18n();
  const keys: { key: string; label: string; shown?: string; action: FunctionKeyAction; grow: number }[] = [
    { key: "F3", label: t("functionKeys.view"), action: "preview", grow: 1 },
    { key: "F4", label: t("functionKeys.edit"), action: "editText", grow: 1 },
    { key: "F5", label: copyLabel, shown: copyKeyLabel, action: "copyAcross", grow: 1.2 },
    { key: "F6", label: t("functionKeys.move"), action: "moveAcross", grow: 1 },
    { key: "F7", label: t("functionKeys.folder"), action: "newFolder", grow: 1 },
    { key: "F8", label: deleteLabel, shown: deleteKeyLabel, action: "delete", grow: 1.2 },
    { key: "Alt+F7", label: t("functionKeys.search"), action: "search", grow: 1 },
  ];
  return (
    <div role="toolbar" aria-label="F3–F8" className="flex min-h-7 shrink-0 gap-px border-t border-toolbar-border bg-toolbar-border">
      {keys.map(({ key, label, shown, action, grow }) => {
        const off = disabled[action];
        const reason = off ? reasons[action] : undefined;
        return (
          <button
            key={key}
            type="button"
            title={`${key} \u00b7 ${label}${reason ? `\n${reason}` : ""}`}
            aria-label={`${key} \u00b7 ${label}`}
            aria-description={reason}
            disabled={off}
            style={{ flexGrow: grow, flexBasis: 0 }}
            className={mergeClassNames(
              "flex min-w-min items-center gap-1.5 bg-toolbar px-2 py-0.5 text-left text-xs leading-tight transition-colors",
              off ? "cursor-default opacity-45" : "hover:bg-accent hover:text-accent-foreground",
            )}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => onKey(action)}
          >
            <span className="shrink-0 font-semibold text-primary">{key}</span>
            <span className="break-words" data-testid="function-key-label">
              {shown ?? label}
            </span>
          </button>
        );
      })}
    </div>
  );
}
