import { Loader2, Save, X } from "lucide-react";
import { type KeyboardEvent as ReactKeyboardEvent, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { confirmDialog, type EditableText, errorText, fsReadEditableText, fsSaveEditableText } from "@/api";
import { FileName, SafeText } from "@/components/FileName";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { FileGlyph, fileKind } from "@/features/panels";
import { useI18n } from "@/i18n";
import { drawnName, drawnPath } from "@/lib/fileNames";

import { GUTTER_ROW_HEIGHT, gutterWindow, lineCount, nextKeptText, normaliseLineEndings } from "./model";

export interface TextEditorDialogProps {
  open: boolean;
  filePath: string | null;
  onClose: () => void;
  /** Called after each save (the window refreshes the panel the file came from). */
  onSaved?: () => void;
}

interface Loaded extends EditableText {
  path: string;
}

const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

/**
 * Edits a local text file. The text area works on LF-only text while the kept
 * text holds the file's own line endings; a save sends the version the file
 * was read at, so a file changed on disk meanwhile is never overwritten and
 * the edits stay in the editor.
 */
export function TextEditorDialog({ open, filePath, onClose, onSaved }: TextEditorDialogProps) {
  const { t } = useI18n();
  const [record, setRecord] = useState<Loaded | null>(null);
  const [text, setText] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const [scrollTop, setScrollTop] = useState(0);
  const token = useRef(0);
  const savingGuard = useRef(false);
  const closingGuard = useRef(false);
  const area = useRef<HTMLTextAreaElement>(null);
  // What the user typed while the file was still being read; it goes in
  // at the start of the text once the text is there.
  const typedEarly = useRef("");
  const content = useRef<HTMLDivElement>(null);
  // The text area takes keys as typing once the typed-early text went in.
  const typing = useRef(false);
  const [caret, setCaret] = useState<{ at: number } | null>(null);

  useEffect(() => {
    const mine = ++token.current;
    setRecord(null);
    setText("");
    setError("");
    setScrollTop(0);
    setSaving(false);
    savingGuard.current = false;
    closingGuard.current = false;
    typedEarly.current = "";
    typing.current = false;
    if (!open || !filePath) return;
    fsReadEditableText(filePath).then(
      (read) => {
        if (token.current !== mine) return;
        setRecord({ ...read, path: filePath });
        setText(read.content);
      },
      (failure: unknown) => token.current === mine && setError(errorText(failure)),
    );
  }, [open, filePath]);

  const loaded = record !== null && record.path === filePath;
  const dirty = loaded && text !== record.content;
  const shown = useMemo(() => normaliseLineEndings(text), [text]);
  const lines = useMemo(() => lineCount(shown), [shown]);
  const gutter = gutterWindow(scrollTop, lines);
  const name = filePath ? baseName(filePath) : "";

  // Until the file is read the dialog itself has the focus and keeps what is
  // typed; in the commit that shows the text the text area takes the focus,
  // the kept keys go in at the start and the caret after them, before any
  // further key can arrive.
  useLayoutEffect(() => {
    if (!loaded || !record || typing.current) return;
    typing.current = true;
    const early = typedEarly.current;
    typedEarly.current = "";
    const active = document.activeElement;
    if (active === content.current || active === document.body || active === null) area.current?.focus();
    if (early !== "") setText(nextKeptText(record.content, record.content, early + normaliseLineEndings(record.content)));
    setCaret({ at: early.length });
  }, [loaded, record]);
  useLayoutEffect(() => {
    if (caret) area.current?.setSelectionRange(caret.at, caret.at);
  }, [caret]);

  const keepEarlyKey = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (typing.current || event.target !== content.current || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.key.length === 1) typedEarly.current += event.key;
    else if (event.key === "Enter") typedEarly.current += "\n";
    else return;
    event.preventDefault();
  };

  const save = useCallback(async () => {
    if (!loaded || !dirty || !record || savingGuard.current || closingGuard.current) return;
    savingGuard.current = true;
    setSaving(true);
    setError("");
    const mine = token.current;
    try {
      const saved = await fsSaveEditableText(record.path, text, record.version);
      if (token.current !== mine) return;
      setRecord({ ...saved, path: record.path });
      setText(saved.content);
      onSaved?.();
    } catch (failure) {
      if (token.current === mine) setError(errorText(failure));
    } finally {
      if (token.current === mine) {
        savingGuard.current = false;
        setSaving(false);
      }
    }
  }, [loaded, dirty, record, text, onSaved]);

  const requestClose = useCallback(async () => {
    if (savingGuard.current || closingGuard.current) return;
    if (!dirty) return onClose();
    closingGuard.current = true;
    const mine = token.current;
    try {
      const yes = await confirmDialog(t("editor.unsavedConfirm"), {
        title: drawnName(name),
        kind: "warning",
        okLabel: t("common.close"),
        cancelLabel: t("common.cancel"),
      });
      if (yes && token.current === mine) onClose();
    } catch (failure) {
      if (token.current === mine) setError(errorText(failure));
    } finally {
      closingGuard.current = false;
    }
  }, [dirty, onClose, t, name]);

  // Ctrl+S (or Cmd+S) saves while the dialog is open.
  const saveRef = useRef(save);
  saveRef.current = save;
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "s") {
        event.preventDefault();
        void saveRef.current();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);

  return (
    <Dialog open={open} onOpenChange={(next) => !next && void requestClose()}>
      <DialogContent
        showCloseButton={false}
        className="flex h-[85vh] max-h-[900px] w-[92vw] max-w-[1100px] flex-col gap-0 overflow-hidden p-0"
        ref={content}
        onOpenAutoFocus={(event) => {
          // The dialog itself until the text is there, so no key goes to the panel behind it.
          event.preventDefault();
          (area.current ?? content.current)?.focus();
        }}
        onKeyDown={keepEarlyKey}
      >
        <header className="flex h-11 shrink-0 items-center gap-2 border-b bg-panel-header px-3">
          <FileGlyph kind={fileKind({ name, isDirectory: false })} />
          <DialogTitle className="min-w-0 flex-1 truncate text-sm font-semibold" title={drawnPath(filePath ?? "")}>
            <FileName name={name} />
            {dirty ? " *" : ""}
          </DialogTitle>
          <DialogDescription className="sr-only">{filePath ?? ""}</DialogDescription>
          <Button type="button" size="sm" className="h-8" disabled={!dirty || saving} onClick={() => void save()}>
            {saving ? <Loader2 className="animate-spin" /> : <Save />}
            {saving ? t("editor.saving") : t("editor.save")}
          </Button>
          <Button type="button" variant="outline" size="sm" className="h-8" disabled={saving} onClick={() => void requestClose()}>
            <X />
            {t("common.close")}
          </Button>
        </header>
        {error ? (
          <p role="alert" className="shrink-0 border-b bg-destructive/10 px-3 py-2 text-sm text-destructive">
            <SafeText text={error} />
          </p>
        ) : !loaded ? (
          <p className="shrink-0 px-3 py-2 text-sm text-muted-foreground">{t("editor.loadingFile")}</p>
        ) : null}
        <div className="relative flex min-h-0 flex-1 bg-panel">
          {loaded ? (
            <div className="relative w-14 shrink-0 select-none overflow-hidden border-r bg-panel-header" aria-hidden="true">
              <div
                className="absolute inset-x-0 top-0 pt-2 font-mono-file text-xs text-muted-foreground"
                style={{ transform: `translateY(${-gutter.shift}px)` }}
                data-testid="editor-gutter"
              >
                {gutter.numbers.map((n) => (
                  <div key={n} className="pr-2 text-right" style={{ height: GUTTER_ROW_HEIGHT, lineHeight: `${GUTTER_ROW_HEIGHT}px` }}>
                    {n}
                  </div>
                ))}
              </div>
            </div>
          ) : null}
          {loaded ? (
          <textarea
            ref={area}
            aria-label={name}
            className="min-h-0 flex-1 resize-none whitespace-pre bg-transparent px-3 pb-2 pt-2 font-mono-file text-sm outline-none disabled:opacity-70"
            style={{ lineHeight: `${GUTTER_ROW_HEIGHT}px` }}
            value={shown}
            wrap="off"
            spellCheck={false}
            autoCapitalize="off"
            autoCorrect="off"
            disabled={saving}
            onChange={(event) => {
              const value = event.target.value;
              if (record) setText((kept) => nextKeptText(record.content, kept, value));
            }}
            onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
          />
          ) : null}
        </div>
        <footer className="flex h-7 shrink-0 items-center gap-4 border-t bg-status px-3 text-xs text-muted-foreground">
          <span>{t("editor.lines", { count: lines })}</span>
          <span>UTF-8</span>
          {dirty ? <span className="font-medium text-[hsl(var(--folder-color))]">{t("editor.unsaved")}</span> : null}
          <span className="ml-auto">{t("editor.saveShortcut")}</span>
        </footer>
      </DialogContent>
    </Dialog>
  );
}
