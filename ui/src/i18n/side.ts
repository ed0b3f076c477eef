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
  /** A risk line of a name that passes for a plain one: {name} is the name, {plain} and {holds} as in `FileNameTexts.mixedScripts`. */
  mixedScripts: string;
  /** Shown when the agent announced another plan in place of the one on screen. */
  replaced: string;
  /** Beside a run button held back until what it runs has been on screen a moment. */
  hold: string;
  /** A plan with no action left to run (all excluded, or nothing to change). */
  nothingToRun: string;
  /** The note of plans set aside because the agent replaced them too often. */
  setAside: string;
  /** The approval dialog's button that switches the agent's bridge off. */
  turnOff: string;
  /** Said once the bridge was switched off from there. */
  turnedOff: string;
}

export const codexPlanTexts: Record<LanguageCode, CodexPlanTexts> = {
  cs: {
    review: "Zkontrolovat mazání souborů",
    transfer: "Spustit přenosy",
    title: "Schválit plán přenosů",
    reviewTitle: "Zkontrolovat plán synchronizace",
    noTransfers: "Nejsou žádné soubory k přenosu. Pokračujte kontrolou souborů ke smazání.",
    mixedScripts: "Název vypadá jako obyčejná latinka ({plain}), ale je psán jinými znaky ({holds}): {name}",
    replaced: "Agent plán nahradil. Před spuštěním si jej znovu přečtěte.",
    hold: "Přečtěte si, co se spustí: tlačítko se za chvíli zpřístupní.",
    nothingToRun: "Tento plán nemá co spustit: všechny akce byly vyloučeny, nebo se nic nemusí měnit.",
    setAside: "Agent nahradil plán víc než pětkrát za minutu, proto byl odložen. Požádejte agenta o jediný plán, nebo most vypněte.",
    turnOff: "Vypnout most",
    turnedOff: "Most je vypnutý. Agent se ke Quarn už nedostane.",
  },
  en: {
    review: "Review file deletions",
    transfer: "Run transfers",
    title: "Approve the transfer plan",
    reviewTitle: "Review the synchronization plan",
    noTransfers: "There are no files to transfer. Continue to review which files to delete.",
    mixedScripts: "Name looks like plain Latin ({plain}) but is written in other characters ({holds}): {name}",
    replaced: "The agent replaced the plan. Read it again before you run it.",
    hold: "Read what will run: the button turns on in a moment.",
    nothingToRun: "This plan has nothing to run: every action was excluded, or nothing needs to change.",
    setAside: "The agent replaced its plan more than five times in a minute, so it was set aside. Ask the agent for a single plan, or turn off the bridge.",
    turnOff: "Turn off the bridge",
    turnedOff: "The bridge is off. The agent can no longer reach Quarn.",
  },
  de: {
    review: "Dateilöschungen prüfen",
    transfer: "Übertragungen starten",
    title: "Übertragungsplan genehmigen",
    reviewTitle: "Synchronisierungsplan prüfen",
    noTransfers: "Es gibt keine Dateien zu übertragen. Prüfen Sie als Nächstes, welche Dateien gelöscht werden.",
    mixedScripts: "Name sieht aus wie einfache lateinische Schrift ({plain}), ist aber mit anderen Zeichen geschrieben ({holds}): {name}",
    replaced: "Der Agent hat den Plan ersetzt. Lesen Sie ihn erneut, bevor Sie ihn ausführen.",
    hold: "Lesen Sie, was ausgeführt wird: Die Schaltfläche wird gleich aktiv.",
    nothingToRun: "Dieser Plan hat nichts auszuführen: Alle Aktionen wurden ausgeschlossen, oder nichts muss sich ändern.",
    setAside: "Der Agent hat seinen Plan mehr als fünfmal in einer Minute ersetzt, daher wurde er zurückgestellt. Bitten Sie den Agenten um einen einzigen Plan, oder schalten Sie die Brücke aus.",
    turnOff: "Brücke ausschalten",
    turnedOff: "Die Brücke ist aus. Der Agent kann Quarn nicht mehr erreichen.",
  },
  sk: {
    review: "Skontrolovať odstránenie súborov",
    transfer: "Spustiť prenosy",
    title: "Schváliť plán prenosov",
    reviewTitle: "Skontrolovať plán synchronizácie",
    noTransfers: "Nie sú žiadne súbory na prenos. Pokračujte kontrolou súborov na odstránenie.",
    mixedScripts: "Názov vyzerá ako obyčajná latinka ({plain}), ale je písaný inými znakmi ({holds}): {name}",
    replaced: "Agent plán nahradil. Pred spustením si ho znova prečítajte.",
    hold: "Prečítajte si, čo sa spustí: tlačidlo sa o chvíľu sprístupní.",
    nothingToRun: "Tento plán nemá čo spustiť: všetky akcie boli vylúčené, alebo sa nič nemusí meniť.",
    setAside: "Agent nahradil plán viac ako päťkrát za minútu, preto bol odložený. Požiadajte agenta o jediný plán, alebo most vypnite.",
    turnOff: "Vypnúť most",
    turnedOff: "Most je vypnutý. Agent sa ku Quarn už nedostane.",
  },
  pl: {
    review: "Przejrzyj usuwanie plików",
    transfer: "Uruchom transfery",
    title: "Zatwierdź plan transferu",
    reviewTitle: "Przejrzyj plan synchronizacji",
    noTransfers: "Brak plików do przesłania. Przejdź dalej, aby przejrzeć pliki do usunięcia.",
    mixedScripts: "Nazwa wygląda na zwykłą łacińską ({plain}), ale zapisano ją innymi znakami ({holds}): {name}",
    replaced: "Agent zastąpił plan. Przeczytaj go ponownie, zanim go uruchomisz.",
    hold: "Przeczytaj, co zostanie uruchomione: przycisk za chwilę stanie się aktywny.",
    nothingToRun: "Ten plan nie ma nic do uruchomienia: wszystkie działania zostały wykluczone albo nic nie trzeba zmieniać.",
    setAside: "Agent zastąpił plan więcej niż pięć razy w ciągu minuty, więc został odłożony. Poproś agenta o jeden plan albo wyłącz most.",
    turnOff: "Wyłącz most",
    turnedOff: "Most jest wyłączony. Agent nie ma już dostępu do Quarn.",
  },
  es: {
    review: "Revisar las eliminaciones",
    transfer: "Ejecutar transferencias",
    title: "Aprobar el plan de transferencia",
    reviewTitle: "Revisar el plan de sincronización",
    noTransfers: "No hay archivos que transferir. Continúa para revisar qué archivos se eliminarán.",
    mixedScripts: "El nombre parece latino corriente ({plain}) pero está escrito con otros caracteres ({holds}): {name}",
    replaced: "El agente ha reemplazado el plan. Vuelve a leerlo antes de ejecutarlo.",
    hold: "Lee lo que se ejecutará: el botón se activará en un momento.",
    nothingToRun: "Este plan no tiene nada que ejecutar: todas las acciones se excluyeron o no hay nada que cambiar.",
    setAside: "El agente ha reemplazado su plan más de cinco veces en un minuto, así que se ha apartado. Pide al agente un único plan o desactiva el puente.",
    turnOff: "Desactivar el puente",
    turnedOff: "El puente está desactivado. El agente ya no puede comunicarse con Quarn.",
  },
};

