import { describe, expect, it } from "vitest";

import { englishMessages, type Namespace } from "./en";
import { detectLanguage, type LanguageCode, supportedLanguages } from "./languages";
import { localeMessages, localeOverrides, nativeNames, selectPlurals, translate } from "./messages";
import { operationMessages } from "./operation";
import { formatFileCount, formatItemCounts, formatPlural } from "./plural";
import { codexPlanTexts, fileNameTexts, folderPluralForms, panelMenuLabels, viewerLabels } from "./side";

const codes = supportedLanguages.map((language) => language.value);
const namespaces = Object.keys(englishMessages) as Namespace[];
const keysOf = (namespace: Namespace) => Object.keys(englishMessages[namespace]);
const dotted = (namespace: string, keys: string[]) => keys.map((key) => `${namespace}.${key}`);

/** Every key of the English base, dotted. */
const allKeys = namespaces.flatMap((namespace) => dotted(namespace, keysOf(namespace)));

/** What German leaves in English: whole namespaces and the tails and groups of others. */
const germanLeavesEnglish = [
  ...dotted("filePanel", keysOf("filePanel")),
  ...dotted("codex", keysOf("codex")),
  ...dotted("deleteStatus", keysOf("deleteStatus").filter((key) => key !== "completed")),
  ...dotted("settings", keysOf("settings").slice(keysOf("settings").indexOf("integrations"))),
  ...dotted("toolbar", keysOf("toolbar").filter((key) => key.startsWith("menu"))),
  ...dotted("dialogs", keysOf("dialogs").slice(keysOf("dialogs").indexOf("targetFolder"))),
  ...dotted("toasts", ["contextMenuNoItems", "contextMenuOpenFailed", "aiLocalTextOnly"]),
];
const slavicAndSpanishLeaveEnglish = [
  ...germanLeavesEnglish,
  ...dotted("hostingDialog", keysOf("hostingDialog")),
  ...dotted("compare", keysOf("compare")),
  ...dotted("quickView", keysOf("quickView").filter((key) => key !== "lines")),
];

function givenKeys(code: LanguageCode): string[] {
  const overrides = localeOverrides[code] as Record<string, Record<string, string>>;
  return ["meta.nativeName", ...Object.entries(overrides).flatMap(([namespace, texts]) => dotted(namespace, Object.keys(texts)))];
}

/** The placeholders of a text, a count chosen by its plural forms among them. */
const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)(?:\}|,\s*plural,)/g)].map((m) => m[1]).sort();

describe("the English base", () => {
  it("has the namespaces in order with their numbers of keys", () => {
    expect(namespaces.map((namespace) => [namespace, keysOf(namespace).length])).toEqual([
      ["meta", 1], ["common", 15], ["filePanel", 7], ["settings", 73], ["toolbar", 21], ["about", 14],
      ["hostingDialog", 22], ["driveSelector", 8], ["search", 12], ["transferDialog", 22], ["compare", 9],
      ["editor", 7], ["quickView", 4], ["codex", 2], ["transferStatus", 23], ["deleteStatus", 4],
      ["transferQueue", 1], ["functionKeys", 6], ["contextMenu", 34], ["hostingTabs", 6], ["properties", 9],
      ["dialogs", 18], ["toasts", 10],
    ]);
    expect(allKeys).toHaveLength(328);
  });
});

describe("each language gives exactly its keys", () => {
  it.each<[LanguageCode, string[], number]>([
    ["cs", [], 328],
    ["de", germanLeavesEnglish, 246],
    ["sk", slavicAndSpanishLeaveEnglish, 212],
    ["pl", slavicAndSpanishLeaveEnglish, 212],
    ["es", slavicAndSpanishLeaveEnglish, 212],
  ])("%s", (code, leftInEnglish, count) => {
    const expected = allKeys.filter((key) => !leftInEnglish.includes(key));
    expect(givenKeys(code)).toEqual(expected);
    expect(expected).toHaveLength(count);
  });

  it.each(codes.filter((code) => code !== "en"))("%s: every given text is its own, with the English placeholders", (code) => {
    const overrides = localeOverrides[code] as Record<string, Record<string, string>>;
    for (const [namespace, texts] of Object.entries(overrides)) {
      for (const [key, text] of Object.entries(texts)) {
        const english = (englishMessages as Record<string, Record<string, string>>)[namespace]?.[key] ?? "";
        expect(text.trim(), `${code} ${namespace}.${key}`).not.toBe("");
        expect(placeholders(text), `${code} ${namespace}.${key}`).toEqual(placeholders(english));
      }
    }
  });

  it("every built table has every key, English where a language gives none, and its own name", () => {
    for (const code of codes) {
      const table = localeMessages[code] as Record<string, Record<string, string>>;
      expect(Object.keys(table)).toEqual(namespaces);
      for (const namespace of namespaces) expect(Object.keys(table[namespace] ?? {})).toEqual(keysOf(namespace));
      expect(table.meta?.nativeName).toBe(nativeNames[code]);
    }
    expect(localeMessages.de.filePanel.name).toBe("Name");
    expect(localeMessages.sk.quickView.loading).toBe("Loading...");
  });

  it.each<[string, Record<LanguageCode, object>]>([
    ["operation", operationMessages],
    ["panelMenuLabels", panelMenuLabels],
    ["viewerLabels", viewerLabels],
    ["codexPlanTexts", codexPlanTexts],
    ["fileNameTexts", fileNameTexts],
  ])("the %s dictionary is complete in every language", (_, dictionary) => {
    const english = Object.keys(dictionary.en);
    for (const code of codes) {
      const texts = dictionary[code] as Record<string, string>;
      expect(Object.keys(texts), code).toEqual(english);
      for (const text of Object.values(texts)) expect(text.trim()).not.toBe("");
    }
  });

  it("has the twelve operation keys and the fifteen panel-menu keys", () => {
    expect(Object.keys(operationMessages.en)).toHaveLength(12);
    expect(Object.keys(panelMenuLabels.en)).toHaveLength(15);
    expect(Object.keys(viewerLabels.en)).toHaveLength(4);
    expect(Object.keys(codexPlanTexts.en)).toHaveLength(12);
  });
});

