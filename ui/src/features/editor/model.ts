/**
 * Pure rules of the text editor: the text area works on LF-only text, and
 * every change is merged back into the kept text so that the file's own line
 * endings survive; the line-number gutter follows the text area's scrolling.
 */

/** Every CRLF and every lone CR turned into LF. */
export function normaliseLineEndings(text: string): string {
  return text.replace(/\r\n?/g, "\n");
}

/** Where normalised position `index` of `kept` lies in `kept` itself (a CRLF counts as one there). */
function keptIndex(kept: string, index: number): number {
  let k = 0;
  for (let n = 0; n < index; n += 1) {
    k += kept.charCodeAt(k) === 13 && kept.charCodeAt(k + 1) === 10 ? 2 : 1;
  }
  return k;
}

/**
 * Merges the text area's new LF-only `value` into the `kept` text: unchanged
 * lines keep their endings byte for byte, and only the edited stretch takes
 * the file's first line break. A file that uses CRLF alone stays CRLF alone.
 */
export function mergeLineEndings(kept: string, value: string): string {
  if (!kept.includes("\r")) return value;
  const normalised = normaliseLineEndings(kept);
  if (normalised === value) return kept;
  const lineBreak = /\r\n|\r|\n/.exec(kept)?.[0] ?? "\n";
  if (lineBreak === "\r\n" && !/\r(?!\n)|(?<!\r)\n/.test(kept)) return value.replace(/\n/g, "\r\n");

  const shorter = Math.min(normalised.length, value.length);
  let prefix = 0;
  while (prefix < shorter && normalised.charCodeAt(prefix) === value.charCodeAt(prefix)) prefix += 1;
  let suffix = 0;
  while (
    suffix < shorter - prefix &&
    normalised.charCodeAt(normalised.length - 1 - suffix) === value.charCodeAt(value.length - 1 - suffix)
  ) {
    suffix += 1;
  }
  const middle = value.slice(prefix, value.length - suffix).replace(/\n/g, lineBreak);
  return kept.slice(0, keptIndex(kept, prefix)) + middle + kept.slice(keptIndex(kept, normalised.length - suffix));
}

/**
 * The kept text after the text area changed to `value`. When the shown text
 * is the file's text again, the file's own bytes come back, so undoing an edit
 * by hand always makes the editor clean, whatever endings it touched.
 */
export function nextKeptText(fileContent: string, kept: string, value: string): string {
  if (normaliseLineEndings(fileContent) === value) return fileContent;
  return mergeLineEndings(kept, value);
}

/** Lines of the shown (LF-only) text, as the text area draws them. */
export function lineCount(shown: string): number {
  let count = 1;
  for (let i = 0; i < shown.length; i += 1) if (shown.charCodeAt(i) === 10) count += 1;
  return count;
}

export const GUTTER_ROW_HEIGHT = 24;
export const GUTTER_MAX_ROWS = 150;

export interface GutterWindow {
  /** The line numbers to draw, from the first visible line on. */
  numbers: number[];
  /** How far the numbers move up, in pixels, to follow a scroll between rows. */
  shift: number;
}

/** The gutter's numbers for a scroll offset: at most 150 from the first visible line, never past the last line. */
export function gutterWindow(scrollTop: number, lines: number): GutterWindow {
  const top = Math.max(0, scrollTop);
  const first = Math.floor(top / GUTTER_ROW_HEIGHT);
  const last = Math.min(lines, first + GUTTER_MAX_ROWS);
  const numbers: number[] = [];
  for (let n = first + 1; n <= last; n += 1) numbers.push(n);
  return { numbers, shift: top % GUTTER_ROW_HEIGHT };
}
