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

/**
 * The label of a pair that is the same by size while one side is a server
 * that keeps no file times (and lists no checksum), so their times say
 * nothing.
 */
export const sameUntimedLabels: Record<LanguageCode, string> = {
  cs: "stejné, čas nelze porovnat",
  en: "same, time not comparable",
  de: "gleich, Zeit nicht vergleichbar",
  sk: "rovnaké, čas nemožno porovnať",
  pl: "takie same, czasu nie można porównać",
  es: "iguales, hora no comparable",
};

/** The texts of a sync's result, shown under the comparison made after it. */
export interface SyncSummaryLabels {
  /** The result line's accessible name. */
  result: string;
  copied: string;
  /** Left alone under "Overwrite older": the other copy was not older. */
  notNewer: string;
  /** Left alone under "Skip": the name was there already. */
  exists: string;
  other: string;
}

export const syncSummaryLabels: Record<LanguageCode, SyncSummaryLabels> = {
  cs: {
    result: "Výsledek synchronizace",
    copied: "Zkopírováno: {count}",
    notNewer: "Přeskočeno (není novější): {names}",
    exists: "Přeskočeno (už existuje): {names}",
    other: "Přeskočeno: {names}",
  },
  en: {
    result: "Sync result",
    copied: "Copied: {count}",
    notNewer: "Skipped (not newer): {names}",
    exists: "Skipped (already there): {names}",
    other: "Skipped: {names}",
  },
  de: {
    result: "Ergebnis der Synchronisierung",
    copied: "Kopiert: {count}",
    notNewer: "Übersprungen (nicht neuer): {names}",
    exists: "Übersprungen (bereits vorhanden): {names}",
    other: "Übersprungen: {names}",
  },
  sk: {
    result: "Výsledok synchronizácie",
    copied: "Skopírované: {count}",
    notNewer: "Preskočené (nie je novší): {names}",
    exists: "Preskočené (už existuje): {names}",
    other: "Preskočené: {names}",
  },
  pl: {
    result: "Wynik synchronizacji",
    copied: "Skopiowano: {count}",
    notNewer: "Pominięto (nie nowszy): {names}",
    exists: "Pominięto (już istnieje): {names}",
    other: "Pominięto: {names}",
  },
  es: {
    result: "Resultado de la sincronización",
    copied: "Copiados: {count}",
    notNewer: "Omitidos (no más recientes): {names}",
    exists: "Omitidos (ya existen): {names}",
    other: "Omitidos: {names}",
  },
};
