/** The six interface languages, in the order of the settings' language picker. */
export const supportedLanguages = [
  { value: "cs", label: "🇨🇿", code: "CS" },
  { value: "en", label: "🇬🇧", code: "EN" },
  { value: "de", label: "🇩🇪", code: "DE" },
  { value: "sk", label: "🇸🇰", code: "SK" },
  { value: "pl", label: "🇵🇱", code: "PL" },
  { value: "es", label: "🇪🇸", code: "ES" },
] as const;

export type LanguageCode = (typeof supportedLanguages)[number]["value"];

export interface SupportedLanguage {
  readonly value: LanguageCode;
  /** A flag, shown large in the picker. */
  readonly label: string;
  /** The code shown small under the flag. */
  readonly code: string;
}

export const defaultLanguage: LanguageCode = "en";

/** The local-storage key of the chosen language. */
export const languageStorageKey = "quarn-language";

const codes: readonly string[] = supportedLanguages.map((language) => language.value);

export function isLanguageCode(value: unknown): value is LanguageCode {
  return typeof value === "string" && codes.includes(value);
}

/**
 * The language to start with: the stored code when it is one of ours; else
 * the first browser language (preferred languages in order, then the primary
 * one) that is one of ours as a whole or by its part before the first "-";
 * else English.
 */
export function detectLanguage(
  stored: string | null | undefined,
  preferred: readonly (string | null | undefined)[] | null | undefined,
  primary: string | null | undefined,
): LanguageCode {
  if (isLanguageCode(stored)) return stored;
  const candidates = [...(preferred ?? []), primary]
    .filter((entry): entry is string => typeof entry === "string" && entry !== "")
    .map((entry) => entry.toLowerCase());
  for (const entry of candidates) {
    if (isLanguageCode(entry)) return entry;
    const base = entry.split("-")[0];
    if (isLanguageCode(base)) return base;
  }
  return defaultLanguage;
}
