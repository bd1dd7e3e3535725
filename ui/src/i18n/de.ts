// Deutsch (Sie, wie Windows): Clips, Verknüpfung, Einstellungen, Setup.
import type { Texts } from ".";

export const de: Texts = {
  windowTitle: "Vorlen-Setup",
  loading: "Wird geladen",
  minimize: "Minimieren",
  close: "Schließen",
  cancel: "Abbrechen",
  finish: "Fertig stellen",
  tryAgain: "Wiederholen",

  genericError: "Etwas ist schiefgelaufen.",
  runBusy:
    "Ein anderes Vorlen-Setup installiert oder entfernt Vorlen bereits. Warten Sie, bis es fertig ist, und versuchen Sie es dann erneut.",
  busyTitle: "Ein anderes Setup läuft",
  hostNotResponding: "Das Setup-Programm antwortet nicht.",
  hostAnswerCut: "Die Antwort des Setup-Programms wurde abgeschnitten.",
  hostAnswerUnreadable: "Das Setup-Programm hat eine Antwort gesendet, die nicht gelesen werden konnte.",
  hostRefused: "Das Setup-Programm hat die Anfrage abgelehnt (HTTP {status}).",
  localAppDataUnset: "LOCALAPPDATA ist nicht festgelegt.",
  localAppDataRelative: "LOCALAPPDATA ist kein absoluter Pfad.",
  startupSubtitle: "Setup",
  startupFailed: "Das Setup konnte nicht starten",

  // The failure screen's details for support.
  copyDetails: "Details kopieren",
  copiedDetails: "In die Zwischenablage kopiert.",
  copyFailed: "Kopieren nicht möglich. Markieren Sie stattdessen die Meldung.",

  installSubtitle: "Setup · Version {version}",
  installTitle: "Vorlen installieren",
  installDescription:
    "Sofortwiederholung für Ihre Spiele. Das Setup dauert wenige Sekunden und benötigt keine Administratorrechte.",
  installButton: "Installieren",
  reinstallTitle: "Vorlen {version} neu installieren",
  reinstallDescription:
    "Diese Version ist bereits installiert. Eine Neuinstallation repariert die Programmdateien. Ihre Clips und Einstellungen bleiben erhalten.",
  reinstallButton: "Neu installieren",
  updateTitle: "Vorlen auf {version} aktualisieren",
  updateDescription: "Sie haben Version {installed}. Ihre Clips und Einstellungen bleiben, wie sie sind.",
  updateButton: "Aktualisieren",
  vorlenRunning:
    "Vorlen wird ausgeführt und während des Setups geschlossen. Der aktuelle Wiederholungspuffer geht verloren.",
  payloadMissing: "Diese Setup-Datei ist unvollständig. Laden Sie das Vorlen-Setup erneut herunter.",
  installLocation: "Installationsort",
  desktopShortcut: "Verknüpfung auf dem Desktop erstellen",
  desktopShortcutNote: "Vorlen wird immer zum Startmenü hinzugefügt.",
  installing: "Wird installiert…",
  installingTitle: "Vorlen wird installiert",
  installedTitle: "Vorlen ist installiert",
  installedDescription: "Sie finden es im Startmenü, oder starten Sie es gleich.",
  launchNow: "Vorlen jetzt starten",
  installFailed: "Installation fehlgeschlagen",

  uninstallSubtitle: "Deinstallation · Version {version}",
  uninstallTitle: "Vorlen deinstallieren",
  uninstallDescription:
    "Entfernt Vorlen, seine Verknüpfungen und den Wiederholungspuffer von diesem PC. Wählen Sie, was mit Ihren eigenen Dateien geschieht.",
  uninstallButton: "Deinstallieren",
  removeClips: "Meine Clips löschen",
  removeSettings: "Meine Einstellungen löschen",
  removeSettingsNote:
    "Einstellungen für Hotkeys, Aufnahme und Audio. Behalten Sie sie, wenn Sie Vorlen wieder installieren möchten.",
  noClips: "Es wurden keine Vorlen-Clips gefunden.",
  clipCount: { one: "{count} Clip", other: "{count} Clips" },
  deletesClips: "Löscht {clips} ({size}) aus {folder}. Andere Dateien in diesem Ordner bleiben erhalten.",
  cannotBeUndone: "Dies kann nicht rückgängig gemacht werden.",
  uninstalling: "Wird deinstalliert…",
  uninstallingTitle: "Vorlen wird deinstalliert",
  removedTitle: "Vorlen wurde deinstalliert",
  removedAll: "Vorlen wurde deinstalliert, Ihre Clips und Einstellungen wurden gelöscht.",
  keptClipsAndSettings: "Vorlen wurde deinstalliert. Ihre Clips und Einstellungen bleiben erhalten.",
  keptClips: "Vorlen wurde deinstalliert. Ihre Clips bleiben erhalten.",
  keptSettings: "Vorlen wurde deinstalliert. Ihre Einstellungen bleiben erhalten.",
  uninstallFailed: "Deinstallation nicht abgeschlossen",

  updatingFromTo: "Aktualisierung {installed} → {version}",
  updatingTo: "Aktualisierung auf Version {version}",
  updating: "Wird aktualisiert…",
  updatingTitle: "Vorlen wird auf {version} aktualisiert",
  updateFailed: "Aktualisierung fehlgeschlagen",

  askingToClose: "Vorlen wird zum Beenden aufgefordert…",
  closingIn: "Vorlen wird in {seconds} s geschlossen",
  progressValue: "{label}, {percent}",
  size: "{number} {unit}",
  byteUnits: "B KB MB GB TB",

  stepPreparing: "Wird vorbereitet",
  stepClosing: "Vorlen wird geschlossen",
  stepCopying: "Dateien werden kopiert",
  stepAddingUninstaller: "Deinstallationsprogramm wird hinzugefügt",
  stepCreatingShortcuts: "Verknüpfungen werden erstellt",
  stepRegistering: "Vorlen wird bei Windows registriert",
  stepRemovingShortcuts: "Verknüpfungen werden entfernt",
  stepRemovingProgram: "Programmdateien werden entfernt",
  stepRemovingClips: "Clips werden gelöscht",
  stepRemovingSettings: "Einstellungen werden gelöscht",
  stepDone: "Fertig",

  failFolder: "Der Installationsordner konnte nicht erstellt werden",
  failBackup: "Das installierte Vorlen konnte nicht gesichert werden",
  failProgram: "Vorlen konnte nicht ersetzt werden",
  failUninstaller: "Das Deinstallationsprogramm konnte nicht ersetzt werden",
  failShortcut: "Die Verknüpfung konnte nicht erstellt werden",
  failEntry: "Vorlen konnte nicht bei Windows registriert werden",
  failRemoval: "Vorlen konnte nicht entfernt werden",
  whyInUse:
    "{step}: {file} wird von {holder} verwendet. Schließen Sie dieses Programm, und versuchen Sie es dann erneut.",
  whyInUseOther:
    "{step}: {file} wird von einem anderen Programm verwendet. Schließen Sie dieses Programm, und versuchen Sie es dann erneut.",
  whyDiskFull:
    "{step}: Der Datenträger mit {file} ist voll. Geben Sie Speicherplatz frei, und versuchen Sie es dann erneut.",
  whyFileInTheWay:
    "{step}: Wo der Ordner {file} hingehört, befindet sich eine Datei. Verschieben Sie diese Datei, oder benennen Sie sie um, und versuchen Sie es dann erneut.",
  whyPathTooLong: "{step}: Der Pfad {file} ist für Windows zu lang.",
  whyNotWritable:
    "{step}: {file} kann nicht geändert werden. Prüfen Sie, ob das Laufwerk beschreibbar ist, und versuchen Sie es dann erneut.",
  whyOther: "{step}: {file}. Versuchen Sie es erneut. Schlägt es wieder fehl, starten Sie zuerst Windows neu.",
  installPathTooLong:
    "Vorlen kann hier nicht installiert werden: Der Pfad {file} wäre länger als die {limit} Zeichen, die Windows zulässt.",
  vorlenStillRunning:
    "Vorlen wird noch ausgeführt. Schließen Sie Vorlen, und führen Sie dann das Vorlen-Setup erneut aus.",
  taskNotStarted: "Die Aufgabe {task} konnte nicht gestartet werden: {system}",
  damagedPayload: "Diese Setup-Datei ist beschädigt. Laden Sie das Vorlen-Setup erneut herunter.",
  nothingChanged: "Es wurde nichts geändert.",
  changed: "Geändert: {items}.",
  itemSeparator: "; ",
  itemEntry: "der Deinstallationseintrag nennt die neue Version",
  itemNewShortcut: "neue Verknüpfung {path}",
  itemNewVersion: "{path} ist die neue Version (die vorherige ist {backup})",
  itemNewFile: "neue Datei {path}",
  itemNewFolder: "neuer Ordner {path}",
  itemShortcutsBack: "Die Verknüpfungen wurden wiederhergestellt.",
  itemShortcutNotBack: "Die Verknüpfung {path} konnte nicht wiederhergestellt werden.",
  itemNoAutostart: "Vorlen wird bei der Anmeldung nicht mehr gestartet.",
};