describe("t", () => {
  it.each<[LanguageCode, string, Record<string, unknown> | undefined, string]>([
    ["en", "common.selectedCount", { count: 3 }, "3 selected"],
    ["en", "common.selectedCount", undefined, "{count} selected"],
    ["en", "common.selectedCount", { count: null }, "{count} selected"],
    ["en", "common.selectedCount", {}, "{count} selected"],
    ["en", "common.selectedCount", { count: 0 }, "0 selected"],
    ["en", "about.installing", { percent: 42.5 }, "Installing... 42.5 %"],
    ["en", "hostingTabs.deleteMessage", { name: "Site {name}" }, 'The account "Site {name}" will be removed from saved connections including its password.'],
    ["en", "common", undefined, "common"],
    ["en", "common.nothing", undefined, "common.nothing"],
    ["en", "nothing.at.all", undefined, "nothing.at.all"],
    ["en", "common.close.deeper", undefined, "common.close.deeper"],
    ["en", "", undefined, ""],
    ["cs", "operation.invalidName", undefined, "Neplatný název souboru."],
    ["en", "operation.invalidName", undefined, "Invalid file name."],
    ["cs", "operation", undefined, "operation"],
    ["en", "operation.close", undefined, "operation.close"],
    ["de", "filePanel.name", undefined, "Name"],
    ["de", "common.close", undefined, "Schließen"],
    ["pl", "hostingDialog.testConnection", undefined, "Test connection"],
    ["es", "common.selectedCount", { count: 2 }, "Seleccionados: 2"],
    ["en", "meta.nativeName", undefined, "English"],
    ["sk", "meta.nativeName", undefined, "Slovenčina"],
    ["en", "constructor", undefined, "constructor"],
    ["en", "common.toString", undefined, "common.toString"],
  ])("%s: t(%j, %j) is %j", (code, key, values, expected) => {
    expect(translate(code, key, values as never)).toBe(expected);
  });
});