// Texts of the window's own behaviour beyond the message tables: what the
// desktop lacks, a part that failed to draw, a server panel that cannot list,
// and the amounts of a running transfer.

export interface DesktopFailureTexts {
  vsCodeMissing: string;
  noDefaultApplication: string;
}

export const desktopFailureTexts: Record<LanguageCode, DesktopFailureTexts> = {
  cs: {
    vsCodeMissing: "Visual Studio Code není nainstalován (příkaz `code` nebyl nalezen).",
    noDefaultApplication: "Pro tento druh souboru není nastavena žádná aplikace.",
  },
  en: {
    vsCodeMissing: "Visual Studio Code is not installed (no `code` command found).",
    noDefaultApplication: "No application is set to open this kind of file.",
  },
  de: {
    vsCodeMissing: "Visual Studio Code ist nicht installiert (kein Befehl `code` gefunden).",
    noDefaultApplication: "Für diese Art von Datei ist keine Anwendung festgelegt.",
  },
  sk: {
    vsCodeMissing: "Visual Studio Code nie je nainštalovaný (príkaz `code` sa nenašiel).",
    noDefaultApplication: "Pre tento druh súboru nie je nastavená žiadna aplikácia.",
  },
  pl: {
    vsCodeMissing: "Visual Studio Code nie jest zainstalowany (nie znaleziono polecenia `code`).",
    noDefaultApplication: "Żadna aplikacja nie jest ustawiona do otwierania plików tego rodzaju.",
  },
  es: {
    vsCodeMissing: "Visual Studio Code no está instalado (no se encontró el comando `code`).",
    noDefaultApplication: "No hay ninguna aplicación configurada para abrir este tipo de archivo.",
  },
};

