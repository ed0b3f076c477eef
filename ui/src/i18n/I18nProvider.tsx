import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useState } from "react";

import type { Messages } from "./en";
import {
  detectLanguage,
  isLanguageCode,
  type LanguageCode,
  languageStorageKey,
  type SupportedLanguage,
  supportedLanguages,
} from "./languages";
import { localeMessages, type MessageValues, translate } from "./messages";

export interface I18nValue {
  /** The current language code. */
  locale: LanguageCode;
  /** Makes a language current for every screen (other codes are ignored). */
  setLocale: (code: string) => void;
  languages: readonly SupportedLanguage[];
  /** The current language's built table, for direct reads. */
  messages: Messages;
  /** The text of a dotted key with its placeholders filled. */
  t: (key: string, values?: MessageValues) => string;
}

const I18nContext = createContext<I18nValue | null>(null);

function readStoredLanguage(): string | null {
  try {
    return window.localStorage.getItem(languageStorageKey);
  } catch {
    return null;
  }
}

function initialLanguage(): LanguageCode {
  const nav = typeof navigator === "undefined" ? undefined : navigator;
  return detectLanguage(readStoredLanguage(), nav?.languages, nav?.language);
}

/** Holds the interface language; mount it around everything that shows text. */
export function I18nProvider({ children }: { children?: ReactNode }) {
  const [locale, setLocaleState] = useState<LanguageCode>(initialLanguage);

  useEffect(() => {
    try {
      window.localStorage.setItem(languageStorageKey, locale);
    } catch {
      // Without storage the language is detected again at the next start.
    }
    const root = document.documentElement;
    root.lang = locale;
    root.dir = "ltr";
  }, [locale]);

  const setLocale = useCallback((code: string) => {
    if (isLanguageCode(code)) setLocaleState(code);
  }, []);

  const value = useMemo<I18nValue>(
    () => ({
      locale,
      setLocale,
      languages: supportedLanguages,
      messages: localeMessages[locale],
      t: (key, values) => translate(locale, key, values),
    }),
    [locale, setLocale],
  );

  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

/** The current language and its lookup; only inside `I18nProvider`. */
export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error("useI18n must be used inside I18nProvider");
  return value;
}
