/**
 * File names and paths drawn so that different names never look alike
 * (`lib/fileNames`): each name isolated from its neighbours' direction, what
 * cannot be seen escaped and set apart. `data-file-name` and `data-file-path`
 * mark what was drawn.
 */
import { TriangleAlert } from "lucide-react";
import { Fragment, useMemo } from "react";

import { type Lookalike, useLookalikes } from "@/api";
import { lookalikeNote, useI18n } from "@/i18n";
import { type MarkedLine, type NamePiece, namePieces, pathNames, textPieces } from "@/lib/fileNames";
import { mergeClassNames } from "@/lib/helpers";

function Pieces({ pieces }: { pieces: NamePiece[] }) {
  return (
    <>
      {pieces.map((piece, i) =>
        piece.escaped ? (
          <span key={i} className="name-escape">
            {piece.text}
          </span>
        ) : (
          <Fragment key={i}>{piece.text}</Fragment>
        ),
      )}
    </>
  );
}

interface FileNameProps {
  name: string;
  className?: string;
  title?: string;
  /** Underline the name when it passes for another (where a person approves). */
  flagMixedScripts?: boolean;
  /**
   * Put the panel's look-alike mark behind the name when it passes for
   * another (where a person decides on it).
   */
  markMixedScripts?: boolean;
}

/**
 * One name, in an isolate of its own. Its spaces are kept (two spaces are not
 * drawn as one); it is not wrapped unless `className` says so.
 */
export function FileName(props: FileNameProps) {
  // Only a name a person decides on is judged (and waits for the back end's verdict).
  if (props.flagMixedScripts || props.markMixedScripts) return <JudgedFileName {...props} />;
  return <DrawnFileName name={props.name} className={props.className} title={props.title} />;
}

function DrawnFileName({ name, className, title, mixed = false }: { name: string; className?: string; title?: string; mixed?: boolean }) {
  return (
    <bdi data-file-name="" data-mixed-scripts={mixed ? "" : undefined} className={mergeClassNames("whitespace-pre", className)} title={title}>
      <Pieces pieces={namePieces(name)} />
    </bdi>
  );
}

function JudgedFileName({ name, className, title, flagMixedScripts = false, markMixedScripts = false }: FileNameProps) {
  const looksLike = useLookalikes([name]);
  const verdict = looksLike(name);
  const mixed = verdict !== undefined;
  const drawn = (
    <DrawnFileName name={name} className={mergeClassNames(className, mixed && flagMixedScripts && "name-mixed")} title={title} mixed={mixed} />
  );
  if (!(verdict !== undefined && markMixedScripts)) return drawn;
  return (
    <>
      {drawn}
      <MixedScriptsMark verdict={verdict} className="ml-1 inline-flex align-[-0.125em]" hideLabel />
    </>
  );
}

/**
 * The mark behind a name that passes for another (the back end's look-alike
 * verdict), the same in the panel rows and where a person decides: a glyph
 * with its explanation (what the name holds, what it passes for) as tooltip
 * and (unless the explanation is said beside it) as hidden text.
 */
export function MixedScriptsMark({ verdict, className, hideLabel = false }: { verdict: Lookalike; className?: string; hideLabel?: boolean }) {
  const { locale } = useI18n();
  const label = lookalikeNote(locale, verdict);
  return (
    <span
      className={mergeClassNames("name-mixed-mark inline-flex shrink-0 items-center", className)}
      data-mixed-scripts-mark=""
      title={label}
    >
      <TriangleAlert className="h-3 w-3" aria-hidden="true" strokeWidth={2.5} />
      {hideLabel ? null : <span className="sr-only">{label}</span>}
    </span>
  );
}

/**
 * Where a person decides on files: each name of the paths that passes for
 * another, once, with the panel's mark and its explanation ("⚠ аpple.txt:
 * This name is written … (Cyrillic: U+0430) and may pass for apple.txt.").
 * Inline content, a line each; nothing when no name passes for another.
 */
export function MixedScriptsNote({ paths, className }: { paths: readonly string[]; className?: string }) {
  const { locale } = useI18n();
  // A transfer's list may hold many thousands of names and its dialog redraws with every progress report.
  const all = useMemo(() => [...new Set(paths.flatMap(pathNames))], [paths]);
  const looksLike = useLookalikes(all);
  const judged = useMemo(
    () => all.flatMap((name) => {
      const verdict = looksLike(name);
      return verdict === undefined ? [] : [{ name, verdict }];
    }),
    [all, looksLike],
  );
  if (judged.length === 0) return null;
  return (
    <span className={mergeClassNames("block text-left", className)} data-testid="mixed-scripts-note">
      {judged.map(({ name, verdict }, i) => (
        <span key={i} className="name-mixed-note flex items-start gap-1.5 text-xs">
          <MixedScriptsMark verdict={verdict} className="mt-0.5" hideLabel />
          <span className="min-w-0">
            <FileName name={name} className="whitespace-pre-wrap font-mono-file font-medium" />
            {": "}
            {lookalikeNote(locale, verdict)}
          </span>
        </span>
      ))}
    </span>
  );
}

interface FilePathProps {
  path: string;
  className?: string;
  /** Long names may wrap. */
  wrap?: boolean;
  flagMixedScripts?: boolean;
  markMixedScripts?: boolean;
}

/** A '/'-separated path: left to right, each of its names isolated. */
export function FilePath({ path, className, wrap = false, flagMixedScripts = false, markMixedScripts = false }: FilePathProps) {
  const names = pathNames(path);
  return (
    <span dir="ltr" data-file-path="" className={className}>
      {names.map((name, i) => (
        <Fragment key={i}>
          {i > 0 ? "/" : null}
          {name !== "" ? (
            <FileName
              name={name}
              className={wrap ? "whitespace-pre-wrap" : undefined}
              flagMixedScripts={flagMixedScripts}
              markMixedScripts={markMixedScripts}
            />
          ) : null}
        </Fragment>
      ))}
    </span>
  );
}

/**
 * Text that may hold names (a message, an error of the back end), drawn
 * isolated with what cannot be seen escaped; each of its lines on a line of
 * its own.
 */
export function SafeText({ text, className }: { text: string; className?: string }) {
  const lines = text.split("\n");
  return (
    <>
      {lines.map((line, i) => (
        <Fragment key={i}>
          {i > 0 ? <br /> : null}
          <bdi className={mergeClassNames("whitespace-pre-wrap", className)}>
            <Pieces pieces={textPieces(line)} />
          </bdi>
        </Fragment>
      ))}
    </>
  );
}

/**
 * Lines that name files, one block each, for a person to approve: paths as
 * FilePath, names as FileName (a name that passes for another underlined), texts
 * as SafeText.
 */
export function MarkedLines({ lines, markMixedScripts = false }: { lines: readonly MarkedLine[]; markMixedScripts?: boolean }) {
  return (
    <>
      {lines.map((line, i) => (
        <span key={i} className="block">
          {line.map((piece, k) =>
            typeof piece === "string" ? (
              <SafeText key={k} text={piece} />
            ) : "path" in piece ? (
              <FilePath key={k} path={piece.path} wrap flagMixedScripts markMixedScripts={markMixedScripts} />
            ) : (
              <FileName key={k} name={piece.name} className="whitespace-pre-wrap" flagMixedScripts markMixedScripts={markMixedScripts} />
            ),
          )}
        </span>
      ))}
    </>
  );
}
