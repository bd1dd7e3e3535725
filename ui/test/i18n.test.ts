import { afterEach, describe, expect, it } from "vitest";
import {
  chooseLanguage,
  formatPercent,
  LANGUAGES,
  pageLanguage,
  plural,
  setLanguage,
  supportedLanguage,
  TABLES,
  type Language,
} from "../src/i18n";
import { en } from "../src/i18n/en";
import { clipsSentence, errorText, formatBytes, outcomeText, progressValueText, stepLabel } from "../src/texts";

afterEach(() => setLanguage("en"));

const englishKeys = Object.keys(en).sort();
const translated = LANGUAGES.filter((language) => language !== "en");

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{(\w+)\}/g)].map((match) => match[1]).sort();
}

/** Each text of a table with its key, a plural text once per form. */
function entries(language: Language): [string, string][] {
  return Object.entries(TABLES[language]).flatMap(([key, value]) =>
    typeof value === "string"
      ? [[key, value] as [string, string]]
      : Object.entries(value).map(([form, text]) => [`${key}.${form}`, text as string] as [string, string]),
  );
}

const english = new Map(entries("en"));
/** The English text of a key, or of a plural form that English does not have, its "other" form. */
function englishFor(key: string): string {
  return english.get(key) ?? english.get(key.replace(/\.\w+$/, ".other")) ?? "";
}

