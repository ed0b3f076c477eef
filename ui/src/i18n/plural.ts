import type { LanguageCode } from "./languages";
import { localeMessages } from "./messages";
import { folderPluralForms, type PluralForms } from "./side";

/**
 * The count, a blank and the form the language's plural rules choose: "one"
 * and "few" take their own form (when the set has it), everything else the
 * `other` form (so Czech and Polish "many" read as `other`).
 */
export function formatPlural(locale: string, count: number, forms: PluralForms): string {
  const category = new Intl.PluralRules(locale).select(count);
  let form = forms.other;
  if (category === "one") form = forms.one;
  else if (category === "few" && forms.few !== undefined) form = forms.few;
  return `${count} ${form}`;
}

/** "{count} file(s)" with the language's transfer-dialog words. */
export function formatFileCount(locale: LanguageCode, count: number): string {
  const words = localeMessages[locale].transferDialog;
  return formatPlural(locale, count, { one: words.fileOne, few: words.fileFew, other: words.fileMany });
}

/** The panel footer's "3 files, 1 folder". */
export function formatItemCounts(locale: LanguageCode, files: number, folders: number): string {
  return `${formatFileCount(locale, files)}, ${formatPlural(locale, folders, folderPluralForms[locale])}`;
}
