export { englishMessages, type MessageOverrides, type Messages, type Namespace } from "./en";
export { I18nProvider, type I18nValue, useI18n } from "./I18nProvider";
export {
  defaultLanguage,
  detectLanguage,
  isLanguageCode,
  type LanguageCode,
  languageStorageKey,
  type SupportedLanguage,
  supportedLanguages,
} from "./languages";
export {
  buildLocaleMessages,
  documentLanguage,
  fillPlaceholders,
  selectPlurals,
  localeMessages,
  localeOverrides,
  type MessageValues,
  nativeNames,
  translate,
} from "./messages";
export { describeLookalikeHolds, lookalikeNote, lookalikeValues, type LookalikeVerdict } from "./lookalikes";
export { type OperationMessages, operationMessages } from "./operation";
export { formatFileCount, formatItemCounts, formatPlural } from "./plural";
export {
  type CodexPlanTexts,
  codexPlanTexts,
  desktopFailureTexts,
  type DesktopFailureTexts,
  fileNameTexts,
  type FunctionKeyLabels,
  functionKeyLabels,
  type FileNameTexts,
  folderPluralForms,
  type PanelMenuLabels,
  panelMenuLabels,
  panelNoticeTexts,
  renderFailureTexts,
  toastRegionLabels,
  transferAmountTexts,
  type PluralForms,
  type ViewerLabels,
  viewerLabels,
} from "./side";