export interface RenderFailureTexts {
  windowTitle: string;
  windowText: string;
  dialogTitle: string;
  dialogText: string;
  reload: string;
}

export const renderFailureTexts: Record<LanguageCode, RenderFailureTexts> = {
  cs: {
    windowTitle: "Něco se pokazilo",
    windowText: "Quarn nedokázal vykreslit toto okno. Vaše soubory ani probíhající přenosy to neovlivnilo; pokračujte znovunačtením.",
    dialogTitle: "Tento dialog nelze zobrazit",
    dialogText: "Část tohoto dialogu se nepodařilo vykreslit. Načtěte jej znovu, nebo jej zavřete a zkuste to znovu.",
    reload: "Načíst znovu",
  },
  en: {
    windowTitle: "Something went wrong",
    windowText: "Quarn could not draw this window. Your files and running transfers are not affected; reload to continue.",
    dialogTitle: "This dialog could not be shown",
    dialogText: "Something in this dialog failed to draw. Reload it, or close it and try again.",
    reload: "Reload",
  },
  de: {
    windowTitle: "Etwas ist schiefgelaufen",
    windowText: "Quarn konnte dieses Fenster nicht darstellen. Ihre Dateien und laufende Übertragungen sind nicht betroffen; laden Sie neu, um fortzufahren.",
    dialogTitle: "Dieser Dialog kann nicht angezeigt werden",
    dialogText: "Ein Teil dieses Dialogs konnte nicht dargestellt werden. Laden Sie ihn neu oder schließen Sie ihn und versuchen Sie es erneut.",
    reload: "Neu laden",
  },
  sk: {
    windowTitle: "Niečo sa pokazilo",
    windowText: "Quarn nedokázal vykresliť toto okno. Vaše súbory ani prebiehajúce prenosy to neovplyvnilo; pokračujte opätovným načítaním.",
    dialogTitle: "Tento dialóg sa nedá zobraziť",
    dialogText: "Časť tohto dialógu sa nepodarilo vykresliť. Načítajte ho znova, alebo ho zatvorte a skúste to znova.",
    reload: "Načítať znova",
  },
  pl: {
    windowTitle: "Coś poszło nie tak",
    windowText: "Quarn nie mógł narysować tego okna. Twoje pliki i trwające transfery nie zostały naruszone; przeładuj, aby kontynuować.",
    dialogTitle: "Nie można wyświetlić tego okna dialogowego",
    dialogText: "Części tego okna dialogowego nie udało się narysować. Przeładuj je albo zamknij i spróbuj ponownie.",
    reload: "Przeładuj",
  },
  es: {
    windowTitle: "Algo salió mal",
    windowText: "Quarn no pudo dibujar esta ventana. Sus archivos y las transferencias en curso no se ven afectados; recargue para continuar.",
    dialogTitle: "No se puede mostrar este diálogo",
    dialogText: "Una parte de este diálogo no se pudo dibujar. Recárguelo, o ciérrelo e inténtelo de nuevo.",
    reload: "Recargar",
  },
};

