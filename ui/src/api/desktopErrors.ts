import { errorText } from "./hostTrust";

/**
 * The back end's words when the desktop lacks what an action needs, and the
 * message that says the same in the user's language.
 */
const DESKTOP_FAILURES: Record<string, string> = {
  "Visual Studio Code is not installed (no `code` command found).": "toasts.vsCodeMissing",
  "No application is set to open this kind of file.": "toasts.noDefaultApplication",
};

/** A desktop action's failure as the user should read it: known texts translated, any other as it came. */
export function desktopFailureText(error: unknown, t: (key: string) => string): string {
  const text = errorText(error);
  const key = DESKTOP_FAILURES[text];
  return key ? t(key) : text;
}
