import { afterEach, describe, expect, it } from "vitest";
import { LANGUAGES, setLanguage, type Language } from "../src/i18n";
import { readOutcome } from "../src/host";
import { failedStepWords, failureText, outcomeText } from "../src/texts";
import type { FailureParts } from "../src/types";
import sentences from "./failure-sentences.json?raw";

afterEach(() => setLanguage("en"));

const SYSTEM = "Access is denied. (os error 5)";
const HELD: FailureParts = {
  step: "program",
  reason: "inUse",
  lead: "whyInUse",
  file: "C:\\V\\vorlen.exe",
  holder: "Clip Editor",
  system: SYSTEM,
  changed: [],
};
const REMOVAL: FailureParts = {
  step: "removal",
  reason: "inUse",
  lead: "whyInUseOther",
  file: "C:\\V\\data.bin",
  system: SYSTEM,
  after: [{ item: "shortcutNotBack", path: "C:\\D\\Vorlen.lnk" }, { item: "noAutostart" }],
};
const LEFT: FailureParts = {
  step: "entry",
  reason: "other",
  lead: "whyOther",
  file: "HKEY_CURRENT_USER\\E",
  system: SYSTEM,
  changed: [
    { item: "newVersion", path: "C:\\V\\vorlen.exe", backup: "C:\\V\\vorlen.old.exe" },
    { item: "newFolder", path: "C:\\V" },
  ],
};
const TOO_LONG: FailureParts = {
  reason: "installPathTooLong",
  lead: "installPathTooLong",
  file: "C:\\L",
  limit: 259,
  system: SYSTEM,
  changed: [],
};
const DAMAGED: FailureParts = {
  text: "This setup file is damaged. Download Vorlen Setup again.",
  textKey: "damagedPayload",
  lead: "damagedPayload",
  changed: [],
};