export interface PanelNoticeTexts {
  notConnected: string;
  notConnectedText: string;
  noServerText: string;
  failed: string;
  /** A connection that went while the server was being browsed. */
  lost: string;
  connecting: string;
  connect: string;
  reconnect: string;
  backToLocal: string;
}

export const panelNoticeTexts: Record<LanguageCode, PanelNoticeTexts> = {
  cs: {
    notConnected: "Nepřipojeno",
    notConnectedText: "{name} není připojen. Pro procházení souborů se připojte.",
    noServerText: "Není vybrán žádný server. Vyberte jej v záložkách serverů, nebo se vraťte k místním souborům.",
    failed: "Nelze se připojit k {name}",
    lost: "Spojení s {name} bylo přerušeno",
    connecting: "Připojování k {name}…",
    connect: "Připojit",
    reconnect: "Znovu připojit",
    backToLocal: "Zpět k místním souborům",
  },
  en: {
    notConnected: "Not connected",
    notConnectedText: "{name} is not connected. Connect to browse its files.",
    noServerText: "No server is chosen. Choose one in the server tabs, or go back to your local files.",
    failed: "Could not connect to {name}",
    lost: "Connection to {name} lost",
    connecting: "Connecting to {name}…",
    connect: "Connect",
    reconnect: "Reconnect",
    backToLocal: "Back to local files",
  },
  de: {
    notConnected: "Nicht verbunden",
    notConnectedText: "{name} ist nicht verbunden. Verbinden Sie sich, um die Dateien zu sehen.",
    noServerText: "Kein Server gewählt. Wählen Sie einen in den Server-Tabs oder kehren Sie zu den lokalen Dateien zurück.",
    failed: "Verbindung zu {name} fehlgeschlagen",
    lost: "Verbindung zu {name} unterbrochen",
    connecting: "Verbindung zu {name} wird hergestellt…",
    connect: "Verbinden",
    reconnect: "Neu verbinden",
    backToLocal: "Zurück zu lokalen Dateien",
  },
  sk: {
    notConnected: "Nepripojené",
    notConnectedText: "{name} nie je pripojený. Na prehliadanie súborov sa pripojte.",
    noServerText: "Nie je vybraný žiadny server. Vyberte ho v záložkách serverov, alebo sa vráťte k miestnym súborom.",
    failed: "Nedá sa pripojiť k {name}",
    lost: "Spojenie s {name} sa prerušilo",
    connecting: "Pripája sa k {name}…",
    connect: "Pripojiť",
    reconnect: "Znova pripojiť",
    backToLocal: "Späť k miestnym súborom",
  },
  pl: {
    notConnected: "Nie połączono",
    notConnectedText: "{name} nie jest połączony. Połącz się, aby przeglądać pliki.",
    noServerText: "Nie wybrano serwera. Wybierz go w kartach serwerów albo wróć do plików lokalnych.",
    failed: "Nie można połączyć się z {name}",
    lost: "Utracono połączenie z {name}",
    connecting: "Łączenie z {name}…",
    connect: "Połącz",
    reconnect: "Połącz ponownie",
    backToLocal: "Wróć do plików lokalnych",
  },
  es: {
    notConnected: "Sin conexión",
    notConnectedText: "{name} no está conectado. Conéctese para ver sus archivos.",
    noServerText: "No hay ningún servidor elegido. Elija uno en las pestañas de servidores o vuelva a sus archivos locales.",
    failed: "No se pudo conectar a {name}",
    lost: "Se perdió la conexión con {name}",
    connecting: "Conectando a {name}…",
    connect: "Conectar",
    reconnect: "Volver a conectar",
    backToLocal: "Volver a los archivos locales",
  },
};

export interface TransferAmountTexts {
  completedItems: string;
  bytesOf: string;
  timeLeft: string;
}

