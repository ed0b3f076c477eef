/**
 * How a file name is drawn where a person reads it to decide: different names
 * never look alike. Names stay as they are everywhere else (on disk, in
 * commands, in accessible names); only their drawing escapes what cannot be
 * seen or would turn the text around.
 *
 * Escaped as "‹U+202E›": direction controls, zero-width and other invisible
 * format characters, controls, line and paragraph separators, spaces other
 * than U+0020 (and a U+0020 at either end of a name), characters that draw
 * nothing or only a box (default-ignorable, private-use, unassigned), a
 * character that normalisation would fold into its neighbour or replace
 * ("e" + U+0301 beside "é", U+212B beside "Å"), and the mark "‹" itself: every
 * "‹" drawn begins an escape, so two different names never draw the same text.
 * In a name made only of characters drawn as full stops, every one but the
 * full stop itself is escaped ("‥" as "‹U+2025›"): drawn as it is, it would
 * pass for the parent folder's row "..".
 */

/** A piece of a drawn name: text as it is, or the escape of one character. */
export interface NamePiece {
  text: string;
  escaped: boolean;
}

const ESCAPE_OPEN = "\u2039";
const ALWAYS_ESCAPED = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Co}\p{Cn}\p{Default_Ignorable_Code_Point}]/u;
const SPACE_SEPARATOR = /\p{Zs}/u;
/** Anything the loop below might escape in a text already in normalisation form C. */
const SUSPECT = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Co}\p{Cn}\p{Default_Ignorable_Code_Point}\u2039]|(?! )\p{Zs}|^ | $/u;

/**
 * A name of characters drawn as full stops alone: the stop itself, its
 * other forms and the leaders ("․" "‥" "…" "﹒" "．"), and the characters
 * that Unicode's confusable data draws as a stop (Arabic-Indic zeros, the
 * Syriac stops, the Lisu tone letters, the Vai and Kharoshthi stops, the
 * augmentation dot). The back end's look-alike rule judges the same set.
 */
const DRAWN_AS_DOTS = /^(?:[.\u0660\u06F0\u0701\u0702\u2024\u2025\u2026\uA4F8\uA4FA\uA60E\uFE52\uFF0E\u{10A50}]|\u{1D16D})+$/u;
const PLAIN_DOTS = /^\.+$/;

const escapeOf = (char: string) => `\u2039U+${char.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}\u203a`;

/** Whether normalisation leaves the character alone, and leaves it apart from the one before it. */
function stableAfter(previous: string, char: string): boolean {
  if (char.normalize("NFC") !== char) return false;
  if (previous === "" || previous.normalize("NFC") !== previous) return true;
  const pair = previous + char;
  return pair.normalize("NFC") === pair;
}

function pieces(text: string, { name }: { name: boolean }): NamePiece[] {
  // Most names need nothing: a text in normalisation form C holds no
  // character that normalisation would fold or replace.
  const normal = text.normalize("NFC") === text;
  const dots = name && DRAWN_AS_DOTS.test(text) && !PLAIN_DOTS.test(text);
  if (normal && !dots && !SUSPECT.test(text)) return text === "" ? [] : [{ text, escaped: false }];
  const chars = Array.from(text);
  const out: NamePiece[] = [];
  let plain = "";
  chars.forEach((char, i) => {
    const atEnd = i === 0 || i === chars.length - 1;
    const escaped =
      ALWAYS_ESCAPED.test(char) ||
      (SPACE_SEPARATOR.test(char) && (char !== " " || (name && atEnd))) ||
      (name && char === ESCAPE_OPEN) ||
      (dots && char !== ".") ||
      (!normal && !stableAfter(chars[i - 1] ?? "", char));
    if (!escaped) {
      plain += char;
      return;
    }
    if (plain !== "") out.push({ text: plain, escaped: false });
    plain = "";
    out.push({ text: escapeOf(char), escaped: true });
  });
  if (plain !== "") out.push({ text: plain, escaped: false });
  return out;
}

/** A file or folder name as drawn, in pieces. */
export const namePieces = (name: string): NamePiece[] => pieces(name, { name: true });

/** A file or folder name as drawn. */
export const drawnName = (name: string): string =>
  namePieces(name)
    .map((piece) => piece.text)
    .join("");

/**
 * Free text that may hold names (a risk note, a message), in pieces: the same
 * escapes, but an escape already in the text ("‹U+000A›" from the back end)
 * and spaces at its ends stay as they are.
 */
export const textPieces = (text: string): NamePiece[] => pieces(text, { name: false });

/**
 * Free text as drawn where only text can go (a toast, a tooltip, a native
 * box): what cannot be seen escaped, line breaks kept.
 */
export const drawnText = (text: string): string =>
  text
    .split("\n")
    .map((line) =>
      textPieces(line)
        .map((piece) => piece.text)
        .join(""),
    )
    .join("\n");

/** The names of a '/'-separated path: the separators stay between them. */
export const pathNames = (path: string): string[] => path.split("/");

/** A path as drawn (for a tooltip, where nothing can be isolated). */
export const drawnPath = (path: string): string => pathNames(path).map(drawnName).join("/");

/** A piece of a line that may name files: its own text, a path, or one name. */
export type MarkedPiece = string | { path: string } | { name: string };
export type MarkedLine = readonly MarkedPiece[];

/** The lines as drawn, one text line each (what a copy of the drawing gives). */
export function markedText(lines: readonly MarkedLine[]): string {
  const piece = (p: MarkedPiece) =>
    typeof p === "string"
      ? textPieces(p)
          .map((q) => q.text)
          .join("")
      : "path" in p
        ? drawnPath(p.path)
        : drawnName(p.name);
  return lines.map((line) => line.map(piece).join("")).join("\n");
}

/**
 * A template holding "{name}" as a line whose name is drawn as a name
 * ("Name mixes …: {name}").
 */
export function namedLine(template: string, name: string): MarkedLine {
  const at = template.indexOf("{name}");
  if (at < 0) return [template];
  return [template.slice(0, at), { name }, template.slice(at + "{name}".length)].filter((p) => p !== "");
}
