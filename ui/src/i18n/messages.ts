import { englishMessages, type MessageOverrides, type Messages, type Namespace } from "./en";
import { type LanguageCode, isLanguageCode } from "./languages";
import { czechMessages } from "./locales/cs";
import { germanMessages } from "./locales/de";
import { spanishMessages } from "./locales/es";
import { polishMessages } from "./locales/pl";
import { slovakMessages } from "./locales/sk";
import { operationMessages } from "./operation";

/** The languages' own names, shown as the picker's tooltips. */
export const nativeNames: Record<LanguageCode, string> = {
  cs: "Čeština",
  en: "English",
  de: "Deutsch",
  sk: "Slovenčina",
  pl: "Polski",
  es: "Español",
};

/** What each language gives over the English base. */
export const localeOverrides: Record<LanguageCode, MessageOverrides> = {
  cs: czechMessages,
  en: {},
  de: germanMessages,
  sk: slovakMessages,
  pl: polishMessages,
  es: spanishMessages,
};

/**
 * One language's table: every namespace of the English base with the
 * language's texts laid over it key by key, and its own native name.
 */
export function buildLocaleMessages(nativeName: string, overrides: MessageOverrides): Messages {
  const built: Record<string, Record<string, string>> = {};
  for (const namespace of Object.keys(englishMessages) as Namespace[]) {
    const given = namespace === "meta" ? undefined : overrides[namespace];
    built[namespace] = { ...englishMessages[namespace], ...(given as Record<string, string> | undefined) };
  }
  built.meta = { nativeName };
  return built as Messages;
}

export const localeMessages: Record<LanguageCode, Messages> = {
  cs: buildLocaleMessages(nativeNames.cs, localeOverrides.cs),
  en: englishMessages,
  de: buildLocaleMessages(nativeNames.de, localeOverrides.de),
  sk: buildLocaleMessages(nativeNames.sk, localeOverrides.sk),
  pl: buildLocaleMessages(nativeNames.pl, localeOverrides.pl),
  es: buildLocaleMessages(nativeNames.es, localeOverrides.es),
};

/** Placeholder values of `t`: absent or null values leave their placeholder as it is. */
export type MessageValues = Record<string, string | number | boolean | null | undefined>;

function walk(root: unknown, path: readonly string[]): unknown {
  let node = root;
  for (const step of path) {
    if (node === null || typeof node !== "object" || !Object.prototype.hasOwnProperty.call(node, step)) {
      return undefined;
    }
    node = (node as Record<string, unknown>)[step];
  }
  return node;
}

/** Replaces each {name} whose value is given; other placeholders stay visible. */
export function fillPlaceholders(text: string, values: MessageValues): string {
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => {
    const value = Object.prototype.hasOwnProperty.call(values, name) ? values[name] : undefined;
    return value === undefined || value === null ? whole : String(value);
  });
}

/**
 * Chooses the forms of a count: each "{count, plural, one {# file} few {#
 * files} other {# files}}" in the text becomes the form the language's plural
 * rules choose for the value of `count` ("#" standing for the number), or the
 * `other` form when the text gives none for that category; an "=N" form wins
 * for exactly N. A count whose value is not given leaves its block as it is.
 */
export function selectPlurals(locale: string, text: string, values: MessageValues): string {
  const opening = /\{([A-Za-z0-9_]+),\s*plural,/g;
  let out = "";
  let from = 0;
  for (let match = opening.exec(text); match !== null; match = opening.exec(text)) {
    const forms = new Map<string, string>();
    let at = match.index + match[0].length;
    let closed = false;
    // Forms: a selector and a braced text (braces inside it nested), until the block's "}".
    while (at < text.length) {
      while (/\s/.test(text[at] ?? "")) at += 1;
      if (text[at] === "}") {
        closed = true;
        at += 1;
        break;
      }
      const selector = /^(=\d+|[a-z]+)\s*\{/.exec(text.slice(at));
      if (!selector) break;
      let depth = 1;
      let end = at + selector[0].length;
      for (; end < text.length && depth > 0; end += 1) {
        if (text[end] === "{") depth += 1;
        else if (text[end] === "}") depth -= 1;
      }
      if (depth !== 0) break;
      forms.set(selector[1] ?? "", text.slice(at + selector[0].length, end - 1));
      at = end;
    }
    const name = match[1] ?? "";
    const value = Object.prototype.hasOwnProperty.call(values, name) ? values[name] : undefined;
    const count = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : Number.NaN;
    if (!closed || Number.isNaN(count)) continue;
    const form = forms.get(`=${count}`) ?? forms.get(new Intl.PluralRules(locale).select(count)) ?? forms.get("other") ?? "";
    out += text.slice(from, match.index) + form.replace(/#/g, String(value));
    from = at;
    opening.lastIndex = at;
  }
  return out + text.slice(from);
}

/**
 * Looks a dotted key up: "operation.{key}" in the operation dictionary, any
 * other key in the language's table, then in English. A key that names no
 * text (unknown, or a whole namespace) answers the key itself. Counts take
 * their plural forms (`selectPlurals`) before the placeholders are filled.
 */
export function translate(locale: LanguageCode, key: string, values?: MessageValues): string {
  const path = key.split(".");
  let found = walk({ operation: operationMessages[locale] }, path);
  if (found === undefined) found = walk(localeMessages[locale], path);
  if (found === undefined) found = walk(englishMessages, path);
  if (typeof found !== "string") return key;
  return values ? fillPlaceholders(selectPlurals(locale, found, values), values) : found;
}

/**
 * The language of the document's `lang` attribute, for code that runs
 * outside the component tree; English when that code has no table.
 */
export function documentLanguage(doc: Document | undefined = globalThis.document): LanguageCode {
  const lang = doc?.documentElement?.lang ?? "";
  return isLanguageCode(lang) ? lang : "en";
}
