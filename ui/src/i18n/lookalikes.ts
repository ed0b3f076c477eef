/**
 * What the notes of a name that passes for a plain one say it holds, in the
 * interface's language: the back end tells each kind of character that makes
 * it pass (a script's ISO 15924 code, or one of its own kinds) with those
 * characters, and the note names the kinds with the characters' code points.
 */
import { drawnName } from "@/lib/fileNames";

import type { LanguageCode } from "./languages";
import { fillPlaceholders } from "./messages";
import { type FileNameTexts, fileNameTexts } from "./side";

/** A name's verdict as the back end gives it (`Lookalike` of the api). */
export interface LookalikeVerdict {
  looksLike: string;
  holds: Readonly<Record<string, string>>;
}

const KIND_TEXTS: Readonly<Record<string, keyof FileNameTexts>> = {
  wide: "kindWide",
  styled: "kindStyled",
  ligature: "kindLigature",
  numeral: "kindNumeral",
  letter: "kindLetter",
  mark: "kindMark",
  symbol: "kindSymbol",
  punctuation: "kindPunctuation",
};

/** Code points shown per kind; more are left to an ellipsis. */
const SHOWN = 8;

const scriptNames = new Map<LanguageCode, Intl.DisplayNames | null>();

/** The script's name in the language ("Cyrl": "Cyrillic", "Kyrillisch"), or its code where the browser knows none. */
function scriptName(locale: LanguageCode, code: string): string {
  if (!scriptNames.has(locale)) {
    let names: Intl.DisplayNames | null;
    try {
      names = new Intl.DisplayNames([locale], { type: "script", fallback: "code" });
    } catch {
      names = null;
    }
    scriptNames.set(locale, names);
  }
  try {
    return scriptNames.get(locale)?.of(code) ?? code;
  } catch {
    return code;
  }
}

const codePoint = (char: string) => `U+${char.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}`;

/** "Cyrillic: U+0430; full-width forms: U+FF41 U+FF50": each kind the name holds, with its characters' code points. */
export function describeLookalikeHolds(locale: LanguageCode, holds: Readonly<Record<string, string>>): string {
  const texts = fileNameTexts[locale];
  return Object.entries(holds)
    .map(([kind, characters]) => {
      const key = Object.prototype.hasOwnProperty.call(KIND_TEXTS, kind) ? KIND_TEXTS[kind] : undefined;
      const label = key !== undefined ? texts[key] : scriptName(locale, kind);
      const points = [...characters];
      const codes = points.slice(0, SHOWN).map(codePoint).join(" ");
      return `${label}: ${codes}${points.length > SHOWN ? " \u2026" : ""}`;
    })
    .join("; ");
}

/**
 * The values of a look-alike note's placeholders: {plain}, the name it passes
 * for as names are drawn, and {holds}, what it holds.
 */
export function lookalikeValues(locale: LanguageCode, verdict: LookalikeVerdict): { plain: string; holds: string } {
  return { plain: drawnName(verdict.looksLike), holds: describeLookalikeHolds(locale, verdict.holds) };
}

/**
 * The note beside a name that passes for a plain one (the panel's mark, a
 * dialog's note); a name that passes for one of full stops alone ("..") has
 * a note of its own.
 */
export function lookalikeNote(locale: LanguageCode, verdict: LookalikeVerdict): string {
  const texts = fileNameTexts[locale];
  return fillPlaceholders(/^\.+$/.test(verdict.looksLike) ? texts.dotsOnly : texts.mixedScripts, lookalikeValues(locale, verdict));
}