describe("counts in the messages take the language's plural forms", () => {
  const counts = [0, 1, 2, 3, 4, 5, 11, 12, 21, 22, 25, 100, 101, 102, 1.5];
  /** Each language's texts of these counts, by count. */
  const forms: Record<LanguageCode, Record<string, string[]>> = {
    en: {
      "editor.lines": ["0 lines", "1 line", "2 lines", "3 lines", "4 lines", "5 lines", "11 lines", "12 lines", "21 lines", "22 lines", "25 lines", "100 lines", "101 lines", "102 lines", "1.5 lines"],
      "transferStatus.errors": ["0 errors", "1 error", "2 errors", "3 errors", "4 errors", "5 errors", "11 errors", "12 errors", "21 errors", "22 errors", "25 errors", "100 errors", "101 errors", "102 errors", "1.5 errors"],
    },
    cs: {
      "editor.lines": ["0 řádků", "1 řádek", "2 řádky", "3 řádky", "4 řádky", "5 řádků", "11 řádků", "12 řádků", "21 řádků", "22 řádků", "25 řádků", "100 řádků", "101 řádků", "102 řádků", "1.5 řádků"],
      "transferStatus.errors": ["0 chyb", "1 chyba", "2 chyby", "3 chyby", "4 chyby", "5 chyb", "11 chyb", "12 chyb", "21 chyb", "22 chyb", "25 chyb", "100 chyb", "101 chyb", "102 chyb", "1.5 chyb"],
    },
    sk: {
      "editor.lines": ["0 riadkov", "1 riadok", "2 riadky", "3 riadky", "4 riadky", "5 riadkov", "11 riadkov", "12 riadkov", "21 riadkov", "22 riadkov", "25 riadkov", "100 riadkov", "101 riadkov", "102 riadkov", "1.5 riadkov"],
      "transferStatus.errors": ["0 chýb", "1 chyba", "2 chyby", "3 chyby", "4 chyby", "5 chýb", "11 chýb", "12 chýb", "21 chýb", "22 chýb", "25 chýb", "100 chýb", "101 chýb", "102 chýb", "1.5 chýb"],
    },
    pl: {
      "editor.lines": ["0 wierszy", "1 wiersz", "2 wiersze", "3 wiersze", "4 wiersze", "5 wierszy", "11 wierszy", "12 wierszy", "21 wierszy", "22 wiersze", "25 wierszy", "100 wierszy", "101 wierszy", "102 wiersze", "1.5 wierszy"],
      "transferStatus.errors": ["0 błędów", "1 błąd", "2 błędy", "3 błędy", "4 błędy", "5 błędów", "11 błędów", "12 błędów", "21 błędów", "22 błędy", "25 błędów", "100 błędów", "101 błędów", "102 błędy", "1.5 błędów"],
    },
    de: {
      "editor.lines": ["0 Zeilen", "1 Zeile", "2 Zeilen", "3 Zeilen", "4 Zeilen", "5 Zeilen", "11 Zeilen", "12 Zeilen", "21 Zeilen", "22 Zeilen", "25 Zeilen", "100 Zeilen", "101 Zeilen", "102 Zeilen", "1.5 Zeilen"],
      "transferStatus.errors": ["0 Fehler", "1 Fehler", "2 Fehler", "3 Fehler", "4 Fehler", "5 Fehler", "11 Fehler", "12 Fehler", "21 Fehler", "22 Fehler", "25 Fehler", "100 Fehler", "101 Fehler", "102 Fehler", "1.5 Fehler"],
    },
    es: {
      "editor.lines": ["0 líneas", "1 línea", "2 líneas", "3 líneas", "4 líneas", "5 líneas", "11 líneas", "12 líneas", "21 líneas", "22 líneas", "25 líneas", "100 líneas", "101 líneas", "102 líneas", "1.5 líneas"],
      "transferStatus.errors": ["0 errores", "1 error", "2 errores", "3 errores", "4 errores", "5 errores", "11 errores", "12 errores", "21 errores", "22 errores", "25 errores", "100 errores", "101 errores", "102 errores", "1.5 errores"],
    },
  };
  it.each(codes)("%s: lines and errors", (code) => {
    for (const [key, texts] of Object.entries(forms[code])) {
      expect(counts.map((count) => translate(code, key, { count })), `${code} ${key}`).toEqual(texts);
    }
  });

  it.each<[LanguageCode, string, number, string]>([
    ["en", "quickView.lines", 1, "1 line"],
    ["en", "transferStatus.completed", 1, "Completed 1 file"],
    ["en", "transferStatus.completed", 7, "Completed 7 files"],
    ["en", "deleteStatus.completed", 1, "Deleted 1 item"],
    ["en", "deleteStatus.completed", 500, "Deleted 500 items"],
    ["cs", "transferStatus.completed", 1, "Přenesen 1 soubor"],
    ["cs", "transferStatus.completed", 3, "Přeneseny 3 soubory"],
    ["cs", "deleteStatus.completed", 5, "Smazáno 5 položek"],
    ["sk", "quickView.lines", 2, "2 riadky"],
    ["sk", "deleteStatus.completed", 1, "Odstránená 1 položka"],
    ["pl", "quickView.lines", 12, "12 wierszy"],
    ["pl", "transferStatus.completed", 22, "Przesłano 22 pliki"],
    ["pl", "deleteStatus.completed", 1, "Usunięto 1 element"],
    ["de", "transferStatus.completed", 1, "1 Datei übertragen"],
    ["de", "deleteStatus.completed", 2, "2 Elemente gelöscht"],
    ["es", "quickView.lines", 1, "1 línea"],
    ["es", "deleteStatus.completed", 3, "3 elementos eliminados"],
    // The word after the search's count ("Found: 1 result").
    ["en", "search.resultCount", 1, "1 result"],
    ["en", "search.resultCount", 2, "2 results"],
    ["cs", "search.resultCount", 1, "1 výsledek"],
    ["cs", "search.resultCount", 3, "3 výsledky"],
    ["cs", "search.resultCount", 5, "5 výsledků"],
    ["sk", "search.resultCount", 1, "1 výsledok"],
    ["sk", "search.resultCount", 4, "4 výsledky"],
    ["pl", "search.resultCount", 22, "22 wyniki"],
    ["pl", "search.resultCount", 12, "12 wyników"],
    ["de", "search.resultCount", 1, "1 Ergebnis"],
    ["de", "search.resultCount", 1000, "1000 Ergebnisse"],
    ["es", "search.resultCount", 1, "1 resultado"],
    ["es", "search.resultCount", 7, "7 resultados"],
  ])("%s: t(%j) of %d is %j", (code, key, count, expected) => {
    expect(translate(code, key, { count })).toBe(expected);
  });

  it("no text of any language says a count without its plural forms", () => {
    // A count beside a noun ("{count} lines", "Deleted {count} items") must choose its form; "Label: {count}" and
    // "{count} selected" need none.
    for (const code of codes) {
      for (const [namespace, texts] of Object.entries(localeMessages[code] as Record<string, Record<string, string>>)) {
        for (const [key, text] of Object.entries(texts)) {
          if (`${namespace}.${key}` === "common.selectedCount") continue;
          expect(/\{count\}\s*\p{L}|\p{L}\s+\{count\}/u.test(text), `${code} ${namespace}.${key}: ${text}`).toBe(false);
        }
      }
    }
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["{n, plural, one {# file} other {# files}} left", { n: 1 }, "1 file left"],
    ["{n, plural, =0 {nothing} one {# file} other {# files}}", { n: 0 }, "nothing"],
    ["{n, plural, one {# file} other {# files}}", { n: "2" }, "2 files"],
    ["{n, plural, one {# {kind}} other {# {kind}s}}", { n: 2 }, "2 {kind}s"],
    ["{n, plural, one {# file} other {# files}}", {}, "{n, plural, one {# file} other {# files}}"],
    ["{n, plural, one {# file} other {# files}", { n: 1 }, "{n, plural, one {# file} other {# files}"],
    ["a {n, plural, one {#} other {#s}} and {m, plural, one {#} other {#s}}", { n: 1, m: 2 }, "a 1 and 2s"],
  ])("selectPlurals(%j, %j) is %j", (text, values, expected) => {
    expect(selectPlurals("en", text, values as never)).toBe(expected);
  });
});

