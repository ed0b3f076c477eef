import { describe, expect, it } from "vitest";

import type { LanguageCode } from "@/i18n";

import { desktopFailureText } from "./desktopErrors";

describe("desktop failures", () => {
  it("say what is missing in the user's language and pass any other text through", () => {
    const code = "Visual Studio Code is not installed (no `code` command found).";
    const handler = "No application is set to open this kind of file.";
    const cases: [string, unknown, string][] = [
      ["en", code, code],
      ["en", handler, handler],
      ["de", code, "Visual Studio Code ist nicht installiert (kein Befehl `code` gefunden)."],
      ["cs", handler, "Pro tento druh souboru není nastavena žádná aplikace."],
      ["es", new Error(handler), "No hay ninguna aplicación configurada para abrir este tipo de archivo."],
      ["de", "Permission denied (os error 13)", "Permission denied (os error 13)"],
    ];
    for (const [language, error, expected] of cases) {
      expect(desktopFailureText(error, language as LanguageCode)).toBe(expected);
    }
  });
});
