import { Check, Copy } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";

import { FilePath } from "@/components/FileName";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { useTextClipboard } from "@/features/context-menu";
import { useI18n } from "@/i18n";

/** Shown in every language. */
const EDIT_HINT = "Kliknutím upravit cestu";

/**
 * The panel's path: a click turns it into a field; Enter or leaving it goes
 * to the trimmed text when it is new, Escape puts the path back. The copy
 * button copies the shown path.
 */
export function PathBar({ path, onNavigate }: { path: string; onNavigate: (path: string) => void }) {
  const { t } = useI18n();
  const copyText = useTextClipboard();
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(path);
  const [copied, setCopied] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  // One commit per edit: Enter unmounts the field, which also blurs it.
  const open = useRef(false);

  // The whole path is selected as the field appears, before a key can
  // arrive, so typing replaces it.
  useLayoutEffect(() => {
    if (!editing) return;
    input.current?.focus();
    input.current?.select();
  }, [editing]);

  useEffect(() => {
    if (!copied) return undefined;
    const timer = window.setTimeout(() => setCopied(false), 1500);
    return () => window.clearTimeout(timer);
  }, [copied]);

  const startEditing = () => {
    setText(path);
    open.current = true;
    setEditing(true);
  };

  const finish = (commit: boolean) => {
    if (!open.current) return;
    open.current = false;
    setEditing(false);
    const next = text.trim();
    if (commit && next !== "" && next !== path) onNavigate(next);
  };

  const copyLabel = t("contextMenu.copyPath");
  return (
    <div className="flex h-7 min-w-0 flex-1 items-center rounded-md border bg-background/60 pl-2 pr-0.5">
      {editing ? (
        <input
          ref={input}
          spellCheck={false}
          className="font-mono-file h-full min-w-0 flex-1 bg-transparent text-xs text-foreground outline-none"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={() => finish(true)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              finish(true);
            } else if (e.key === "Escape") {
              e.preventDefault();
              finish(false);
            }
          }}
        />
      ) : (
        <Tooltip>
          <TooltipTrigger asChild>
            <button
              type="button"
              className="font-mono-file h-full min-w-0 flex-1 truncate text-left text-xs text-foreground outline-none focus-visible:ring-1 focus-visible:ring-ring"
              onClick={startEditing}
              aria-label={path}
            >
              <FilePath path={path} />
            </button>
          </TooltipTrigger>
          <TooltipContent>{EDIT_HINT}</TooltipContent>
        </Tooltip>
      )}
      <Tooltip>
        <TooltipTrigger asChild>
          <button
            type="button"
            aria-label={copyLabel}
            className="ml-1 inline-flex h-6 w-6 shrink-0 items-center justify-center rounded text-muted-foreground hover:bg-accent hover:text-accent-foreground"
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => void copyText(path).then((ok) => ok && setCopied(true))}
          >
            {copied ? <Check className="h-3.5 w-3.5 text-success" /> : <Copy className="h-3.5 w-3.5" />}
          </button>
        </TooltipTrigger>
        <TooltipContent>{copyLabel}</TooltipContent>
      </Tooltip>
    </div>
  );
}
