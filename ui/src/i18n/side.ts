/**
 * Small dictionaries that screens read directly by language code (no English
 * fallback: every language gives every key).
 */
import type { LanguageCode } from "./languages";

export interface PanelMenuLabels {
  openFolder: string;
  copyAcross: string;
  moveAcross: string;
  extractAcross: string;
  reveal: string;
  chooseApp: string;
  codexContext: string;
  trash: string;
  deleteRemote: string;
  profileOptions: string;
  connected: string;
  disconnected: string;
  connecting: string;
  connectionError: string;
  parent: string;
}

export const panelMenuLabels: Record<LanguageCode, PanelMenuLabels> = {
  cs: {
    openFolder: "Otevřít složku",
    copyAcross: "Kopírovat do druhého panelu",
    moveAcross: "Přesunout do druhého panelu",
    extractAcross: "Rozbalit do druhého panelu",
    reveal: "Zobrazit ve správci souborů",
    chooseApp: "Vybrat aplikaci…",
    codexContext: "Zobrazit kontext pro Codex",
    trash: "Přesunout do koše…",
    deleteRemote: "Trvale smazat ze serveru…",
    profileOptions: "Možnosti profilu",
    connected: "Připojeno",
    disconnected: "Odpojeno",
    connecting: "Připojování",
    connectionError: "Připojení selhalo",
    parent: "Nadřazená složka",
  },
  en: {
    openFolder: "Open folder",
    copyAcross: "Copy to other panel",
    moveAcross: "Move to other panel",
    extractAcross: "Extract to other panel",
    reveal: "Show in file manager",
    chooseApp: "Choose application…",
    codexContext: "Show Codex context",
    trash: "Move to Trash…",
    deleteRemote: "Delete from server permanently…",
    profileOptions: "Profile options",
    connected: "Connected",
    disconnected: "Disconnected",
    connecting: "Connecting",
    connectionError: "Connection failed",
    parent: "Parent folder",
  },
  de: {
    openFolder: "Ordner öffnen",
    copyAcross: "In das andere Panel kopieren",
    moveAcross: "In das andere Panel verschieben",
    extractAcross: "In das andere Panel entpacken",
    reveal: "Im Dateimanager anzeigen",
    chooseApp: "Anwendung auswählen…",
    codexContext: "Codex-Kontext anzeigen",
    trash: "In den Papierkorb verschieben…",
    deleteRemote: "Endgültig vom Server löschen…",
    profileOptions: "Profiloptionen",
    connected: "Verbunden",
    disconnected: "Getrennt",
    connecting: "Wird verbunden",
    connectionError: "Verbindung fehlgeschlagen",
    parent: "Übergeordneter Ordner",
  },
  sk: {
    openFolder: "Otvoriť priečinok",
    copyAcross: "Kopírovať do druhého panela",
    moveAcross: "Presunúť do druhého panela",
    extractAcross: "Rozbaliť do druhého panela",
    reveal: "Zobraziť v správcovi súborov",
    chooseApp: "Vybrať aplikáciu…",
    codexContext: "Zobraziť kontext pre Codex",
    trash: "Presunúť do koša…",
    deleteRemote: "Natrvalo odstrániť zo servera…",
    profileOptions: "Možnosti profilu",
    connected: "Pripojené",
    disconnected: "Odpojené",
    connecting: "Pripája sa",
    connectionError: "Pripojenie zlyhalo",
    parent: "Nadradený priečinok",
  },
  pl: {
    openFolder: "Otwórz folder",
    copyAcross: "Kopiuj do drugiego panelu",
    moveAcross: "Przenieś do drugiego panelu",
    extractAcross: "Rozpakuj do drugiego panelu",
    reveal: "Pokaż w menedżerze plików",
    chooseApp: "Wybierz aplikację…",
    codexContext: "Pokaż kontekst Codex",
    trash: "Przenieś do kosza…",
    deleteRemote: "Usuń trwale z serwera…",
    profileOptions: "Opcje profilu",
    connected: "Połączono",
    disconnected: "Rozłączono",
    connecting: "Łączenie",
    connectionError: "Nie udało się połączyć",
    parent: "Folder nadrzędny",
  },
  es: {
    openFolder: "Abrir carpeta",
    copyAcross: "Copiar al otro panel",
    moveAcross: "Mover al otro panel",
    extractAcross: "Extraer al otro panel",
    reveal: "Mostrar en el gestor de archivos",
    chooseApp: "Elegir aplicación…",
    codexContext: "Mostrar contexto de Codex",
    trash: "Mover a la papelera…",
    deleteRemote: "Eliminar del servidor definitivamente…",
    profileOptions: "Opciones del perfil",
    connected: "Conectado",
    disconnected: "Desconectado",
    connecting: "Conectando",
    connectionError: "Error de conexión",
    parent: "Carpeta superior",
  },
};