export const transferAmountTexts: Record<LanguageCode, TransferAmountTexts> = {
  cs: {
    completedItems: "Dokončeno: {items}",
    bytesOf: "{done} z {total}",
    timeLeft: "zbývá {time}",
  },
  en: {
    completedItems: "Completed: {items}",
    bytesOf: "{done} of {total}",
    timeLeft: "{time} left",
  },
  de: {
    completedItems: "Abgeschlossen: {items}",
    bytesOf: "{done} von {total}",
    timeLeft: "noch {time}",
  },
  sk: {
    completedItems: "Dokončené: {items}",
    bytesOf: "{done} z {total}",
    timeLeft: "zostáva {time}",
  },
  pl: {
    completedItems: "Ukończono: {items}",
    bytesOf: "{done} z {total}",
    timeLeft: "pozostało {time}",
  },
  es: {
    completedItems: "Completado: {items}",
    bytesOf: "{done} de {total}",
    timeLeft: "quedan {time}",
  },
};

/**
 * What the function-key bar draws for the keys whose menu labels are too long
 * for it (the whole label stays its tooltip and accessible name).
 */
export interface FunctionKeyLabels {
  trash: string;
  deleteRemote: string;
  extractAcross: string;
}

export const functionKeyLabels: Record<LanguageCode, FunctionKeyLabels> = {
  cs: { trash: "Do koše", deleteRemote: "Smazat", extractAcross: "Rozbalit" },
  en: { trash: "Trash", deleteRemote: "Delete", extractAcross: "Extract" },
  de: { trash: "Papierkorb", deleteRemote: "Löschen", extractAcross: "Entpacken" },
  sk: { trash: "Do koša", deleteRemote: "Odstrániť", extractAcross: "Rozbaliť" },
  pl: { trash: "Do kosza", deleteRemote: "Usuń", extractAcross: "Rozpakuj" },
  es: { trash: "Papelera", deleteRemote: "Eliminar", extractAcross: "Extraer" },
};

/**
 * The name assistive technology gives the region that holds the toasts; the
 * key that reaches it (Alt+T) follows it.
 */
export const toastRegionLabels: Record<LanguageCode, string> = {
  cs: "Oznámení",
  en: "Notifications",
  de: "Benachrichtigungen",
  sk: "Oznámenia",
  pl: "Powiadomienia",
  es: "Notificaciones",
};

export interface FileNameTexts {
  /**
   * The tooltip of the mark behind a name that passes for a plain one, and
   * its note where a person decides: {holds} is what the name holds (each
   * kind with its code points, "Cyrillic: U+0430"), {plain} the plain name
   * it passes for.
   */
  mixedScripts: string;
  /**
   * The same for a name made only of characters drawn like full stops
   * ("‥", "…"), which may pass for the parent folder's row "..".
   */
  dotsOnly: string;
  /** Beside a name typed in a field, before its drawing when that differs (hidden characters shown). */
  shownAs: string;
  /** The kinds of characters in {holds} besides the letters of other scripts (named by the browser). */
  kindWide: string;
  kindStyled: string;
  kindLigature: string;
  kindNumeral: string;
  kindLetter: string;
  kindMark: string;
  kindSymbol: string;
  /** Stops, slashes, dashes and low lines of other forms, drawn like the ones that part names. */
  kindPunctuation: string;
}