describe("a failed run's text from the host's parts", () => {
  // The English composition is the host's English text, word for word, but for the system's text,
  // which only "Copy details" gives (as in every language).
  it.each([
    [
      "a held file, its holder named",
      HELD,
      `Vorlen could not be replaced: C:\\V\\vorlen.exe is in use by Clip Editor. Close that program, then try again. Nothing was changed.`,
    ],
    [
      "a held file after an uninstall",
      REMOVAL,
      `Vorlen could not be removed: C:\\V\\data.bin is in use by another program. Close that program, then try again. The shortcut C:\\D\\Vorlen.lnk could not be put back. Vorlen no longer starts when you sign in.`,
    ],
    [
      "what a failed install left",
      LEFT,
      `Vorlen could not be registered with Windows: HKEY_CURRENT_USER\\E. Try again; if it fails again, restart Windows first. Changed: C:\\V\\vorlen.exe is the new version (the previous one is C:\\V\\vorlen.old.exe); new folder C:\\V.`,
    ],
    [
      "a too-long install folder",
      TOO_LONG,
      `Vorlen cannot be installed here: the path C:\\L would be longer than the 259 characters that Windows allows. Nothing was changed.`,
    ],
    [
      "the damaged setup file",
      DAMAGED,
      "This setup file is damaged. Download Vorlen Setup again. Nothing was changed.",
    ],
    [
      "an uninstall that put everything back",
      { ...REMOVAL, after: [{ item: "shortcutsBack" }] },
      `Vorlen could not be removed: C:\\V\\data.bin is in use by another program. Close that program, then try again. The shortcuts were put back.`,
    ],
  ])("%s reads in English as the host writes it", (_, parts, expected) => {
    expect(failureText(parts)).toBe(expected);
  });

  it.each<[Language, FailureParts, string]>([
    [
      "de",
      HELD,
      `Vorlen konnte nicht ersetzt werden: C:\\V\\vorlen.exe wird von Clip Editor verwendet. Schließen Sie dieses Programm, und versuchen Sie es dann erneut. Es wurde nichts geändert.`,
    ],
    [
      "de",
      REMOVAL,
      `Vorlen konnte nicht entfernt werden: C:\\V\\data.bin wird von einem anderen Programm verwendet. Schließen Sie dieses Programm, und versuchen Sie es dann erneut. Die Verknüpfung C:\\D\\Vorlen.lnk konnte nicht wiederhergestellt werden. Vorlen wird bei der Anmeldung nicht mehr gestartet.`,
    ],
    [
      "de",
      LEFT,
      `Vorlen konnte nicht bei Windows registriert werden: HKEY_CURRENT_USER\\E. Versuchen Sie es erneut. Schlägt es wieder fehl, starten Sie zuerst Windows neu. Geändert: C:\\V\\vorlen.exe ist die neue Version (die vorherige ist C:\\V\\vorlen.old.exe); neuer Ordner C:\\V.`,
    ],
    [
      "ja",
      HELD,
      `Vorlen を置き換えられませんでした：C:\\V\\vorlen.exe は Clip Editor で使用中です。そのプログラムを閉じてから、もう一度お試しください。何も変更されていません。`,
    ],
    [
      "ja",
      LEFT,
      `Vorlen を Windows に登録できませんでした：HKEY_CURRENT_USER\\E。もう一度お試しください。再び失敗する場合は、先に Windows を再起動してください。変更された項目：C:\\V\\vorlen.exe は新しいバージョンです（以前のバージョンは C:\\V\\vorlen.old.exe）、新しいフォルダー C:\\V。`,
    ],
    [
      "ja",
      TOO_LONG,
      `ここには Vorlen をインストールできません：パス C:\\L が、Windows で使用できる 259 文字を超えます。何も変更されていません。`,
    ],
    [
      "ru",
      REMOVAL,
      `Не удалось удалить Vorlen: C:\\V\\data.bin используется другой программой. Закройте эту программу и повторите попытку. Не удалось восстановить ярлык C:\\D\\Vorlen.lnk. Vorlen больше не запускается при входе в систему.`,
    ],
    ["ru", DAMAGED, "Этот файл установки повреждён. Скачайте программу установки Vorlen заново. Ничего не изменено."],
  ])("in %s: %j", (language, parts, expected) => {
    setLanguage(language);
    expect(failureText(parts)).toBe(expected);
  });

  // The system's text is English from the host: kept for "Copy details", left out on screen.
  it.each(LANGUAGES)(
    "in %s leaves the system's text out, and in Chinese and Japanese sets brackets and sentences their way",
    (language) => {
      setLanguage(language);
      for (const parts of [HELD, REMOVAL, LEFT, TOO_LONG]) {
        const text = failureText(parts) ?? "";
        expect(text, JSON.stringify(parts)).not.toBe("");
        expect(text).not.toContain("os error");
        if (language === "zh-Hans" || language === "ja") expect(text).not.toMatch(/[()]|。 /);
      }
    },
  );

  it.each<[string, FailureParts | undefined]>([
    ["no parts", undefined],
    ["an unknown step", { ...HELD, step: "newStep" }],
    ["an unknown lead", { ...HELD, lead: "whyCosmicRay" }],
    ["a reason without its lead", { ...HELD, lead: undefined }],
    ["an unknown item", { ...LEFT, changed: [{ item: "newThing", path: "C:\\X" }] }],
    ["an unknown item after an uninstall", { ...REMOVAL, after: [{ item: "constructor" }] }],
    ["neither a reason nor a text", { system: SYSTEM }],
    ["a list that is none", { ...HELD, changed: "all" as unknown as [] }],
  ])("gives nothing for %s, so that the host's English text is shown", (_, parts) => {
    setLanguage("de");
    expect(failureText(parts)).toBeNull();
  });

  it("keeps an error's own text that the page does not know as it came", () => {
    setLanguage("de");
    expect(failureText({ text: "Disk error (os error 29)", changed: [] })).toBe(
      "Disk error (os error 29) Es wurde nichts geändert.",
    );
  });
});

