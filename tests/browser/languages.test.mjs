// Browser tests of the page in each of its eleven languages: every screen renders its own texts
// with nothing left untranslated, no text outside its box and no scrolling, at 560 by 440 at 100 %
// and at 150 %, in the document's language and its script's fonts, and axe-core finds nothing serious.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { describe, it } from "node:test";
import { answer, screenshot, sharedBrowser, until } from "./harness.mjs";
import { sampleContext } from "./stand-in-host.mjs";

const require = createRequire(new URL("../../ui/package.json", import.meta.url));
const AXE = require.resolve("axe-core/axe.min.js");

const LANGUAGES = ["en", "zh-Hans", "ru", "es", "pt-BR", "de", "ja", "fr", "pl", "ko", "tr"];
const SCALES = [1, 1.5];
const BUSY_TEXT =
  "Another Vorlen Setup is already installing or removing Vorlen. Wait for it to finish, then try again.";
const FAILURE =
  "Could not copy vorlen.exe to C:\\Users\\ana\\AppData\\Local\\Programs\\Vorlen: the file is in use by another program.";
// A failure that the host sends with its parts: the page writes it in its language, the
// system's text and the paths as they came.
const SYSTEM_TEXT = "The process cannot access the file because it is being used by another process. (os error 32)";
const PROGRAM_PATH = "C:\\Users\\ana\\AppData\\Local\\Programs\\Vorlen\\vorlen.exe";
const HELD_PROGRAM = {
  error:
    `Vorlen could not be replaced: ${PROGRAM_PATH} is in use by another program. Close that program, then try ` +
    `again. (${SYSTEM_TEXT}) Nothing was changed.`,
  details: {
    step: "program",
    reason: "inUse",
    lead: "whyInUseOther",
    file: PROGRAM_PATH,
    system: SYSTEM_TEXT,
    changed: [],
  },
};
const SHORTCUT_PATH = "C:\\Users\\ana\\Desktop\\Vorlen.lnk";
const HELD_REMOVAL = {
  error:
    `Vorlen could not be removed: ${PROGRAM_PATH} is in use by another program. Close that program, then try ` +
    `again. (${SYSTEM_TEXT}) The shortcut ${SHORTCUT_PATH} could not be put back. Vorlen no longer starts when you sign in.`,
  details: {
    step: "removal",
    reason: "inUse",
    lead: "whyInUseOther",
    file: PROGRAM_PATH,
    system: SYSTEM_TEXT,
    after: [{ item: "shortcutNotBack", path: SHORTCUT_PATH }, { item: "noAutostart" }],
  },
};
// English words of those texts that no translation has (a language's own "program" or "Windows" may).
const ENGLISH_WORDS =
  /\b(could|replaced|removed|close|then|again|nothing|changed|another|shortcut|longer|starts|sign)\b/i;
const CLIPS = { folder: "C:\\Users\\ana\\Videos\\Vorlen", count: 1234, bytes: 2.2 * 1024 ** 3 };
const CJK_FONTS = { "zh-Hans": "Microsoft YaHei UI", ja: "Yu Gothic UI", ko: "Malgun Gothic" };

const { withSetup } = sharedBrowser();

const clickMain = (page) => page.locator(".footer button[data-main]").click();

async function runThen(host, page, command, how) {
  await clickMain(page);
  await answer(host, command, 1, how);
}