export const fileNameTexts: Record<LanguageCode, FileNameTexts> = {
  cs: {
    mixedScripts: "Tento název je celý nebo zčásti psán znaky jen podobnými obyčejným latinským písmenům ({holds}) a může vypadat jako {plain}.",
    dotsOnly: "Tento název je celý psán znaky, které vypadají jako tečky ({holds}), a může vypadat jako {plain}; není to nadřazená složka (..) ani tato složka (.).",
    shownAs: "V panelu zobrazeno jako:",
    kindWide: "plnošířkové tvary",
    kindStyled: "matematické a jiné ozdobné tvary",
    kindLigature: "ligatury",
    kindNumeral: "římské číslice",
    kindLetter: "fonetická a jiná zvláštní písmena",
    kindMark: "znaménka nad písmeny",
    kindSymbol: "symboly",
    kindPunctuation: "interpunkce podobná . / - _",
  },
  en: {
    mixedScripts: "This name is written, wholly or in part, in characters that only look like plain Latin letters ({holds}) and may pass for {plain}.",
    dotsOnly: "This name is made only of characters drawn like full stops ({holds}) and may pass for {plain}; it is neither the parent folder (..) nor this folder (.).",
    shownAs: "Shown in the panel as:",
    kindWide: "full-width forms",
    kindStyled: "mathematical and other styled forms",
    kindLigature: "ligatures",
    kindNumeral: "roman numerals",
    kindLetter: "phonetic and other special letters",
    kindMark: "marks over letters",
    kindSymbol: "symbols",
    kindPunctuation: "punctuation drawn like . / - _",
  },
  de: {
    mixedScripts: "Dieser Name ist ganz oder teilweise mit Zeichen geschrieben, die nur wie einfache lateinische Buchstaben aussehen ({holds}), und kann wie {plain} aussehen.",
    dotsOnly: "Dieser Name besteht nur aus Zeichen, die wie Punkte aussehen ({holds}), und kann wie {plain} aussehen; er ist weder der übergeordnete Ordner (..) noch dieser Ordner (.).",
    shownAs: "Im Panel angezeigt als:",
    kindWide: "Vollbreitenformen",
    kindStyled: "mathematische und andere Zierformen",
    kindLigature: "Ligaturen",
    kindNumeral: "römische Zahlzeichen",
    kindLetter: "phonetische und andere besondere Buchstaben",
    kindMark: "Zeichen über Buchstaben",
    kindSymbol: "Symbole",
    kindPunctuation: "Satzzeichen ähnlich . / - _",
  },
  sk: {
    mixedScripts: "Tento názov je celý alebo sčasti písaný znakmi len podobnými obyčajným latinským písmenám ({holds}) a môže vyzerať ako {plain}.",
    dotsOnly: "Tento názov je celý písaný znakmi, ktoré vyzerajú ako bodky ({holds}), a môže vyzerať ako {plain}; nie je to nadradený priečinok (..) ani tento priečinok (.).",
    shownAs: "V paneli zobrazené ako:",
    kindWide: "plnošírkové tvary",
    kindStyled: "matematické a iné ozdobné tvary",
    kindLigature: "ligatúry",
    kindNumeral: "rímske číslice",
    kindLetter: "fonetické a iné zvláštne písmená",
    kindMark: "znamienka nad písmenami",
    kindSymbol: "symboly",
    kindPunctuation: "interpunkcia podobná . / - _",
  },
  pl: {
    mixedScripts: "Ta nazwa jest w całości lub w części zapisana znakami tylko podobnymi do zwykłych liter łacińskich ({holds}) i może wyglądać jak {plain}.",
    dotsOnly: "Ta nazwa składa się wyłącznie ze znaków wyglądających jak kropki ({holds}) i może wyglądać jak {plain}; nie jest to folder nadrzędny (..) ani ten folder (.).",
    shownAs: "W panelu wyświetlane jako:",
    kindWide: "formy pełnej szerokości",
    kindStyled: "formy matematyczne i inne ozdobne",
    kindLigature: "ligatury",
    kindNumeral: "cyfry rzymskie",
    kindLetter: "litery fonetyczne i inne szczególne",
    kindMark: "znaki nad literami",
    kindSymbol: "symbole",
    kindPunctuation: "znaki interpunkcyjne podobne do . / - _",
  },
  es: {
    mixedScripts: "Este nombre está escrito, en todo o en parte, con caracteres que solo parecen letras latinas corrientes ({holds}) y puede parecerse a {plain}.",
    dotsOnly: "Este nombre está hecho solo de caracteres que parecen puntos ({holds}) y puede parecerse a {plain}; no es la carpeta superior (..) ni esta carpeta (.).",
    shownAs: "Se muestra en el panel como:",
    kindWide: "formas de ancho completo",
    kindStyled: "formas matemáticas y otras estilizadas",
    kindLigature: "ligaduras",
    kindNumeral: "números romanos",
    kindLetter: "letras fonéticas y otras especiales",
    kindMark: "signos sobre letras",
    kindSymbol: "símbolos",
    kindPunctuation: "signos de puntuación parecidos a . / - _",
  },
};
