import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { I18nProvider, useI18n } from "./I18nProvider";

function Probe() {
  const { locale, setLocale, t, messages, languages } = useI18n();
  return (
    <div>
      <span data-testid="locale">{locale}</span>
      <span data-testid="text">{t("common.selectedCount", { count: 2 })}</span>
      <span data-testid="native">{messages.meta.nativeName}</span>
      <span data-testid="languages">{languages.map((language) => language.value).join(",")}</span>
      {languages.map((language) => (
        <button key={language.value} onClick={() => setLocale(language.value)}>
          {language.code}
        </button>
      ))}
      <button onClick={() => setLocale("fr")}>FR</button>
    </div>
  );
}

function browserLanguages(languages: string[], language: string) {
  vi.spyOn(navigator, "languages", "get").mockReturnValue(languages);
  vi.spyOn(navigator, "language", "get").mockReturnValue(language);
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.lang = "cs";
  document.documentElement.removeAttribute("dir");
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("I18nProvider", () => {
  it("detects the language at the first start and stores it, with lang and dir on the document", () => {
    browserLanguages(["de-AT", "cs"], "de-AT");
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    expect(screen.getByTestId("locale").textContent).toBe("de");
    expect(screen.getByTestId("text").textContent).toBe("2 ausgewählt");
    expect(screen.getByTestId("native").textContent).toBe("Deutsch");
    expect(screen.getByTestId("languages").textContent).toBe("cs,en,de,sk,pl,es");
    expect(localStorage.getItem("quarn-language")).toBe("de");
    expect(document.documentElement.lang).toBe("de");
    expect(document.documentElement.dir).toBe("ltr");
  });

  it("starts in the stored language and switches every text at once", () => {
    browserLanguages(["en-US"], "en-US");
    localStorage.setItem("quarn-language", "sk");
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    expect(screen.getByTestId("text").textContent).toBe("Vybrané: 2");
    act(() => screen.getByText("PL").click());
    expect(screen.getByTestId("text").textContent).toBe("Zaznaczono: 2");
    expect(localStorage.getItem("quarn-language")).toBe("pl");
    expect(document.documentElement.lang).toBe("pl");
    act(() => screen.getByText("FR").click());
    expect(screen.getByTestId("locale").textContent).toBe("pl");
  });

  it("replaces a stored value that is not one of the six codes", () => {
    browserLanguages(["fr-FR"], "fr-FR");
    localStorage.setItem("quarn-language", "fr");
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    expect(screen.getByTestId("locale").textContent).toBe("en");
    expect(localStorage.getItem("quarn-language")).toBe("en");
  });

  it("refuses to be used outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => render(<Probe />)).toThrow("useI18n must be used inside I18nProvider");
  });
});
