export { SearchDialog, type SearchDialogProps } from "./SearchDialog";
export { resultFolder } from "./model";
