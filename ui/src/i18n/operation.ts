import type { LanguageCode } from "./languages";

/**
 * Messages of guarded file operations, reached with `t("operation.{key}")`.
 * Every language gives every key.
 */
export interface OperationMessages {
  clipboardFailed: string;
  locationChanged: string;
  selectionChanged: string;
  extractLocal: string;
  overlap: string;
  exists: string;
  kept: string;
  unverified: string;
  changed: string;
  symlink: string;
  bunnySource: string;
  invalidName: string;
}

export const operationMessages: Record<LanguageCode, OperationMessages> = {
  cs: {
    clipboardFailed: "Text se nepodařilo zkopírovat do schránky.",
    locationChanged: "Umístění panelu se změnilo. Vyberte soubory znovu.",
    selectionChanged: "Vybraná položka se změnila. Vyberte ji znovu.",
    extractLocal: "Pro rozbalení vyberte místní složku.",
    overlap: "Zdroj a cíl se překrývají.",
    exists: "Cíl už existuje.",
    kept: "Zdroj zůstal zachován.",
    unverified: "Kopii se nepodařilo ověřit. Zdroj zůstal zachován.",
    changed: "Zdroj se mezitím změnil, a proto zůstal zachován.",
    symlink: "Symbolický odkaz zůstal zachován.",
    bunnySource:
      "Tuto položku z Bunny Storage zkopírujte. Server nedokáže při přesunu bezpečně odstranit originál.",
    invalidName: "Neplatný název souboru.",
  },
  en: {
    clipboardFailed: "Could not copy the text to the clipboard.",
    locationChanged: "The panel location changed. Select the files again.",
    selectionChanged: "The selected item changed. Select it again.",
    extractLocal: "Select a local folder for extraction.",
    overlap: "Source and destination overlap.",
    exists: "The destination already exists.",
    kept: "The source was kept.",
    unverified: "The copy could not be verified. The source was kept.",
    changed: "The source changed and was kept.",
    symlink: "The symbolic link was kept.",
    bunnySource: "Copy this item from Bunny Storage. The server cannot safely remove its original during a move.",
    invalidName: "Invalid file name.",
  },
  de: {
    clipboardFailed: "Der Text konnte nicht in die Zwischenablage kopiert werden.",
    locationChanged: "Der Ort des Panels hat sich geändert. Wählen Sie die Dateien erneut aus.",
    selectionChanged: "Das ausgewählte Element hat sich geändert. Wählen Sie es erneut aus.",
    extractLocal: "Wählen Sie zum Entpacken einen lokalen Ordner aus.",
    overlap: "Quelle und Ziel überschneiden sich.",
    exists: "Das Ziel existiert bereits.",
    kept: "Die Quelle wurde beibehalten.",
    unverified: "Die Kopie konnte nicht überprüft werden. Die Quelle wurde beibehalten.",
    changed: "Die Quelle hat sich geändert und wurde beibehalten.",
    symlink: "Der symbolische Link wurde beibehalten.",
    bunnySource:
      "Kopieren Sie dieses Element aus Bunny Storage. Der Server kann das Original beim Verschieben nicht sicher entfernen.",
    invalidName: "Ungültiger Dateiname.",
  },
  sk: {
    clipboardFailed: "Text sa nepodarilo skopírovať do schránky.",
    locationChanged: "Umiestnenie panela sa zmenilo. Vyberte súbory znova.",
    selectionChanged: "Vybraná položka sa zmenila. Vyberte ju znova.",
    extractLocal: "Na rozbalenie vyberte lokálny priečinok.",
    overlap: "Zdroj a cieľ sa prekrývajú.",
    exists: "Cieľ už existuje.",
    kept: "Zdroj zostal zachovaný.",
    unverified: "Kópiu sa nepodarilo overiť. Zdroj zostal zachovaný.",
    changed: "Zdroj sa medzitým zmenil, preto zostal zachovaný.",
    symlink: "Symbolický odkaz zostal zachovaný.",
    bunnySource:
      "Túto položku z Bunny Storage skopírujte. Server pri presune nedokáže bezpečne odstrániť originál.",
    invalidName: "Neplatný názov súboru.",
  },
  pl: {
    clipboardFailed: "Nie udało się skopiować tekstu do schowka.",
    locationChanged: "Lokalizacja panelu się zmieniła. Zaznacz pliki ponownie.",
    selectionChanged: "Zaznaczony element się zmienił. Zaznacz go ponownie.",
    extractLocal: "Wybierz folder lokalny do rozpakowania.",
    overlap: "Źródło i cel nakładają się.",
    exists: "Cel już istnieje.",
    kept: "Źródło zostało zachowane.",
    unverified: "Nie udało się zweryfikować kopii. Źródło zostało zachowane.",
    changed: "Źródło się zmieniło, więc zostało zachowane.",
    symlink: "Dowiązanie symboliczne zostało zachowane.",
    bunnySource:
      "Skopiuj ten element z Bunny Storage. Serwer nie może bezpiecznie usunąć oryginału podczas przenoszenia.",
    invalidName: "Nieprawidłowa nazwa pliku.",
  },
  es: {
    clipboardFailed: "No se pudo copiar el texto al portapapeles.",
    locationChanged: "La ubicación del panel ha cambiado. Vuelve a seleccionar los archivos.",
    selectionChanged: "El elemento seleccionado ha cambiado. Vuelve a seleccionarlo.",
    extractLocal: "Selecciona una carpeta local para la extracción.",
    overlap: "El origen y el destino se solapan.",
    exists: "El destino ya existe.",
    kept: "Se ha conservado el origen.",
    unverified: "No se pudo verificar la copia. Se ha conservado el origen.",
    changed: "El origen ha cambiado, así que se ha conservado.",
    symlink: "Se ha conservado el enlace simbólico.",
    bunnySource:
      "Copia este elemento desde Bunny Storage. El servidor no puede eliminar el original de forma segura al mover.",
    invalidName: "Nombre de archivo no válido.",
  },
};