// Each screen, reached without reading a text, so the same steps work in every language.
const install = sampleContext({ isVorlenRunning: true });
const uninstall = sampleContext({ mode: "uninstall", installedVersion: "0.1.0", clips: CLIPS });
const SCREENS = [
  { name: "install", context: install },
  { name: "install from an incomplete file", context: sampleContext({ isPayloadAvailable: false }) },
  // The longest description, with Vorlen running: the file installs nothing, so no notice says
  // that Vorlen will be closed.
  {
    name: "reinstall from an incomplete file while Vorlen runs",
    context: sampleContext({ installedVersion: "0.1.0", isPayloadAvailable: false, isVorlenRunning: true }),
    check: async (page) => assert.equal(await page.locator(".notice").count(), 1, "the red notice alone"),
  },
  { name: "reinstall", context: sampleContext({ installedVersion: "0.1.0" }) },
  { name: "update offer", context: sampleContext({ installedVersion: "0.0.9" }) },
  { name: "downgrade offer", context: sampleContext({ installedVersion: "9.9.9", installedIsNewer: true }) },
  {
    name: "downgrade offer while Vorlen runs",
    context: sampleContext({ installedVersion: "9.9.9", installedIsNewer: true, isVorlenRunning: true }),
    check: async (page) => assert.equal(await page.locator(".notice-warning").count(), 2),
  },
  {
    name: "installing while Vorlen closes",
    context: install,
    reach: async ({ host, page }) => {
      await clickMain(page);
      await host.waitForCall("install");
      await host.waitForEventStream(1);
      host.emitProgress(2.0, "Closing Vorlen");
      await page.locator(".closing-notice").waitFor();
    },
  },
  {
    name: "installing",
    context: install,
    reach: async ({ host, page }) => {
      await clickMain(page);
      await host.waitForCall("install");
      await host.waitForEventStream(1);
      host.emitProgress(95.0, "Registering Vorlen with Windows");
      await until(
        () => page.locator(".progress-percent").textContent(),
        (text) => /95/.test(text),
        "95 shown",
      );
    },
  },
  {
    name: "installed",
    context: install,
    reach: async ({ host, page }) => {
      await runThen(host, page, "install", (call) => call.resolve(null));
      await page.locator(".result-success").waitFor();
    },
  },
  {
    name: "install failed",
    context: install,
    reach: async ({ host, page }) => {
      await runThen(host, page, "install", (call) => call.reject(FAILURE));
      await page.locator(".result-error").waitFor();
    },
  },
  {
    name: "install failed, the host's parts beside its text",
    context: install,
    parts: HELD_PROGRAM,
    reach: async ({ host, page }) => {
      await runThen(host, page, "install", (call) =>
        call.reject(HELD_PROGRAM.error, { details: HELD_PROGRAM.details }),
      );
      await page.locator(".result-error").waitFor();
    },
  },
  {
    name: "another setup runs",
    context: install,
    reach: async ({ host, page }) => {
      await runThen(host, page, "install", (call) => call.reject(BUSY_TEXT, { busy: true }));
      await page.locator(".result-info").waitFor();
    },
  },
  {
    name: "uninstall with clips ticked",
    context: uninstall,
    reach: async ({ page }) => page.locator(".option-danger input").check(),
  },
  { name: "uninstall without clips", context: { ...uninstall, clips: null } },
  {
    name: "uninstalling",
    context: uninstall,
    reach: async ({ host, page }) => {
      await clickMain(page);
      await host.waitForCall("uninstall");
      await host.waitForEventStream(1);
      host.emitProgress(40.0, "Removing program files");
      await until(
        () => page.locator(".progress-percent").textContent(),
        (text) => /40/.test(text),
        "40 shown",
      );
    },
  },
  {
    name: "uninstalled",
    context: uninstall,
    reach: async ({ host, page }) => {
      await runThen(host, page, "uninstall", (call) => call.resolve(null));
      await page.locator(".result-success").waitFor();
    },
  },
  {
    name: "uninstall failed",
    context: uninstall,
    reach: async ({ host, page }) => {
      await runThen(host, page, "uninstall", (call) => call.reject(FAILURE));
      await page.locator(".result-error").waitFor();
    },
  },
  {
    name: "uninstall failed, the host's parts beside its text",
    context: uninstall,
    parts: HELD_REMOVAL,
    reach: async ({ host, page }) => {
      await runThen(host, page, "uninstall", (call) =>
        call.reject(HELD_REMOVAL.error, { details: HELD_REMOVAL.details }),
      );
      await page.locator(".result-error").waitFor();
    },
  },
  { name: "updating", context: sampleContext({ mode: "update", installedVersion: "0.0.9" }) },
  { name: "start-up failure", contextError: "LOCALAPPDATA is not set.", contextErrorKey: "localAppDataUnset" },
];

/** What a screen shows: its language, its texts and every place where a text leaves its box. */
function readScreen(page) {
  return page.evaluate(() => {
    const frame = document.querySelector(".frame").getBoundingClientRect();
    const body = document.querySelector(".body");
    const texts = [];
    const outside = [];
    for (const element of document.querySelectorAll(".frame *")) {
      if (element.closest(".visually-hidden, .option-reserve")) continue;
      const own = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim());
      if (!own) continue;
      texts.push(element.textContent.trim());
      const box = element.getBoundingClientRect();
      const style = getComputedStyle(element);
      const name = `${element.tagName.toLowerCase()}.${element.className} "${element.textContent.trim().slice(0, 40)}"`;
      if (
        style.textOverflow !== "ellipsis" &&
        element.scrollWidth > element.clientWidth + 1 &&
        element.clientWidth > 0
      ) {
        outside.push(`${name}: ${element.scrollWidth} px wide in ${element.clientWidth}`);
      }
      if (element.scrollHeight > element.clientHeight + 1 && element.clientHeight > 0 && style.overflow !== "visible") {
        outside.push(`${name}: ${element.scrollHeight} px high in ${element.clientHeight}`);
      }
      if (box.left < frame.left - 0.5 || box.right > frame.right + 0.5 || box.bottom > frame.bottom + 0.5) {
        outside.push(`${name}: outside the window`);
      }
      if (style.textOverflow === "ellipsis" && element.scrollWidth > element.clientWidth + 1) {
        outside.push(`${name}: cut short`);
      }
      // A button or badge keeps its text inside its own edges.
      const holder = element.closest("button");
      if (holder && holder !== element) {
        const outer = holder.getBoundingClientRect();
        if (box.left < outer.left - 0.5 || box.right > outer.right + 0.5) outside.push(`${name}: outside its button`);
      }
    }
    const visibleText = document.querySelector(".frame").innerText;
    return {
      lang: document.documentElement.lang,
      title: document.title,
      font: getComputedStyle(document.body).fontFamily,
      texts,
      visibleText,
      outside,
      bodyScrolls: body.scrollHeight > body.clientHeight + 1,
      pageScrolls: document.scrollingElement.scrollHeight > window.innerHeight,
    };
  });
}