describe("the language tables", () => {
  it("are the eleven languages, English first", () => {
    expect(LANGUAGES).toEqual(["en", "zh-Hans", "ru", "es", "pt-BR", "de", "ja", "fr", "pl", "ko", "tr"]);
  });

  it.each(translated)("%s has every key of English and no other", (language) => {
    expect(Object.keys(TABLES[language]).sort()).toEqual(englishKeys);
  });

  it.each(translated)("%s fills every text, and every plural form its language has", (language) => {
    for (const [key, text] of entries(language)) expect(text.trim(), key).not.toBe("");
    const categories = new Intl.PluralRules(language).resolvedOptions().pluralCategories;
    for (const [key, value] of Object.entries(TABLES[language])) {
      if (typeof value === "string") continue;
      expect(Object.keys(value).sort(), key).toEqual([...categories].sort());
    }
  });

  it.each(translated)("%s takes the same values as English in each text", (language) => {
    const table = TABLES[language] as Record<string, unknown>;
    for (const [key, english] of Object.entries(en)) {
      const wanted = placeholders(typeof english === "string" ? english : english.other);
      const value = table[key];
      const texts = typeof value === "string" ? [value] : Object.values(value as Record<string, string>);
      for (const text of texts) expect(placeholders(text), `${language} ${key}`).toEqual(wanted);
    }
  });

  it.each(translated)("%s keeps the name Vorlen wherever English has it", (language) => {
    for (const [key, text] of entries(language)) {
      if (englishFor(key).includes("Vorlen")) expect(text, key).toContain("Vorlen");
    }
  });

  // One word each for clips, shortcut and settings, for uninstalling Vorlen and for deleting the user's files:
  // wherever English names one, the translation uses its word.
  type Terms = { clip: RegExp; shortcut: RegExp; setting: RegExp; uninstall: RegExp; delete: RegExp };
  const TERMS: Record<Exclude<Language, "en">, Terms> = {
    "zh-Hans": { clip: /剪辑/, shortcut: /快捷方式/, setting: /设置/, uninstall: /卸载/, delete: /删除/ },
    ru: { clip: /клип/i, shortcut: /ярлык/i, setting: /настро/i, uninstall: /удал/i, delete: /удал/i },
    es: {
      clip: /clip/i,
      shortcut: /accesos? directos?/i,
      setting: /configuración/i,
      uninstall: /desinstal/i,
      delete: /elimina/i,
    },
    "pt-BR": { clip: /clipe/i, shortcut: /atalho/i, setting: /configura/i, uninstall: /desinstal/i, delete: /exclu/i },
    de: { clip: /clip/i, shortcut: /verknüpfung/i, setting: /einstellung/i, uninstall: /deinstall/i, delete: /lösch/i },
    ja: {
      clip: /クリップ/,
      shortcut: /ショートカット/,
      setting: /設定/,
      uninstall: /アンインストー[ルラ]/,
      delete: /削除/,
    },
    fr: { clip: /clip/i, shortcut: /raccourci/i, setting: /paramètre/i, uninstall: /désinstall/i, delete: /suppr/i },
    pl: {
      clip: /klip/i,
      shortcut: /skró[tc]/i,
      setting: /ustawie/i,
      uninstall: /odinstal|dezinstal/i,
      delete: /usu[nńw]/i,
    },
    ko: { clip: /클립/, shortcut: /바로 가기/, setting: /설정/, uninstall: /제거/, delete: /삭제/ },
    tr: { clip: /kli[pb]/i, shortcut: /kısayol/i, setting: /ayar/i, uninstall: /kaldır/i, delete: /sil/i },
  };
  const withoutValues = (text: string) => text.replace(/\{\w+\}/g, "");

  it.each(translated)("%s uses one word each for clips, shortcut, settings, uninstalling and deleting", (language) => {
    const terms = TERMS[language as Exclude<Language, "en">];
    for (const [key, translation] of entries(language)) {
      const text = withoutValues(translation);
      const plain = withoutValues(englishFor(key));
      if (/\bclips?\b/i.test(plain)) expect(text, `${key}: clip`).toMatch(terms.clip);
      if (/\bshortcuts?\b/i.test(plain)) expect(text, `${key}: shortcut`).toMatch(terms.shortcut);
      if (/\bsettings?\b/i.test(plain)) expect(text, `${key}: settings`).toMatch(terms.setting);
      if (/\buninstall|^Vorlen (has been|was|, your clips and your settings were) removed/i.test(plain)) {
        expect(text, `${key}: uninstall`).toMatch(terms.uninstall);
      }
      if (/\bremov(e|ing) (my )?(clips|settings)\b|clips and your settings were removed/i.test(plain)) {
        expect(text, `${key}: delete`).toMatch(terms.delete);
      }
    }
  });

  // Words a native speaker changed: each language's own register and the words its Windows uses.
  it.each([
    ["de", "askingToClose", "Vorlen wird zum Beenden aufgefordert…"],
    ["de", "keptClips", "Vorlen wurde deinstalliert. Ihre Clips bleiben erhalten."],
    ["de", "installedDescription", "Sie finden es im Startmenü, oder starten Sie es gleich."],
    ["fr", "failBackup", "Impossible de sauvegarder la version installée de Vorlen"],
    [
      "fr",
      "payloadMissing",
      "Ce fichier d’installation est incomplet. Téléchargez à nouveau le programme d’installation de Vorlen.",
    ],
    ["es", "removedTitle", "Vorlen se desinstaló"],
    ["es", "removeClips", "Eliminar mis clips"],
    ["es", "installedDescription", "Búscalo en el menú Inicio o inícialo ahora."],
    ["pt-BR", "installedDescription", "Encontre-o no menu Iniciar ou inicie-o agora."],
    ["pt-BR", "itemNoAutostart", "O Vorlen não será mais iniciado quando você entrar no Windows."],
    ["ru", "installFailed", "Не удалось установить Vorlen"],
    ["ru", "updateFailed", "Не удалось обновить Vorlen"],
    ["tr", "vorlenRunning", "Vorlen çalışıyor ve kurulum sırasında kapatılacak. Geçerli tekrar arabelleği kaybolacak."],
    ["ja", "taskNotStarted", "{task} タスクを開始できませんでした：{system}"],
    ["ja", "whyPathTooLong", "{step}：パス {file} は Windows では長すぎます。"],
    [
      "ja",
      "installPathTooLong",
      "ここには Vorlen をインストールできません：パス {file} が、Windows で使用できる {limit} 文字を超えます。",
    ],
    ["fr", "changed", "Modifié\u00a0: {items}."],
    ["fr", "itemSeparator", "\u202f; "],
    ["fr", "whyOther", "{step}\u00a0: {file}. Réessayez\u202f; en cas de nouvel échec, redémarrez d’abord Windows."],
    ["ru", "keptClipsAndSettings", "Vorlen удалён. Ваши клипы и настройки сохранены."],
    ["pl", "stepClosing", "Zamykanie programu Vorlen"],
    ["tr", "stepRemovingClips", "Klipler siliniyor"],
    ["tr", "loading", "Başlatılıyor"],
    ["ja", "itemEntry", "アンインストール エントリは新しいバージョンに更新されています"],
    ["ko", "updatingFromTo", "{installed} → {version} 업데이트 중"],
    ["ko", "removeClips", "내 클립 삭제"],
    ["zh-Hans", "removedTitle", "Vorlen 已卸载"],
    ["zh-Hans", "hostAnswerCut", "安装程序的响应被截断。"],
  ] as const)("%s says %s as its speakers do", (language, key, text) => {
    expect(TABLES[language][key]).toBe(text);
  });

  // French sets a no-break space before ":" and a narrow one before ";", "!" and "?", so that none
  // starts a line.
  it("fr has no breaking space before a colon, semicolon, exclamation or question mark", () => {
    for (const [key, text] of entries("fr")) expect(text, key).not.toMatch(/[^\S\u00a0\u202f][:;!?]/);
  });

  it("ja puts no half-width colon in a sentence", () => {
    for (const [key, text] of entries("ja")) expect(text, key).not.toMatch(/: /);
  });

  // A size never breaks between its number and its unit: no breaking space in the size's text,
  // nor in the number the language writes.
  it.each(LANGUAGES)("%s keeps a size's number and unit together", (language) => {
    expect(TABLES[language].size).not.toMatch(/[^\S\u00a0\u202f]/);
    setLanguage(language);
    for (const bytes of [1023, 1536, 12345 * 1024 ** 4]) expect(formatBytes(bytes)).not.toMatch(/[^\S\u00a0\u202f]/);
  });

  // Chinese and Japanese set round brackets full width, with no space before or after them.
  it.each(["zh-Hans", "ja"] as const)("%s has no half-width round brackets", (language) => {
    for (const [key, text] of entries(language)) expect(text, key).not.toMatch(/[()]|\s（|）\s/);
  });

  // The formal address of that language's Windows: no "du" in German, no "tu" in French, no "ты" in Russian.
  it.each([
    ["de", /\b(du|dich|dir|dein|deine[mnrs]?)\b/i],
    ["fr", /\b(tu|toi|ton|tes)\b/i],
    ["ru", /(^|[^а-яё])(ты|тебя|тебе|твой|твоя|твоё|твои|твоих)(?![а-яё])/i],
  ] as const)("%s keeps the formal address", (language, informal) => {
    for (const [key, text] of entries(language)) expect(text, key).not.toMatch(informal);
  });
});

