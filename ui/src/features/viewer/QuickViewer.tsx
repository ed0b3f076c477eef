import { Binary, Eye, X } from "lucide-react";
import { type ReactNode, useEffect, useRef, useState } from "react";

import {
  archiveReadHex,
  archiveReadText,
  errorText,
  type FileContent,
  fsReadHex,
  fsReadText,
  type HexLine,
} from "@/api";
import { FileName, SafeText } from "@/components/FileName";
import { Button } from "@/components/ui/button";
import { FileGlyph, fileKind, formatSize } from "@/features/panels";
import { useI18n, viewerLabels } from "@/i18n";
import { drawnPath } from "@/lib/fileNames";
import { mergeClassNames } from "@/lib/helpers";

import { baseName, HEX_READ_LENGTH, hexOffset, readLimitFor } from "./model";
import { PdfPreview } from "./PdfPreview";

type Mode = "text" | "hex";

export interface QuickViewerProps {
  /** A local file, or null for an archive entry. */
  filePath: string | null;
  /** Both given for an entry of an archive that the panel has opened. */
  archivePath?: string | null;
  archiveEntryPath?: string | null;
  /** For the file glyph. */
  isSymlink?: boolean;
  /**
   * What the panel's listing says of the file now (its change token, else
   * its size and time): a new value (the editor saved it, the panel was
   * listed again) reads the file again.
   */
  revision?: string | null;
  onClose: () => void;
}

/**
 * Shows a file in the place of the other panel: its text, an image, a PDF
 * document, or its first kilobyte in hex. Each change of the file, of its
 * revision or of the mode starts one read; the answer of a read that was
 * overtaken is dropped.
 */
export function QuickViewer({ filePath, archivePath, archiveEntryPath, isSymlink = false, revision = null, onClose }: QuickViewerProps) {
  const { t, locale } = useI18n();
  const labels = viewerLabels[locale];
  const [mode, setMode] = useState<Mode>("text");
  const [content, setContent] = useState<FileContent | null>(null);
  const [hexLines, setHexLines] = useState<HexLine[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const loads = useRef(0);

  const entry = !filePath && archivePath && archiveEntryPath ? { archivePath, entryPath: archiveEntryPath } : null;
  const testedName = entry ? entry.entryPath : (filePath ?? "");
  const name = baseName(testedName);

  useEffect(() => {
    if (!filePath && !entry) return;
    const load = ++loads.current;
    const current = () => loads.current === load;
    setContent(null);
    setHexLines([]);
    setError("");
    setLoading(true);
    (async () => {
      try {
        if (mode === "hex") {
          const lines = entry
            ? await archiveReadHex(entry.archivePath, entry.entryPath, 0, HEX_READ_LENGTH)
            : await fsReadHex(filePath as string, 0, HEX_READ_LENGTH);
          if (current()) setHexLines(lines);
          return;
        }
        const limit = readLimitFor(testedName);
        const record = entry
          ? await archiveReadText(entry.archivePath, entry.entryPath, limit)
          : await fsReadText(filePath as string, limit);
        if (!current()) return;
        setContent(record);
        if (record.fileType === "binary") setMode("hex");
      } catch (failure) {
        if (current()) setError(errorText(failure));
      } finally {
        if (current()) setLoading(false);
      }
    })();
    return () => {
      // Unmounting or a new load drops this one's answer.
      if (loads.current === load) loads.current += 1;
    };
    // The entry object is rebuilt every render; its two texts are the dependency.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [filePath, entry?.archivePath, entry?.entryPath, mode, testedName, revision]);

  if (!filePath && !entry) return null;

  const toggle = (target: Mode, label: string, icon: ReactNode) => (
    <Button
      type="button"
      variant="ghost"
      size="sm"
      aria-pressed={mode === target}
      className={mergeClassNames("h-7 gap-1 px-2 text-xs", mode === target && "bg-accent text-accent-foreground")}
      onClick={() => setMode(target)}
    >
      {icon}
      {label}
    </Button>
  );

  return (
    <section
      aria-label={name}
      className="flex h-full min-h-0 flex-col overflow-hidden rounded-md border bg-panel text-foreground"
      data-testid="quick-viewer"
    >
      <header className="flex h-9 shrink-0 items-center gap-2 border-b bg-panel-header px-2">
        <FileGlyph kind={fileKind({ name, isDirectory: false })} isSymlink={isSymlink} />
        <span className="min-w-0 flex-1 truncate text-sm font-medium" title={drawnPath(testedName)}>
          <FileName name={name} />
        </span>
        <div className="flex items-center gap-0.5" role="group">
          {toggle("text", labels.preview, <Eye />)}
          {toggle("hex", "Hex", <Binary />)}
        </div>
        <Button type="button" variant="ghost" size="icon" className="h-7 w-7" aria-label={t("common.close")} title={t("common.close")} onClick={onClose}>
          <X />
        </Button>
      </header>
      <div className="min-h-0 flex-1 overflow-auto p-3" aria-busy={loading}>
        {loading ? (
          <p className="text-sm text-muted-foreground">{t("quickView.loading")}</p>
        ) : error ? (
          <p className="whitespace-pre-wrap break-words text-sm text-destructive" role="alert">
            <SafeText text={error} />
          </p>
        ) : mode === "hex" ? (
          <HexView lines={hexLines} />
        ) : content ? (
          <ContentView content={content} name={name} />
        ) : null}
      </div>
      {content && mode === "text" ? (
        <footer className="flex h-7 shrink-0 items-center gap-3 border-t bg-status px-3 text-xs text-muted-foreground" data-testid="viewer-footer">
          <span>{content.encoding}</span>
          {content.fileType === "text" ? <span>{t("quickView.lines", { count: content.totalLines })}</span> : null}
          {content.truncated ? <span className="font-medium text-[hsl(var(--folder-color))]">{labels.partial}</span> : null}
          <span className="ml-auto">{formatSize(content.size)}</span>
        </footer>
      ) : null}
    </section>
  );
}

function ContentView({ content, name }: { content: FileContent; name: string }) {
  const { t } = useI18n();
  if (content.fileType === "image") {
    return content.previewDataUrl ? (
      <div className="flex h-full items-center justify-center">
        <img src={content.previewDataUrl} alt={name} className="max-h-[60vh] max-w-full object-contain" />
      </div>
    ) : (
      <p className="text-sm text-muted-foreground">{t("quickView.imageTooLarge", { size: formatSize(content.size) })}</p>
    );
  }
  if (content.fileType === "pdf") {
    return content.previewDataUrl ? (
      <PdfPreview dataUrl={content.previewDataUrl} title={name} />
    ) : (
      <p className="text-sm text-muted-foreground">{t("quickView.pdfTooLarge", { size: formatSize(content.size) })}</p>
    );
  }
  return <pre className="whitespace-pre-wrap break-all font-mono-file text-xs leading-5">{content.content}</pre>;
}

function HexView({ lines }: { lines: HexLine[] }) {
  return (
    <table className="font-mono-file text-xs leading-5" aria-label="Hex">
      <tbody>
        {lines.map((line) => (
          <tr key={line.offset}>
            <td className="pr-4 text-muted-foreground">{hexOffset(line.offset)}</td>
            <td className="whitespace-pre pr-4">{line.hex}</td>
            <td className="whitespace-pre text-muted-foreground">{line.ascii}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
