import { describe, expect, it } from "vitest";

import type { LanguageCode } from "./languages";
import { describeLookalikeHolds, lookalikeNote } from "./lookalikes";

describe("what a name that passes for a plain one holds", () => {
  it.each<[LanguageCode, Record<string, string>, string]>([
    ["en", { Cyrl: "\u0441\u043e\u0440" }, "Cyrillic: U+0441 U+043E U+0440"],
    ["en", { Grek: "\u03b1", letter: "\u0269" }, "Greek: U+03B1; phonetic and other special letters: U+0269"],
    ["en", { wide: "\uff41\uff50\uff4c\uff45" }, "full-width forms: U+FF41 U+FF50 U+FF4C U+FF45"],
    ["en", { styled: "\u{1d41a}" }, "mathematical and other styled forms: U+1D41A"],
    ["en", { numeral: "\u2170", ligature: "\ufb01", mark: "\u0307", symbol: "\u2223" }, "roman numerals: U+2170; ligatures: U+FB01; marks over letters: U+0307; symbols: U+2223"],
    ["en", { letter: "\u1d00", symbol: "\u212a", punctuation: "\u2024" }, "phonetic and other special letters: U+1D00; symbols: U+212A; punctuation drawn like . / - _: U+2024"],
    ["de", { punctuation: "\u2215" }, "Satzzeichen ähnlich . / - _: U+2215"],
    ["en", { wide: "\uff41\uff42\uff43\uff44\uff45\uff46\uff47\uff48\uff49" }, "full-width forms: U+FF41 U+FF42 U+FF43 U+FF44 U+FF45 U+FF46 U+FF47 U+FF48 \u2026"],
    // Scripts by the browser's names in the language.
    ["de", { Cyrl: "\u0430" }, "Kyrillisch: U+0430"],
    ["cs", { wide: "\uff41" }, "plnošířkové tvary: U+FF41"],
    ["es", { Armn: "\u0585" }, "armenio: U+0585"],
  ])("%s %j: %s", (locale, holds, described) => {
    expect(describeLookalikeHolds(locale, holds)).toBe(described);
  });

  it("says what the name passes for, drawn as names are drawn", () => {
    expect(lookalikeNote("en", { looksLike: "apple.txt", holds: { Cyrl: "\u0430" } })).toBe(
      "This name is written, wholly or in part, in characters that only look like plain Latin letters (Cyrillic: U+0430) and may pass for apple.txt.",
    );
    expect(lookalikeNote("pl", { looksLike: "a\u000Ab.txt", holds: { Cyrl: "\u0430" } })).toBe(
      "Ta nazwa jest w całości lub w części zapisana znakami tylko podobnymi do zwykłych liter łacińskich (cyrylica: U+0430) i może wyglądać jak a\u2039U+000A\u203Ab.txt.",
    );
  });

  it("says that a name of dots alone is not the parent folder, and keeps the ordinary note for a name with dots among letters", () => {
    expect(lookalikeNote("en", { looksLike: "..", holds: { punctuation: "\u2025" } })).toBe(
      "This name is made only of characters drawn like full stops (punctuation drawn like . / - _: U+2025) and may pass for ..; it is neither the parent folder (..) nor this folder (.).",
    );
    expect(lookalikeNote("de", { looksLike: ".", holds: { Arab: "\u0660" } })).toBe(
      "Dieser Name besteht nur aus Zeichen, die wie Punkte aussehen (Arabisch: U+0660), und kann wie . aussehen; er ist weder der übergeordnete Ordner (..) noch dieser Ordner (.).",
    );
    expect(lookalikeNote("en", { looksLike: "main.js", holds: { punctuation: "\u2024" } })).toMatch(/^This name is written, wholly or in part/);
  });
});
