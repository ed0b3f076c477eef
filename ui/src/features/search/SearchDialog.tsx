import { Loader2, Search } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { errorText, fsSearch, type SearchResponse, type SearchResult } from "@/api";
import { FileName, FilePath, SafeText } from "@/components/FileName";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { FileGlyph, fileKind, formatSize } from "@/features/panels";
import { useI18n, viewerLabels } from "@/i18n";
import { drawnPath } from "@/lib/fileNames";

import { foundCountPieces, initialSearchFields, type SearchFields, searchOptions } from "./model";

/** "1 result", "1000+ results": the number bold, the word in the form the number takes. */
function FoundCount({ response }: { response: SearchResponse }) {
  const { t } = useI18n();
  const [before, count, after] = foundCountPieces(t("search.resultCount", { count: response.results.length }), response);
  return (
    <>
      {before}
      <strong>{count}</strong>
      {after}
    </>
  );
}

export interface SearchDialogProps {
  open: boolean;
  onClose: () => void;
  /** The local folder searched. */
  searchPath: string;
  showHidden: boolean;
  /** Shows a result in its panel; false when it is no longer in its folder. */
  onNavigateToFile: (result: SearchResult) => Promise<boolean>;
}

/**
 * Finds files below a local folder by a name pattern and, optionally, by text
 * they contain, and takes the user to a result. The fields keep their values
 * between openings; the answer, the error and the busy flag do not.
 */
export function SearchDialog({ open, onClose, searchPath, showHidden, onNavigateToFile }: SearchDialogProps) {
  const { t, locale } = useI18n();
  const labels = viewerLabels[locale];
  const [fields, setFields] = useState<SearchFields>(initialSearchFields);
  const [response, setResponse] = useState<SearchResponse | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const token = useRef(0);

  // Opening or closing, another folder or another hidden-files setting drops what is running.
  useEffect(() => {
    token.current += 1;
    setResponse(null);
    setError("");
    setBusy(false);
  }, [open, searchPath, showHidden]);

  const set = <K extends keyof SearchFields>(key: K, value: SearchFields[K]) => setFields((f) => ({ ...f, [key]: value }));

  const search = async () => {
    if (busy) return;
    const mine = ++token.current;
    setBusy(true);
    setResponse(null);
    setError("");
    try {
      const answer = await fsSearch(searchPath, searchOptions(fields, showHidden));
      if (token.current === mine) setResponse(answer);
    } catch (failure) {
      if (token.current === mine) setError(errorText(failure));
    } finally {
      if (token.current === mine) setBusy(false);
    }
  };

  const openResult = async (result: SearchResult) => {
    const mine = ++token.current;
    setError("");
    setBusy(true);
    try {
      const shown = await onNavigateToFile(result);
      if (token.current !== mine) return;
      if (shown) onClose();
      else setError(labels.unavailable);
    } catch (failure) {
      if (token.current === mine) setError(errorText(failure));
    } finally {
      if (token.current === mine) setBusy(false);
    }
  };

  const onEnter = (event: React.KeyboardEvent) => {
    if (event.key === "Enter") {
      event.preventDefault();
      void search();
    }
  };

  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent className="flex max-h-[90vh] max-w-2xl flex-col gap-3">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <Search className="h-5 w-5" aria-hidden="true" />
            {t("search.title")}
          </DialogTitle>
          <DialogDescription className="flex min-w-0 items-baseline gap-2">
            <span className="shrink-0">{t("search.searchIn")}</span>
            <span className="truncate font-mono-file text-xs text-foreground" title={drawnPath(searchPath)}>
              <FilePath path={searchPath} />
            </span>
          </DialogDescription>
        </DialogHeader>
        <div className="grid gap-3 sm:grid-cols-2">
          <div className="grid gap-1.5">
            <Label htmlFor="search-name">{t("search.fileName")}</Label>
            <Input
              id="search-name"
              className="h-9"
              value={fields.namePattern}
              placeholder="*.tsx, config*, *.json"
              onChange={(e) => set("namePattern", e.target.value)}
              onKeyDown={onEnter}
            />
          </div>
          <div className="grid gap-1.5">
            <Label htmlFor="search-content">{t("search.containingText")}</Label>
            <Input
              id="search-content"
              className="h-9"
              value={fields.contentPattern}
              placeholder="useState, className..."
              onChange={(e) => set("contentPattern", e.target.value)}
              onKeyDown={onEnter}
            />
          </div>
        </div>
        <div className="flex flex-wrap items-center gap-4 text-sm">
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={fields.subfolders} onChange={(e) => set("subfolders", e.target.checked)} />
            {t("search.subfolders")}
          </label>
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={fields.caseSensitive} onChange={(e) => set("caseSensitive", e.target.checked)} />
            {t("search.caseSensitive")}
          </label>
          <Button type="button" size="sm" className="ml-auto h-9" disabled={busy} onClick={() => void search()}>
            {busy ? <Loader2 className="animate-spin" /> : <Search />}
            {busy ? t("search.searching") : t("search.search")}
          </Button>
        </div>
        {error ? (
          <p role="alert" className="text-sm text-destructive">
            <SafeText text={error} />
          </p>
        ) : null}
        {response ? (
          <div className="flex min-h-0 flex-col gap-2">
            <p className="text-sm" data-testid="search-found">
              {t("search.found")} <FoundCount response={response} />
            </p>
            {response.skipped > 0 ? (
              <p role="status" className="text-xs text-muted-foreground">
                {labels.skipped} ({response.skipped}) · <SafeText text={response.firstError ?? ""} />
              </p>
            ) : null}
            {response.results.length === 0 ? (
              <p className="text-sm text-muted-foreground">{t("search.noResults")}</p>
            ) : (
              <ul className="max-h-[300px] overflow-auto rounded-md border" aria-label={t("search.results")}>
                {response.results.map((result) => (
                  <li key={result.path}>
                    <button
                      type="button"
                      disabled={busy}
                      className="flex w-full items-start gap-2 border-b px-3 py-1.5 text-left last:border-b-0 hover:bg-file-hover disabled:opacity-60"
                      onClick={() => void openResult(result)}
                    >
                      <span className="mt-0.5 shrink-0">
                        <FileGlyph kind={fileKind(result)} isSymlink={result.isSymlink} />
                      </span>
                      <span className="min-w-0 flex-1">
                        <span className="block truncate text-sm">
                          <FileName name={result.name} />
                        </span>
                        <span className="block truncate font-mono-file text-[11px] text-muted-foreground" title={drawnPath(result.path)}>
                          <FilePath path={result.path} />
                        </span>
                        {result.matchLine !== null ? (
                          <span className="block truncate font-mono-file text-[11px] text-primary">
                            <SafeText text={result.matchLine} className="whitespace-pre" />
                          </span>
                        ) : null}
                      </span>
                      <span className="shrink-0 text-xs text-muted-foreground">
                        {result.isDirectory ? t("common.dir") : formatSize(result.size)}
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>
        ) : null}
        <DialogFooter>
          <Button type="button" variant="outline" onClick={onClose}>
            {t("common.close")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
