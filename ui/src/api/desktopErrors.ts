import { desktopFailureTexts, type DesktopFailureTexts, type LanguageCode } from "@/i18n";

import { errorText } from "./hostTrust";

/**
 * The back end's words when the desktop lacks what an action needs, and the
 * text that says the same in the user's language.
 */
const DESKTOP_FAILURES: Record<string, keyof DesktopFailureTexts> = {
  "Visual Studio Code is not installed (no `code` command found).": "vsCodeMissing",
  "No application is set to open this kind of file.": "noDefaultApplication",
};

/** A desktop action's failure as the user should read it: known texts translated, any other as the toasts show it. */
export function desktopFailureText(error: unknown, locale: LanguageCode): string {
  const key = DESKTOP_FAILURES[errorText(error)];
  return key ? desktopFailureTexts[locale][key] : String(error);
}