/** The failure's text: the host's English one in English, else no English left but the system's text and the paths. */
async function expectOwnFailureText(page, parts, language, where) {
  const shown = await page.locator(".result-description").innerText();
  if (language === "en") {
    // The host's sentence, less the system's text, which "Copy details" gives in every language.
    assert.equal(shown, parts.error.replace(` (${parts.details.system})`, ""), where);
    return;
  }
  assert.notEqual(shown, parts.error, `${where}: the English text is shown`);
  // The system's text is the host's English: it goes to "Copy details", not into the sentence.
  assert.ok(!shown.includes(parts.details.system), `${where}: the system's text is on screen: ${shown}`);
  assert.doesNotMatch(shown, /\(os error/, where);
  if (language === "zh-Hans" || language === "ja") assert.doesNotMatch(shown, /[()]|。 /, `${where}: ${shown}`);
  const values = [parts.details.file, ...(parts.details.after ?? []).map((item) => item.path ?? "")];
  for (const value of values) assert.ok(shown.includes(value), `${where}: ${value} is missing from ${shown}`);
  const rest = values.reduce((text, value) => (value ? text.replaceAll(value, " ") : text), shown);
  assert.doesNotMatch(rest, ENGLISH_WORDS, `${where}: English words left in ${rest}`);
}

async function seriousViolations(page) {
  await page.addScriptTag({ path: AXE });
  const violations = await page.evaluate(async () => {
    const result = await globalThis.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => n.target.join(" ")),
    }));
  });
  return violations.filter((v) => v.impact === "serious" || v.impact === "critical");
}

async function showScreen(screen, language, pageOptions, body) {
  const context = screen.context ? { ...screen.context, language } : undefined;
  const hostOptions = screen.contextError
    ? { contextError: screen.contextError, contextErrorKey: screen.contextErrorKey }
    : { context };
  // The start-up failure has no host answer: the browser's languages choose.
  const locale = screen.contextError ? (language === "en" ? "en-US" : language) : "en-US";
  await withSetup(
    hostOptions,
    async (setup) => {
      await screen.reach?.(setup);
      await setup.page.waitForTimeout(300);
      await body(setup);
    },
    { framed: true, locale, bypassCSP: true, ...pageOptions },
  );
}

// The English texts of each screen, to find any that a language left untranslated.
const english = new Map();

// English first, alone: the other languages compare their texts with its. Then the others side
// by side, each on pages of its own and its screens one after another.
const OTHER_LANGUAGES_AT_ONCE = 5;

function screensOf(language) {
  describe(language, () => {
    for (const screen of SCREENS) {
      it(`${screen.name} fits at 560 by 440 at 100 % and 150 %`, async () => {
        for (const deviceScaleFactor of SCALES) {
          await showScreen(screen, language, { deviceScaleFactor }, async ({ page }) => {
            const shown = await readScreen(page);
            const where = `${language} ${screen.name} at ${deviceScaleFactor * 100} %`;
            assert.equal(shown.lang, language, where);
            assert.deepEqual(shown.outside, [], where);
            assert.equal(shown.bodyScrolls, false, `${where}: the body scrolls`);
            assert.equal(shown.pageScrolls, false, `${where}: the page scrolls`);
            assert.doesNotMatch(shown.visibleText, /\{\w+\}|undefined|NaN/, `${where}: a value is missing`);
            if (CJK_FONTS[language]) assert.match(shown.font, new RegExp(CJK_FONTS[language]), where);
            if (screen.parts) await expectOwnFailureText(page, screen.parts, language, where);
            await screen.check?.(page);
            if (language === "en") {
              english.set(screen.name, shown);
              return;
            }
            const englishTexts = new Set(english.get(screen.name)?.texts ?? []);
            const untranslated = shown.texts.filter(
              (text) => englishTexts.has(text) && /[a-z]{3}/.test(text) && !IDENTICAL.has(text),
            );
            assert.deepEqual(untranslated, [], `${where}: English texts left`);
            assert.notEqual(shown.title, "Vorlen Setup", `${where}: the window title`);
          });
        }
      });
    }

    it("has no serious or critical accessibility violation on its install and uninstall screens", async () => {
      for (const screen of SCREENS.filter(({ name }) => name === "install" || name === "uninstall with clips ticked")) {
        await showScreen(screen, language, {}, async ({ page }) => {
          assert.deepEqual(await seriousViolations(page), [], `${language} ${screen.name}`);
        });
      }
    });
  });
}

