/**
 * Labels of the names only one side has when neither side is a server (two
 * local panels): the sides are named by where they stand.
 */
import type { LanguageCode } from "@/i18n";

export interface SideOnlyLabels {
  leftOnly: string;
  rightOnly: string;
}

export const sideOnlyLabels: Record<LanguageCode, SideOnlyLabels> = {
  cs: { leftOnly: "jen vlevo", rightOnly: "jen vpravo" },
  en: { leftOnly: "left only", rightOnly: "right only" },
  de: { leftOnly: "nur links", rightOnly: "nur rechts" },
  sk: { leftOnly: "len vľavo", rightOnly: "len vpravo" },
  pl: { leftOnly: "tylko po lewej", rightOnly: "tylko po prawej" },
  es: { leftOnly: "solo a la izquierda", rightOnly: "solo a la derecha" },
};
