export { AboutDialog, type AboutDialogProps } from "./AboutDialog";
export { type LegalSection, LegalTextDialog, type LegalTextDialogProps } from "./LegalTextDialog";
export { type Updater, useUpdater } from "./useUpdater";
