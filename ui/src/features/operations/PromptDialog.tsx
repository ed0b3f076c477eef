import { type FormEvent, useId, useLayoutEffect, useRef, useState } from "react";

import { useLookalikes } from "@/api";
import { FileName, MixedScriptsNote, SafeText } from "@/components/FileName";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { fileNameTexts, useI18n } from "@/i18n";
import { drawnName } from "@/lib/fileNames";

export interface PromptDialogProps {
  open: boolean;
  title: string;
  label: string;
  defaultValue?: string;
  confirmLabel?: string;
  /** Why the text was refused, shown under the field; the text typed stays. */
  error?: string | null;
  /**
   * The text is a file name: the field holds it as it is, and its drawing
   * (hidden characters escaped) is shown under the field whenever it differs.
   */
  isName?: boolean;
  onConfirm: (value: string) => void;
  onCancel: () => void;
}

const NO_NAMES: readonly string[] = [];

/** Asks for one line of text; a blank text cannot be confirmed. */
export function PromptDialog({
  open,
  title,
  label,
  defaultValue = "",
  confirmLabel,
  error = null,
  isName = false,
  onConfirm,
  onCancel,
}: PromptDialogProps) {
  const { t, locale } = useI18n();
  const [value, setValue] = useState(defaultValue);
  const field = useRef<HTMLInputElement>(null);
  const fieldId = useId();
  const errorId = useId();
  const drawingId = useId();
  const mixedId = useId();

  // Each opening (and a new default while open) starts from the default, set
  // while rendering so that no key typed at once is overwritten later.
  const [shown, setShown] = useState<{ open: boolean; defaultValue: string }>({ open: false, defaultValue });
  if (shown.open !== open || shown.defaultValue !== defaultValue) {
    setShown({ open, defaultValue });
    if (open) setValue(defaultValue);
  }

  // All of the default is selected the moment the field shows, so the first
  // key typed replaces it rather than a selection made after it.
  const selectAll = () => {
    field.current?.focus();
    field.current?.select();
  };
  useLayoutEffect(() => {
    if (open) selectAll();
  }, [open, defaultValue]);

  const drawing = isName && drawnName(value) !== value;
  // A typed name is judged by the same rule as the listed ones, in the back end.
  const looksLike = useLookalikes(isName ? [value] : NO_NAMES);
  const mixed = isName && looksLike(value) !== undefined;
  const described = [drawing ? drawingId : null, mixed ? mixedId : null, error ? errorId : null].filter((id) => id !== null).join(" ");

  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    const text = value.trim();
    if (text !== "") onConfirm(text);
  };

  return (
    <Dialog open={open} onOpenChange={(next) => !next && onCancel()}>
      <DialogContent
        className="max-w-sm gap-3"
        showCloseButton={false}
        onOpenAutoFocus={(event) => {
          event.preventDefault();
          selectAll();
        }}
      >
        <form onSubmit={submit} className="grid gap-3">
          <DialogHeader>
            <DialogTitle className="text-base">{title}</DialogTitle>
            <DialogDescription asChild>
              <label htmlFor={fieldId}>{label}</label>
            </DialogDescription>
          </DialogHeader>
          <Input
            id={fieldId}
            ref={field}
            className="h-9 font-mono-file text-sm"
            value={value}
            onChange={(event) => setValue(event.target.value)}
            autoComplete="off"
            spellCheck={false}
            aria-invalid={error ? true : undefined}
            aria-describedby={described !== "" ? described : undefined}
          />
          {drawing ? (
            <p id={drawingId} className="break-words text-xs text-muted-foreground [overflow-wrap:anywhere]" data-testid="name-drawing">
              {fileNameTexts[locale].shownAs}{" "}
              <FileName name={value} className="whitespace-pre-wrap font-mono-file text-foreground" markMixedScripts />
            </p>
          ) : null}
          {mixed ? (
            <p id={mixedId} className="break-words text-muted-foreground [overflow-wrap:anywhere]">
              <MixedScriptsNote paths={[value]} />
            </p>
          ) : null}
          {error ? (
            <p id={errorId} role="alert" className="break-words text-xs text-destructive">
              <SafeText text={error} />
            </p>
          ) : null}
          <DialogFooter className="gap-2">
            <Button type="button" variant="outline" size="sm" onClick={onCancel}>
              {t("common.cancel")}
            </Button>
            <Button type="submit" size="sm" disabled={value.trim() === ""}>
              {confirmLabel ?? t("common.create")}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