describe("every screen in every language", () => {
  screensOf("en");
  describe("the other languages, side by side", { concurrency: OTHER_LANGUAGES_AT_ONCE }, () => {
    for (const language of LANGUAGES.filter((language) => language !== "en")) screensOf(language);
  });
});

/**
 * Runs in the page: each place where a line of text breaks inside a word (not after a space):
 * between two Hangul syllables; inside the last word of a Japanese sentence (a break before its
 * closing run of hiragana, or within it: "戻|せません。", "戻せませ|ん。"). Chinese
 * breaks between any two characters by its own rules: there only a sentence that follows another
 * after a space counts, as in Japanese.
 */
function breaksInsideWords(language) {
  const inside = {
    ko: (text, i) => /[\uac00-\ud7a3]/.test(text[i]) && /[\uac00-\ud7a3]/.test(text[i - 1]),
    ja: (text, i) => /^[\u3041-\u309f]+。/.test(text.slice(i)) && /[\u3041-\u30ff\u4e00-\u9fff]/.test(text[i - 1]),
    "zh-Hans": () => false,
  }[language];
  const found = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent;
    if (node.parentElement?.closest(".visually-hidden, .option-reserve, .path, title")) continue;
    if (language !== "ko" && /。 /.test(text)) found.push(`a space between sentences: ${text}`);
    let lastTop;
    for (let i = 0; i < text.length; ++i) {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const rect = range.getClientRects()[0];
      if (!rect || /\s/.test(text[i])) continue;
      if (lastTop !== undefined && rect.top > lastTop + 1 && inside(text, i)) {
        found.push(`${text.slice(Math.max(0, i - 6), i)}|${text.slice(i, i + 6)}`);
      }
      lastTop = rect.top;
    }
  }
  return found;
}

for (const [language, name] of [
  ["ko", "Korean lines break between words only"],
  ["ja", "Japanese lines never break inside a sentence's last word"],
  ["zh-Hans", "Chinese sentences follow each other without a space"],
]) {
  describe(name, () => {
    it("on every screen at 100 % and 150 %", async () => {
      for (const screen of SCREENS) {
        for (const deviceScaleFactor of SCALES) {
          await showScreen(screen, language, { deviceScaleFactor }, async ({ page }) => {
            const found = await page.evaluate(breaksInsideWords, language);
            assert.deepEqual(found, [], `${screen.name} at ${deviceScaleFactor * 100} %`);
          });
        }
      }
    });
  });
}

// Texts that read the same in a language as in English: the folder, a system error from the
// host, and the word Setup where a language keeps it.
const IDENTICAL = new Set([
  "C:\\Users\\ana\\AppData\\Local\\Programs\\Vorlen",
  FAILURE,
  "Setup",
  "Setup · version 0.1.0",
]);

describe("the language without the host's answer", () => {
  it("follows the browser's languages when the host names none", async () => {
    await withSetup(
      { context: sampleContext() },
      async ({ page }) => {
        assert.equal(await page.evaluate(() => document.documentElement.lang), "pl");
        await page.getByRole("heading", { name: "Zainstaluj program Vorlen" }).waitFor();
      },
      { locale: "pl-PL" },
    );
  });

  it("takes the host's language over the browser's", async () => {
    await withSetup(
      { context: sampleContext({ language: "ja" }) },
      async ({ page }) => {
        await page.getByRole("heading", { name: "Vorlen のインストール" }).waitFor();
      },
      { locale: "de-DE" },
    );
  });
});

describe("the README's pictures of each language", () => {
  for (const language of LANGUAGES) {
    it(`takes the install screen in ${language}`, async () => {
      await withSetup(
        { context: sampleContext({ language }) },
        async ({ page }) => screenshot(page, `install-${language}`),
        { framed: true },
      );
    });
  }
});
