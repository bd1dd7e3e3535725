// Polski (bezpośrednio, jak Windows): klipy, skrót, ustawienia, instalator.
import type { Texts } from ".";

export const pl: Texts = {
  windowTitle: "Instalator programu Vorlen",
  loading: "Ładowanie",
  minimize: "Minimalizuj",
  close: "Zamknij",
  cancel: "Anuluj",
  finish: "Zakończ",
  tryAgain: "Spróbuj ponownie",

  genericError: "Coś poszło nie tak.",
  runBusy:
    "Inny instalator programu Vorlen już instaluje lub odinstalowuje program Vorlen. Poczekaj, aż skończy, a następnie spróbuj ponownie.",
  busyTitle: "Działa inny instalator",
  hostNotResponding: "Instalator nie odpowiada.",
  hostAnswerCut: "Odpowiedź instalatora została ucięta.",
  hostAnswerUnreadable: "Instalator wysłał odpowiedź, której nie można odczytać.",
  hostRefused: "Instalator odrzucił żądanie (HTTP {status}).",
  localAppDataUnset: "Zmienna LOCALAPPDATA nie jest ustawiona.",
  localAppDataRelative: "LOCALAPPDATA nie jest ścieżką bezwzględną.",
  startupSubtitle: "Instalator",
  startupFailed: "Nie można uruchomić instalatora",

  // The failure screen's details for support.
  copyDetails: "Kopiuj szczegóły",
  copiedDetails: "Skopiowano do schowka.",
  copyFailed: "Nie można skopiować. Zaznacz komunikat ręcznie.",

  installSubtitle: "Instalator · wersja {version}",
  installTitle: "Zainstaluj program Vorlen",
  installDescription:
    "Natychmiastowe powtórki z Twoich gier. Instalacja trwa kilka sekund i nie wymaga uprawnień administratora.",
  installButton: "Zainstaluj",
  reinstallTitle: "Zainstaluj ponownie program Vorlen {version}",
  reinstallDescription:
    "Ta wersja jest już zainstalowana. Ponowna instalacja naprawi pliki programu. Twoje klipy i ustawienia pozostaną.",
  reinstallButton: "Zainstaluj ponownie",
  updateTitle: "Zaktualizuj program Vorlen do wersji {version}",
  updateDescription: "Masz wersję {installed}. Twoje klipy i ustawienia pozostaną bez zmian.",
  updateButton: "Zaktualizuj",
  vorlenRunning:
    "Program Vorlen jest uruchomiony i zostanie zamknięty podczas instalacji. Bieżący bufor powtórek zostanie utracony.",
  payloadMissing: "Ten plik instalatora jest niekompletny. Pobierz ponownie instalator programu Vorlen.",
  installLocation: "Lokalizacja instalacji",
  desktopShortcut: "Utwórz skrót na pulpicie",
  desktopShortcutNote: "Program Vorlen jest zawsze dodawany do menu Start.",
  installing: "Instalowanie…",
  installingTitle: "Instalowanie programu Vorlen",
  installedTitle: "Program Vorlen jest zainstalowany",
  installedDescription: "Znajdziesz go w menu Start. Możesz też uruchomić go teraz.",
  launchNow: "Uruchom program Vorlen teraz",
  installFailed: "Instalacja nie powiodła się",

  uninstallSubtitle: "Dezinstalacja · wersja {version}",
  uninstallTitle: "Odinstaluj program Vorlen",
  uninstallDescription:
    "Usuwa program Vorlen, jego skróty i bufor powtórek z tego komputera. Wybierz, co stanie się z Twoimi plikami.",
  uninstallButton: "Odinstaluj",
  removeClips: "Usuń moje klipy",
  removeSettings: "Usuń moje ustawienia",
  removeSettingsNote:
    "Ustawienia klawiszy, nagrywania i dźwięku. Zachowaj je, jeśli planujesz ponownie zainstalować program Vorlen.",
  noClips: "Nie znaleziono klipów programu Vorlen.",
  clipCount: { one: "{count} klip", few: "{count} klipy", many: "{count} klipów", other: "{count} klipu" },
  deletesClips: "Usuwa {clips} ({size}) z folderu {folder}. Inne pliki w tym folderze zostaną zachowane.",
  cannotBeUndone: "Tej operacji nie można cofnąć.",
  uninstalling: "Odinstalowywanie…",
  uninstallingTitle: "Odinstalowywanie programu Vorlen",
  removedTitle: "Program Vorlen został odinstalowany",
  removedAll: "Program Vorlen został odinstalowany, a Twoje klipy i ustawienia zostały usunięte.",
  keptClipsAndSettings: "Program Vorlen został odinstalowany. Twoje klipy i ustawienia zostały zachowane.",
  keptClips: "Program Vorlen został odinstalowany. Twoje klipy zostały zachowane.",
  keptSettings: "Program Vorlen został odinstalowany. Twoje ustawienia zostały zachowane.",
  uninstallFailed: "Dezinstalacja nie została ukończona",

  updatingFromTo: "Aktualizowanie {installed} → {version}",
  updatingTo: "Aktualizowanie do wersji {version}",
  updating: "Aktualizowanie…",
  updatingTitle: "Aktualizowanie programu Vorlen do wersji {version}",
  updateFailed: "Aktualizacja nie powiodła się",

  askingToClose: "Wysyłanie do programu Vorlen prośby o zamknięcie…",
  closingIn: "Program Vorlen zostanie zamknięty za {seconds} s",
  progressValue: "{label}, {percent}",
  size: "{number} {unit}",
  byteUnits: "B KB MB GB TB",

  stepPreparing: "Przygotowywanie",
  stepClosing: "Zamykanie programu Vorlen",
  stepCopying: "Kopiowanie plików",
  stepAddingUninstaller: "Dodawanie dezinstalatora",
  stepCreatingShortcuts: "Tworzenie skrótów",
  stepRegistering: "Rejestrowanie programu Vorlen w systemie Windows",
  stepRemovingShortcuts: "Usuwanie skrótów",
  stepRemovingProgram: "Usuwanie plików programu",
  stepRemovingClips: "Usuwanie klipów",
  stepRemovingSettings: "Usuwanie ustawień",
  stepDone: "Gotowe",

  failFolder: "Nie można utworzyć folderu instalacji",
  failBackup: "Nie można utworzyć kopii zapasowej zainstalowanego programu Vorlen",
  failProgram: "Nie można zastąpić programu Vorlen",
  failUninstaller: "Nie można zastąpić dezinstalatora",
  failShortcut: "Nie można utworzyć skrótu",
  failEntry: "Nie można zarejestrować programu Vorlen w systemie Windows",
  failRemoval: "Nie można usunąć programu Vorlen",
  whyInUse:
    "{step}: plik {file} jest używany przez program {holder}. Zamknij ten program, a następnie spróbuj ponownie.",
  whyInUseOther:
    "{step}: plik {file} jest używany przez inny program. Zamknij ten program, a następnie spróbuj ponownie.",
  whyDiskFull:
    "{step}: dysk, na którym znajduje się {file}, jest pełny. Zwolnij trochę miejsca, a następnie spróbuj ponownie.",
  whyFileInTheWay:
    "{step}: w miejscu folderu {file} znajduje się plik. Przenieś ten plik lub zmień jego nazwę, a następnie spróbuj ponownie.",
  whyPathTooLong: "{step}: ścieżka {file} jest za długa dla systemu Windows.",
  whyNotWritable:
    "{step}: nie można zmienić pliku {file}. Sprawdź, czy na dysku można zapisywać, a następnie spróbuj ponownie.",
  whyOther: "{step}: {file}. Spróbuj ponownie; jeśli znów się nie uda, najpierw uruchom ponownie system Windows.",
  installPathTooLong:
    "Nie można zainstalować programu Vorlen w tym miejscu: ścieżka {file} byłaby dłuższa niż {limit} znaków dozwolonych w systemie Windows.",
  vorlenStillRunning:
    "Program Vorlen nadal działa. Zamknij go, a następnie ponownie uruchom instalator programu Vorlen.",
  taskNotStarted: "Nie można uruchomić zadania {task}: {system}",
  damagedPayload: "Ten plik instalatora jest uszkodzony. Pobierz ponownie instalator programu Vorlen.",
  nothingChanged: "Nic nie zostało zmienione.",
  changed: "Zmieniono: {items}.",
  itemSeparator: "; ",
  itemEntry: "wpis dezinstalacji wskazuje nową wersję",
  itemNewShortcut: "nowy skrót {path}",
  itemNewVersion: "{path} to nowa wersja (poprzednia to {backup})",
  itemNewFile: "nowy plik {path}",
  itemNewFolder: "nowy folder {path}",
  itemShortcutsBack: "Skróty zostały przywrócone.",
  itemShortcutNotBack: "Nie można przywrócić skrótu {path}.",
  itemNoAutostart: "Program Vorlen nie uruchamia się już po zalogowaniu.",
};
