import { describe, expect, it } from "vitest";

import { englishMessages, type Namespace } from "./en";
import { detectLanguage, type LanguageCode, supportedLanguages } from "./languages";
import { localeMessages, localeOverrides, nativeNames, translate } from "./messages";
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
  ...dotted("deleteStatus", keysOf("deleteStatus")),
  ...dotted("settings", keysOf("settings").slice(keysOf("settings").indexOf("integrations"))),
  ...dotted("toolbar", keysOf("toolbar").filter((key) => key.startsWith("menu"))),
  ...dotted("dialogs", keysOf("dialogs").slice(keysOf("dialogs").indexOf("targetFolder"))),
  ...dotted("toasts", ["contextMenuNoItems", "contextMenuOpenFailed", "aiLocalTextOnly"]),
];
const slavicAndSpanishLeaveEnglish = [
  ...germanLeavesEnglish,
  ...dotted("hostingDialog", keysOf("hostingDialog")),
  ...dotted("compare", keysOf("compare")),
  ...dotted("quickView", keysOf("quickView")),
];

function givenKeys(code: LanguageCode): string[] {
  const overrides = localeOverrides[code] as Record<string, Record<string, string>>;
  return ["meta.nativeName", ...Object.entries(overrides).flatMap(([namespace, texts]) => dotted(namespace, Object.keys(texts)))];
}

const placeholders = (text: string) => [...text.matchAll(/\{[A-Za-z0-9_]+\}/g)].map((m) => m[0]).sort();

describe("the English base", () => {
  it("has the namespaces in order with their numbers of keys", () => {
    expect(namespaces.map((namespace) => [namespace, keysOf(namespace).length])).toEqual([
      ["meta", 1], ["common", 15], ["filePanel", 7], ["settings", 73], ["toolbar", 21], ["about", 14],
      ["hostingDialog", 22], ["driveSelector", 8], ["search", 11], ["transferDialog", 19], ["compare", 9],
      ["editor", 7], ["quickView", 4], ["codex", 2], ["transferStatus", 17], ["deleteStatus", 4],
      ["transferQueue", 1], ["functionKeys", 6], ["contextMenu", 34], ["hostingTabs", 6], ["properties", 9],
      ["dialogs", 18], ["toasts", 10],
    ]);
    expect(allKeys).toHaveLength(318);
  });
});

describe("each language gives exactly its keys", () => {
  it.each<[LanguageCode, string[], number]>([
    ["cs", [], 318],
    ["de", germanLeavesEnglish, 235],
    ["sk", slavicAndSpanishLeaveEnglish, 200],
    ["pl", slavicAndSpanishLeaveEnglish, 200],
    ["es", slavicAndSpanishLeaveEnglish, 200],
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