describe("the choice of the page's language", () => {
  it.each([
    ["de-AT", "de"],
    ["de", "de"],
    ["en-GB", "en"],
    ["zh-CN", "zh-Hans"],
    ["zh-SG", "zh-Hans"],
    ["zh-Hans-HK", "zh-Hans"],
    ["zh-TW", null],
    ["zh-Hant", null],
    ["pt-BR", "pt-BR"],
    ["pt-PT", null],
    ["pt", null],
    ["JA-jp", "ja"],
    ["nl-NL", null],
    ["den", null],
    ["", null],
  ])("%s is %s", (tag, expected) => {
    expect(supportedLanguage(tag)).toBe(expected);
  });

  it.each([
    [["nl-NL", "fr-FR", "de-DE"], "fr"],
    [["pt-PT"], "en"],
    [["zh-TW", "ko-KR"], "ko"],
    [["sv-SE"], "en"],
    [[], "en"],
  ])("the first the page has of %j is %s", (tags, expected) => {
    expect(chooseLanguage(tags)).toBe(expected);
  });

  it("takes the host's language, and the browser's languages without one", () => {
    expect(pageLanguage("ru", ["de-DE"])).toBe("ru");
    expect(pageLanguage(undefined, ["pl-PL", "en-US"])).toBe("pl");
    expect(pageLanguage("xx", ["tr-TR"])).toBe("tr");
    expect(pageLanguage(null, [])).toBe("en");
  });
});

describe("plural forms of clip counts", () => {
  it.each([
    ["ru", 1, "1 клип"],
    ["ru", 2, "2 клипа"],
    ["ru", 4, "4 клипа"],
    ["ru", 5, "5 клипов"],
    ["ru", 11, "11 клипов"],
    ["ru", 12, "12 клипов"],
    ["ru", 21, "21 клип"],
    ["ru", 22, "22 клипа"],
    ["ru", 111, "111 клипов"],
    ["pl", 1, "1 klip"],
    ["pl", 2, "2 klipy"],
    ["pl", 5, "5 klipów"],
    ["pl", 12, "12 klipów"],
    ["pl", 21, "21 klipów"],
    ["pl", 22, "22 klipy"],
    ["pl", 112, "112 klipów"],
    ["de", 1, "1 Clip"],
    ["de", 2, "2 Clips"],
    ["de", 12345, "12.345 Clips"],
    ["ja", 1, "1 個のクリップ"],
    ["ja", 12, "12 個のクリップ"],
    ["en", 1, "1 clip"],
    ["en", 12345, "12,345 clips"],
  ] as const)("%s: %i reads %s", (language, count, expected) => {
    setLanguage(language);
    expect(plural("clipCount", count)).toBe(expected);
  });
});

