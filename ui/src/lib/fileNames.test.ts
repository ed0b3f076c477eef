import { describe, expect, it } from "vitest";

import { drawnName, drawnPath, drawnText, textPieces } from "./fileNames";

/** Names that look alike when drawn as they are, each beside the name it would pass for. */
const LOOKALIKES: [string, string, string][] = [
  ["a right-to-left override", "invoice\u202Etxt.exe", "invoiceexe.txt"],
  ["a zero-width space", "a\u200Bb.txt", "ab.txt"],
  ["a zero-width joiner", "a\u200Db.txt", "ab.txt"],
  ["a left-to-right mark", "\u200Eab.txt", "ab.txt"],
  ["an isolate", "a\u2066b\u2069.txt", "ab.txt"],
  ["a byte-order mark", "\uFEFFab.txt", "ab.txt"],
  ["a soft hyphen", "a\u00ADb.txt", "ab.txt"],
  ["a combining grapheme joiner", "a\u034Fb.txt", "ab.txt"],
  ["a variation selector", "a\uFE0Fb.txt", "ab.txt"],
  ["a Hangul filler", "a\u3164b.txt", "ab.txt"],
  ["a tag character", "ab\u{E0041}.txt", "ab.txt"],
  ["a no-break space", "a\u00A0b.txt", "a b.txt"],
  ["an ideographic space", "a\u3000b.txt", "a b.txt"],
  ["a line separator", "a\u2028b.txt", "ab.txt"],
  ["a trailing space", "ab.txt ", "ab.txt"],
  ["a leading space", " ab.txt", "ab.txt"],
  ["a newline", "a\nb.txt", "ab.txt"],
  ["a decomposed accent", "cafe\u0301.txt", "caf\u00E9.txt"],
  ["an angstrom sign", "\u212B.txt", "\u00C5.txt"],
  ["decomposed Hangul", "\u1100\u1161.txt", "\uAC00.txt"],
  ["private use characters", "\uE000.txt", "\uE001.txt"],
  ["the escape mark written out", "invoice\u2039U+202E\u203Atxt.exe", "invoice\u202Etxt.exe"],
];

describe("drawing file names", () => {
  it.each(LOOKALIKES)("%s is drawn apart from the name it looks like", (_what, tricky, plain) => {
    expect(drawnName(tricky)).not.toBe(drawnName(plain));
    expect(drawnName(tricky)).toMatch(/\u2039U\+[0-9A-F]{4,6}\u203A/);
  });

  it("draws the escapes as code points and leaves ordinary names, spaces inside and scripts as they are", () => {
    expect(drawnName("invoice\u202Etxt.exe")).toBe("invoice\u2039U+202E\u203Atxt.exe");
    expect(drawnName("ab\u{E0041}.txt")).toBe("ab\u2039U+E0041\u203A.txt");
    for (const name of ["ab.txt", "a b.txt", "caf\u00E9.txt", "\u05E9\u05DC\u05D5\u05DD.txt", "\u0430pp.js", "\u65E5\u672C.md", ".env"]) {
      expect(drawnName(name)).toBe(name);
    }
  });

  it("draws a name of dots alone apart from the parent folder's row, and leaves dots among other characters as they are", () => {
    for (const [name, drawn] of [
      ["\u2025", "\u2039U+2025\u203A"],
      ["\u2026", "\u2039U+2026\u203A"],
      ["\u2024\u2024", "\u2039U+2024\u203A\u2039U+2024\u203A"],
      [".\u2024", ".\u2039U+2024\u203A"],
      ["\uFF0E\uFF0E", "\u2039U+FF0E\u203A\u2039U+FF0E\u203A"],
      ["\u0660", "\u2039U+0660\u203A"],
    ]) {
      expect(drawnName(name!)).toBe(drawn);
      expect(drawnPath(`/home/m/${name}`)).toBe(`/home/m/${drawn}`);
    }
    // Each character the back end's look-alike rule draws as dots alone.
    for (const code of [0x0660, 0x06f0, 0x0701, 0x0702, 0x2024, 0x2025, 0x2026, 0xa4f8, 0xa4fa, 0xa60e, 0xfe52, 0xff0e, 0x10a50, 0x1d16d]) {
      expect(drawnName(String.fromCodePoint(code)), code.toString(16)).toMatch(/^\u2039U\+[0-9A-F]{4,5}\u203A$/);
    }
    for (const name of [".", "..", "...", ".env", "report\u2026.txt", "\u2026and more.txt", "\u2025txt", "\u0661\u0660\u0660.txt", "\u00B7\u00B7", "\uFE19", "\u30FB\u30FB"]) {
      expect(drawnName(name)).toBe(name);
    }
  });

  it("keeps escapes the back end made in free text readable, and escapes what it did not", () => {
    const text = (t: string) => textPieces(t).map((p) => p.text).join("");
    expect(text("Excluded: a\u2039U+000A\u203Ab ")).toBe("Excluded: a\u2039U+000A\u203Ab ");
    expect(text("Review: a\u200Bb.txt")).toBe("Review: a\u2039U+200B\u203Ab.txt");
    // As plain text (a toast, a tooltip), line breaks stay line breaks.
    expect(drawnText("Destination already exists: /w/invoice\u202Etxt.exe\nsecond line")).toBe(
      "Destination already exists: /w/invoice\u2039U+202E\u203Atxt.exe\nsecond line",
    );
  });
});