export interface ViewerLabels {
  preview: string;
  partial: string;
  skipped: string;
  unavailable: string;
}

export const viewerLabels: Record<LanguageCode, ViewerLabels> = {
  cs: {
    preview: "Náhled",
    partial: "Částečný náhled",
    skipped: "Přeskočeno",
    unavailable: "Tato položka už ve své složce není.",
  },
  en: {
    preview: "Preview",
    partial: "Partial preview",
    skipped: "Skipped",
    unavailable: "This item is no longer available in its folder.",
  },
  de: {
    preview: "Vorschau",
    partial: "Teilvorschau",
    skipped: "Übersprungen",
    unavailable: "Dieses Element ist in seinem Ordner nicht mehr vorhanden.",
  },
  sk: {
    preview: "Náhľad",
    partial: "Čiastočný náhľad",
    skipped: "Preskočené",
    unavailable: "Táto položka už vo svojom priečinku nie je.",
  },
  pl: {
    preview: "Podgląd",
    partial: "Podgląd częściowy",
    skipped: "Pominięto",
    unavailable: "Tego elementu nie ma już w jego folderze.",
  },
  es: {
    preview: "Vista previa",
    partial: "Vista previa parcial",
    skipped: "Omitido",
    unavailable: "Este elemento ya no está disponible en su carpeta.",
  },
};

/** Plural forms of the word for folder; `few` only where the language has it. */
export interface PluralForms {
  one: string;
  few?: string;
  other: string;
}

export const folderPluralForms: Record<LanguageCode, PluralForms> = {
  cs: { one: "složka", few: "složky", other: "složek" },
  en: { one: "folder", other: "folders" },
  de: { one: "Ordner", other: "Ordner" },
  sk: { one: "priečinok", few: "priečinky", other: "priečinkov" },
  pl: { one: "folder", few: "foldery", other: "folderów" },
  es: { one: "carpeta", other: "carpetas" },
};

export interface CodexPlanTexts {
  review: string;
  transfer: string;
  title: string;
  reviewTitle: string;
  noTransfers: string;
}

export const codexPlanTexts: Record<LanguageCode, CodexPlanTexts> = {
  cs: {
    review: "Zkontrolovat mazání souborů",
    transfer: "Spustit přenosy",
    title: "Schválit plán přenosů",
    reviewTitle: "Zkontrolovat plán synchronizace",
    noTransfers: "Nejsou žádné soubory k přenosu. Pokračujte kontrolou souborů ke smazání.",
  },
  en: {
    review: "Review file deletions",
    transfer: "Run transfers",
    title: "Approve the transfer plan",
    reviewTitle: "Review the synchronization plan",
    noTransfers: "There are no files to transfer. Continue to review which files to delete.",
  },
  de: {
    review: "Dateilöschungen prüfen",
    transfer: "Übertragungen starten",
    title: "Übertragungsplan genehmigen",
    reviewTitle: "Synchronisierungsplan prüfen",
    noTransfers: "Es gibt keine Dateien zu übertragen. Prüfen Sie als Nächstes, welche Dateien gelöscht werden.",
  },
  sk: {
    review: "Skontrolovať odstránenie súborov",
    transfer: "Spustiť prenosy",
    title: "Schváliť plán prenosov",
    reviewTitle: "Skontrolovať plán synchronizácie",
    noTransfers: "Nie sú žiadne súbory na prenos. Pokračujte kontrolou súborov na odstránenie.",
  },
  pl: {
    review: "Przejrzyj usuwanie plików",
    transfer: "Uruchom transfery",
    title: "Zatwierdź plan transferu",
    reviewTitle: "Przejrzyj plan synchronizacji",
    noTransfers: "Brak plików do przesłania. Przejdź dalej, aby przejrzeć pliki do usunięcia.",
  },
  es: {
    review: "Revisar las eliminaciones",
    transfer: "Ejecutar transferencias",
    title: "Aprobar el plan de transferencia",
    reviewTitle: "Revisar el plan de sincronización",
    noTransfers: "No hay archivos que transferir. Continúa para revisar qué archivos se eliminarán.",
  },
};