describe("sizes and percentages in the language's numbers", () => {
  const GB = 1024 ** 3;
  it.each([
    ["de", 1536, "1,5\u00a0KB"],
    ["de", 2.2 * GB, "2,2\u00a0GB"],
    ["de", 1023, "1023\u00a0B"],
    ["de", 3 * GB, "3\u00a0GB"],
    ["de", 12345 * 1024 ** 4, "12.345\u00a0TB"],
    ["ru", 1536, "1,5\u00a0КБ"],
    ["ru", 2.2 * GB, "2,2\u00a0ГБ"],
    ["ru", 12345 * 1024 ** 4, "12\u00a0345\u00a0ТБ"],
    ["pl", 2.2 * GB, "2,2\u00a0GB"],
    ["pl", 12345 * 1024 ** 4, "12\u00a0345\u00a0TB"],
    ["ja", 2.2 * GB, "2.2\u00a0GB"],
    ["ja", 12345 * 1024 ** 4, "12,345\u00a0TB"],
    ["fr", 2.2 * GB, "2,2\u00a0Go"],
  ] as const)("%s: %d bytes read %s", (language, bytes, expected) => {
    setLanguage(language);
    expect(formatBytes(bytes)).toBe(expected);
  });

  it.each([
    ["de", 42, "42\u00a0%"],
    ["ru", 42, "42\u00a0%"],
    ["pl", 42, "42%"],
    ["ja", 42, "42%"],
    ["tr", 42, "%42"],
    ["en", 100, "100%"],
  ] as const)("%s: %i percent reads %s", (language, percent, expected) => {
    setLanguage(language);
    expect(formatPercent(percent)).toBe(expected);
  });
});

describe("whole sentences in a language", () => {
  // Chinese and Japanese put no space between sentences; the others one.
  it.each([
    ["ja", /。この操作は元に戻せません。$/],
    ["zh-Hans", /。此操作无法撤消。$/],
    ["de", /\. Dies kann nicht rückgängig gemacht werden\.$/],
  ] as const)("%s joins the clips sentence's sentences as it writes them", (language, ending) => {
    setLanguage(language);
    const sentence = clipsSentence({ folder: "C:\\V", count: 3, bytes: 1536 }, true);
    expect(sentence).toMatch(ending);
    if (language !== "de") expect(sentence).not.toMatch(/。 /);
  });

  it("the clips sentence with the Russian count, size and folder", () => {
    setLanguage("ru");
    expect(clipsSentence({ folder: "C:\\Видео", count: 3, bytes: 1536 }, true)).toBe(
      "Удаляет 3 клипа (1,5\u00a0КБ) из папки C:\\Видео. Другие файлы в этой папке сохранятся. Это действие нельзя отменить.",
    );
  });

  it("a failure by its kind and its text's key, and a text the page has no key for as it came", () => {
    setLanguage("de");
    const failed = (kind: string, details?: object) => outcomeText({ error: "English", kind, details }, "install");
    expect(failed("busy")).toBe(TABLES.de.runBusy);
    expect(failed("vorlenRunning")).toBe(TABLES.de.vorlenStillRunning);
    expect(failed("taskNotStarted", { system: "Zu wenig Speicher (os error 8)" })).toBe(
      "Die Aufgabe install konnte nicht gestartet werden: Zu wenig Speicher (os error 8)",
    );
    const unset = { text: en.localAppDataUnset, textKey: "localAppDataUnset", lead: "localAppDataUnset" };
    expect(failed("localAppDataUnset", unset)).toBe("LOCALAPPDATA ist nicht festgelegt.");
    // The page compares no English: the busy text without its kind is a text like any other.
    expect(failed("failed")).toBe("English");
    expect(outcomeText({ error: en.runBusy, kind: "failed" }, "install")).toBe(en.runBusy);
    expect(failed("aKindOfLater")).toBe("English");
    expect(errorText("Zugriff verweigert")).toBe("Zugriff verweigert");
  });

  it("the host's steps by their keys, and a step the page does not know by the host's label", () => {
    setLanguage("de");
    expect(stepLabel({ percent: 10, label: "Copying files", step: "copying" })).toBe("Dateien werden kopiert");
    expect(stepLabel({ percent: 10, label: "Checking the disk", step: "checking" })).toBe("Checking the disk");
    expect(stepLabel({ percent: 10, label: "Copying files" })).toBe("Copying files");
    expect(progressValueText({ percent: 41.6, label: "Copying files", step: "copying" })).toBe(
      "Dateien werden kopiert, 42\u00a0%",
    );
    expect(progressValueText({ percent: 2, label: "Closing Vorlen", step: "closing" })).toBe("Vorlen wird geschlossen");
  });
});
