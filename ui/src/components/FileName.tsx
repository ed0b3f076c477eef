/**
 * File names and paths drawn so that different names never look alike
 * (`lib/fileNames`): each name isolated from its neighbours' direction, what
 * cannot be seen escaped and set apart. `data-file-name` and `data-file-path`
 * mark what was drawn.
 */
import { Fragment } from "react";

import { type MarkedLine, mixesScripts, type NamePiece, namePieces, pathNames, textPieces } from "@/lib/fileNames";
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
  /** Underline the name when a word of it mixes Latin, Cyrillic or Greek letters (where a person approves). */
  flagMixedScripts?: boolean;
}

/**
 * One name, in an isolate of its own. Its spaces are kept (two spaces are not
 * drawn as one); it is not wrapped unless `className` says so.
 */
export function FileName({ name, className, title, flagMixedScripts = false }: FileNameProps) {
  const mixed = flagMixedScripts && mixesScripts(name);
  return (
    <bdi
      data-file-name=""
      data-mixed-scripts={mixed ? "" : undefined}
      className={mergeClassNames("whitespace-pre", className, mixed && "name-mixed")}
      title={title}
    >
      <Pieces pieces={namePieces(name)} />
    </bdi>
  );
}

interface FilePathProps {
  path: string;
  className?: string;
  /** Long names may wrap. */
  wrap?: boolean;
  flagMixedScripts?: boolean;
}

/** A '/'-separated path: left to right, each of its names isolated. */
export function FilePath({ path, className, wrap = false, flagMixedScripts = false }: FilePathProps) {
  const names = pathNames(path);
  return (
    <span dir="ltr" data-file-path="" className={className}>
      {names.map((name, i) => (
        <Fragment key={i}>
          {i > 0 ? "/" : null}
          {name !== "" ? (
            <FileName name={name} className={wrap ? "whitespace-pre-wrap" : undefined} flagMixedScripts={flagMixedScripts} />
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
 * FilePath, names as FileName (a name that mixes scripts underlined), texts
 * as SafeText.
 */
export function MarkedLines({ lines }: { lines: readonly MarkedLine[] }) {
  return (
    <>
      {lines.map((line, i) => (
        <span key={i} className="block">
          {line.map((piece, k) =>
            typeof piece === "string" ? (
              <SafeText key={k} text={piece} />
            ) : "path" in piece ? (
              <FilePath key={k} path={piece.path} wrap flagMixedScripts />
            ) : (
              <FileName key={k} name={piece.name} className="whitespace-pre-wrap" flagMixedScripts />
            ),
          )}
        </span>
      ))}
    </>
  );
}
