import {
  ArrowDown,
  ArrowUp,
  Braces,
  CircleDot,
  Diff,
  Equal,
  EqualApproximately,
  File,
  FileArchive,
  FileCode,
  FileImage,
  FileKey,
  FileMusic,
  FileSpreadsheet,
  FileText,
  FileType,
  FileVideoCamera,
  Folder,
  FolderUp,
  Link,
  type LucideIcon,
  Settings,
  TriangleAlert,
} from "lucide-react";
import { memo } from "react";

import type { FileKind } from "./model";

const GLYPHS: Record<FileKind, LucideIcon> = {
  parent: FolderUp,
  folder: Folder,
  archive: FileArchive,
  image: FileImage,
  audio: FileMusic,
  video: FileVideoCamera,
  text: FileText,
  code: FileCode,
  data: Braces,
  sheet: FileSpreadsheet,
  font: FileType,
  config: Settings,
  key: FileKey,
  file: File,
};

/** A row's 16 px glyph, coloured by its kind; a symbolic link carries a small link badge. */
export const FileGlyph = memo(function FileGlyph({ kind, isSymlink }: { kind: FileKind; isSymlink?: boolean }) {
  const Icon = GLYPHS[kind];
  return (
    <span className="relative inline-flex h-4 w-4 shrink-0" aria-hidden="true">
      <Icon className="file-glyph h-4 w-4" data-kind={kind} strokeWidth={1.75} />
      {isSymlink ? (
        <span className="file-link-mark absolute -bottom-0.5 -right-1 inline-flex h-2.5 w-2.5 items-center justify-center rounded-full">
          <Link className="h-2 w-2" strokeWidth={3} />
        </span>
      ) : null}
    </span>
  );
});

export type CompareStatus = "newer" | "older" | "size-differs" | "local-only" | "remote-only" | "same" | "same-untimed";

const COMPARE_GLYPHS: Record<CompareStatus, LucideIcon> = {
  newer: ArrowUp,
  older: ArrowDown,
  "size-differs": Diff,
  "local-only": CircleDot,
  "remote-only": CircleDot,
  same: Equal,
  "same-untimed": EqualApproximately,
};

/** The key of each compare status's label. */
export const COMPARE_LABEL_KEYS: Record<CompareStatus, string> = {
  newer: "compare.newer",
  older: "compare.older",
  "size-differs": "compare.differs",
  "local-only": "compare.localOnly",
  "remote-only": "compare.remoteOnly",
  same: "compare.same",
  "same-untimed": "compare.sameUntimed",
};

/** A folder-compare mark behind a name: a glyph with the status as tooltip and as hidden text. */
export function CompareMark({ status, label }: { status: CompareStatus; label: string }) {
  const Icon = COMPARE_GLYPHS[status];
  return (
    <span className="compare-mark inline-flex shrink-0 items-center" data-status={status} title={label}>
      <Icon className="h-3 w-3" aria-hidden="true" strokeWidth={2.5} />
      <span className="sr-only">{label}</span>
    </span>
  );
}

/** The mark behind a name that passes for another (the listing's `looksLike`): a glyph with its explanation as tooltip and hidden text. */
export function MixedScriptsMark({ label }: { label: string }) {
  return (
    <span className="name-mixed-mark inline-flex shrink-0 items-center" data-mixed-scripts-mark="" title={label}>
      <TriangleAlert className="h-3 w-3" aria-hidden="true" strokeWidth={2.5} />
      <span className="sr-only">{label}</span>
    </span>
  );
}
