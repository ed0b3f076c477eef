export { TextEditorDialog, type TextEditorDialogProps } from "./TextEditorDialog";
export { mergeLineEndings } from "./model";
