// The page's languages: the tables, the choice of one, and texts, numbers and plurals in it.
import { de } from "./de";
import { en } from "./en";
import { es } from "./es";
import { fr } from "./fr";
import { ja } from "./ja";
import { ko } from "./ko";
import { pl } from "./pl";
import { ptBR } from "./pt-BR";
import { ru } from "./ru";
import { tr } from "./tr";
import { zhHans } from "./zh-Hans";

/** A text chosen by a count: "other" always, the language's further plural forms where it has them. */
export type PluralText = Partial<Record<Intl.LDMLPluralRule, string>> & { other: string };

type English = typeof en;
export type TextKey = keyof English;
type PluralKey = { [K in TextKey]: English[K] extends string ? never : K }[TextKey];
export type PlainKey = Exclude<TextKey, PluralKey>;

/** A language's table: every key of the English one, plain texts and plural texts alike. */
export type Texts = { [K in TextKey]: English[K] extends string ? string : PluralText };

export const TABLES = {
  en,
  "zh-Hans": zhHans,
  ru,
  es,
  "pt-BR": ptBR,
  de,
  ja,
  fr,
  pl,
  ko,
  tr,
} satisfies Record<string, Texts>;

export type Language = keyof typeof TABLES;
export const LANGUAGES = Object.keys(TABLES) as Language[];
export const DEFAULT_LANGUAGE: Language = "en";

function has(subtags: string[], wanted: string): boolean {
  return subtags.slice(1).includes(wanted);
}

/**
 * The page's language for one tag, as the setup program chooses it: a language without its
 * region ("de-AT" is de), simplified Chinese for zh-Hans, zh-CN, zh-SG, Brazilian Portuguese
 * only; null when the page has none ("pt-PT", "zh-TW").
 */
export function supportedLanguage(tag: string): Language | null {
  const subtags = tag.toLowerCase().replaceAll("_", "-").split("-");
  const language = subtags[0];
  if (language === "zh") {
    if (has(subtags, "hans")) return "zh-Hans";
    if (has(subtags, "hant")) return null;
    return subtags.length === 1 || has(subtags, "cn") || has(subtags, "sg") || has(subtags, "my") ? "zh-Hans" : null;
  }
  if (language === "pt") return has(subtags, "br") ? "pt-BR" : null;
  return LANGUAGES.find((supported) => supported === language) ?? null;
}

/** The first of the tags (most wanted first) the page has, else English. */
export function chooseLanguage(tags: readonly string[]): Language {
  for (const tag of tags) {
    const language = supportedLanguage(tag);
    if (language) return language;
  }
  return DEFAULT_LANGUAGE;
}

/** The host's language when it names one the page has, else the browser's languages. */
export function pageLanguage(hostLanguage: unknown, browserLanguages: readonly string[] = browserTags()): Language {
  if (typeof hostLanguage === "string" && (LANGUAGES as string[]).includes(hostLanguage)) {
    return hostLanguage as Language;
  }
  return chooseLanguage(browserLanguages);
}

function browserTags(): readonly string[] {
  const browser = globalThis.navigator;
  if (!browser) return [];
  return browser.languages?.length ? browser.languages : [browser.language ?? ""];
}

let current: Language = DEFAULT_LANGUAGE;
let table: Texts = en;

/** Makes `language` the page's language for every text from now on. */
export function setLanguage(language: Language): void {
  current = language;
  table = TABLES[language];
}

export function currentLanguage(): Language {
  return current;
}

type Values = Record<string, string | number>;

function fill(template: string, values: Values): string {
  return template.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}

/** A text of the page's language with its {values} put in. */
export function t(key: PlainKey, values: Values = {}): string {
  return fill(table[key], values);
}

/** A count's text in the form the language's plural rules give it, the count written as the language writes it. */
export function plural(key: PluralKey, count: number, values: Values = {}): string {
  const forms = table[key];
  const form = forms[new Intl.PluralRules(current).select(count)] ?? forms.other;
  return fill(form, { ...values, count: formatNumber(count) });
}

/** A number as the language writes it, with at most `fractionDigits` decimals and no grouping below 10,000. */
export function formatNumber(value: number, fractionDigits = 0): string {
  return new Intl.NumberFormat(current, {
    maximumFractionDigits: fractionDigits,
    useGrouping: "min2",
  }).format(value);
}

/** A whole percent (0 to 100) as the language writes it: "42%", "42 %", "%42". */
export function formatPercent(percent: number): string {
  return new Intl.NumberFormat(current, { style: "percent", maximumFractionDigits: 0 }).format(percent / 100);
}