describe("plurals", () => {
  it.each<[LanguageCode, number, string]>([
    ["pl", 1, "1 folder"],
    ["pl", 22, "22 foldery"],
    ["pl", 25, "25 folderów"],
    ["pl", 12, "12 folderów"],
    ["cs", 1, "1 složka"],
    ["cs", 2, "2 složky"],
    ["cs", 4, "4 složky"],
    ["cs", 5, "5 složek"],
    ["cs", 0, "0 složek"],
    ["sk", 3, "3 priečinky"],
    ["en", 1, "1 folder"],
    ["en", 0, "0 folders"],
    ["de", 2, "2 Ordner"],
    ["es", 1, "1 carpeta"],
  ])("%s: %i folders read %j", (code, count, expected) => {
    expect(formatPlural(code, count, folderPluralForms[code])).toBe(expected);
  });

  it("takes the other form when a language has no few form", () => {
    expect(formatPlural("cs", 3, { one: "a", other: "b" })).toBe("3 b");
  });

  it.each<[LanguageCode, number, number, string]>([
    ["en", 3, 1, "3 files, 1 folder"],
    ["en", 1, 0, "1 file, 0 folders"],
    ["cs", 2, 5, "2 soubory, 5 složek"],
    ["pl", 5, 2, "5 plików, 2 foldery"],
    ["de", 1, 1, "1 Datei, 1 Ordner"],
  ])("%s: %i files and %i folders read %j", (code, files, folders, expected) => {
    expect(formatItemCounts(code, files, folders)).toBe(expected);
  });

  it("counts files with the language's transfer-dialog words", () => {
    expect(formatFileCount("sk", 21)).toBe("21 súborov");
    expect(formatFileCount("es", 2)).toBe("2 archivos");
  });
});

describe("detectLanguage", () => {
  it.each<[string | null, string[], string | undefined, LanguageCode]>([
    [null, ["pt-BR", "en-US"], "pt-BR", "en"],
    [null, ["de-AT", "cs"], "de-AT", "de"],
    [null, ["fr"], "fr", "en"],
    [null, [], "SK", "sk"],
    [null, ["", "PL-pl"], undefined, "pl"],
    [null, ["es-419"], "es-419", "es"],
    ["sk", ["de-AT", "cs"], "de-AT", "sk"],
    ["xx", ["cs-CZ"], "cs-CZ", "cs"],
    ["EN", ["fr"], "fr", "en"],
    [null, ["zh-Hant-TW"], undefined, "en"],
  ])("stored %j, browser %j then %j: %s", (stored, preferred, primary, expected) => {
    expect(detectLanguage(stored, preferred, primary)).toBe(expected);
  });
});