// The host's table of every step × reason × what changed (written and checked by the host's own
// test, tests/failure_text_test.cpp): the page's English is the host's sentence word for word,
// less the system's text in brackets, and every language has a sentence for each.
const TABLE: { details: FailureParts; text: string }[] = sentences
  .split("\n")
  .filter((line) => line !== "")
  .map((line) => JSON.parse(line));

describe("the host's table of failure sentences", () => {
  it("covers every step, reason and change", () => {
    expect(TABLE.length).toBeGreaterThan(300);
    expect(new Set(TABLE.map((row) => row.details.lead)).size).toBe(9);
  });

  it("reads in English as the host writes it, word for word, without the system's text", () => {
    for (const { details, text } of TABLE) {
      const system = details.system ? ` (${details.system})` : "";
      expect(text.includes(system), text).toBe(true);
      expect(failureText(details), text).toBe(text.replace(system, ""));
    }
  });

  it.each(LANGUAGES.filter((language) => language !== "en"))("has a sentence for each in %s", (language) => {
    setLanguage(language);
    for (const { details, text } of TABLE) {
      const shown = failureText(details);
      expect(shown, text).not.toBeNull();
      expect(shown, text).not.toContain("0x800700");
    }
  });
});

describe("the outcome event", () => {
  it("brings the kind and the parts of a failure beside its text, and a failure without them still reads", () => {
    const event = JSON.stringify({
      ok: false,
      error: "Vorlen could not be replaced: …",
      kind: "stepFailed",
      details: HELD,
    });
    expect(readOutcome(event)).toEqual({
      ok: false,
      error: "Vorlen could not be replaced: …",
      kind: "stepFailed",
      details: HELD,
    });
    // A host that gave no kind said only whether another setup held the run.
    expect(readOutcome('{"ok":false,"error":"x","busy":true}')).toEqual({ ok: false, error: "x", kind: "busy" });
    expect(readOutcome('{"ok":false,"error":"x"}')).toEqual({ ok: false, error: "x", kind: "failed" });
    expect(readOutcome('{"ok":false,"error":"x","kind":7,"details":"odd"}')).toEqual({
      ok: false,
      error: "x",
      kind: "failed",
    });
    expect(readOutcome('{"ok":true,"details":{}}')).toEqual({ ok: true });
  });
});

describe("the failed step for Copy details", () => {
  it.each<[string, FailureParts | undefined, string | null]>([
    ["a held uninstaller", { ...HELD, step: "uninstaller" }, "The uninstaller could not be replaced"],
    ["the backup", { ...HELD, step: "backup" }, "The installed Vorlen could not be backed up"],
    ["a step the page does not know: its key", { ...HELD, step: "newStep" }, "newStep"],
    ["a key that is a property of every object", { ...HELD, step: "constructor" }, "constructor"],
    ["no failed step", { text: "x", changed: [] }, null],
    ["no parts", undefined, null],
  ])("%s", (_, parts, expected) => {
    expect(failedStepWords(parts)).toBe(expected);
  });
});

describe("a failure by its kind", () => {
  it("shows a text under a key the page has in its language, and any other text as the host wrote it", () => {
    setLanguage("de");
    const damaged = { error: "E", kind: "damagedPayload", details: DAMAGED };
    expect(outcomeText(damaged, "install")).toBe(
      "Diese Setup-Datei ist beschädigt. Laden Sie das Vorlen-Setup erneut herunter. Es wurde nichts geändert.",
    );
    const odd = { error: "E", kind: "failed", details: { text: "Odd.", textKey: "toString", changed: [] } };
    expect(outcomeText(odd, "install")).toBe("Odd. Es wurde nichts geändert.");
    expect(outcomeText({ error: "Held.", kind: "stepFailed", details: { ...HELD, step: "newStep" } }, "install")).toBe(
      "Held.",
    );
  });
});
