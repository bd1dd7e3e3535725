// The setup page's texts and small rules, free of the DOM so they can be tested on their own.
import { en } from "./i18n/en";
import { currentLanguage, formatNumber, formatPercent, plural, t, type PlainKey } from "./i18n";
import type {
  ClipsSummary,
  FailureItem,
  FailureParts,
  ProgressPayload,
  RunFailure,
  SetupContext,
  UninstallOptions,
} from "./types";

type Values = Record<string, string>;

/** The page's text of a key the host sent, or null when the page has none. */
function textOf(key: string | undefined, values: Values = {}): string | null {
  return key && Object.hasOwn(en, key) ? t(key as PlainKey, values) : null;
}

/** Whether the host refused a run because another setup holds the run (information, not a failure). */
export function isRefusal(failure: RunFailure): boolean {
  return failure.kind === "busy";
}

/**
 * A failed run's text in the page's language, chosen by the kind the host gave it and made from
 * its parts; the host's English text where the page knows neither.
 */
export function outcomeText(failure: RunFailure, task: string): string {
  const { kind, details } = failure;
  if (kind === "busy") return t("runBusy");
  if (kind === "vorlenRunning") return t("vorlenStillRunning");
  if (kind === "taskNotStarted") return t("taskNotStarted", { task, system: details?.system ?? "" });
  return failureText(details) ?? failure.error;
}

/** The failed step in English words for "Copy details", or null when no step failed. */
export function failedStepWords(details: FailureParts | undefined): string | null {
  const step = details?.step;
  if (!step) return null;
  const key = "fail" + step[0].toUpperCase() + step.slice(1);
  return Object.hasOwn(en, key) ? en[key as PlainKey] : step;
}

/** The text of `prefix` + the key ("fail" + "program": failProgram), or null when the page has none. */
function keyed(prefix: string, key: string | undefined, values: Values): string | null {
  const name = key ? prefix + key[0].toUpperCase() + key.slice(1) : "";
  return name in en ? t(name as PlainKey, values) : null;
}

function itemTexts(items: FailureItem[]): (string | null)[] {
  return items.map(({ item, path = "", backup = "" }) => keyed("item", item, { path, backup }));
}

/**
 * A failed run's text in the page's language, from the parts the host sent beside its English
 * text: the host decides which sentence leads (its key), the step, the file and what changed; the
 * page only translates those keys and puts the sentences together in its language. The system's
 * text (the host's English) is left out on screen in every language: "Copy details" keeps the
 * host's whole sentence. Null when a part is one the page does not know: the English text is
 * shown then.
 */
export function failureText(details: FailureParts | undefined): string | null {
  if (!details) return null;
  const { lead, step, reason, file = "", holder = "", limit = 0, changed, after } = details;
  if ([changed, after].some((list) => list !== undefined && !Array.isArray(list))) return null;
  const stepText = step ? keyed("fail", step, {}) : "";
  if (stepText === null) return null;
  const values = { step: stepText, file, holder, limit: formatNumber(limit) };
  // A reason's sentence must be the page's; an error's own text may stay as the host wrote it.
  const leadText = reason ? textOf(lead, values) : (textOf(lead, values) ?? details.text ?? null);
  const changedTexts = itemTexts(changed ?? []);
  const afterTexts = itemTexts(after ?? []);
  if (leadText === null || changedTexts.includes(null) || afterTexts.includes(null)) return null;
  const sentences = [leadText];
  if (changed) {
    sentences.push(
      changed.length ? t("changed", { items: changedTexts.join(t("itemSeparator")) }) : t("nothingChanged"),
    );
  }
  if (after) sentences.push(...(after.length ? (afterTexts as string[]) : [t("nothingChanged")]));
  // Chinese and Japanese put no space between sentences.
  const language = currentLanguage();
  return sentences.join(language === "zh-Hans" || language === "ja" ? "" : " ");
}

/** The text shown for a failed host call: a text as is, an error object's message, else a fixed text. */
export function errorText(error: unknown): string {
  if (typeof error === "string") {
    return error.trim() === "" ? t("genericError") : error;
  }
  if (typeof error === "object" && error !== null && "message" in error) {
    const { message, key } = error as { message: unknown; key?: string };
    if (typeof message === "string" && message.trim() !== "") {
      return textOf(key) ?? message;
    }
  }
  return t("genericError");
}

/**
 * A byte count for people, in the language's numbers and unit names: 1023 B, 1.5 KB, 1 MB,
 * "1,5 Go" (powers of 1024, one decimal, no trailing zero).
 */
export function formatBytes(bytes: number): string {
  const units = t("byteUnits").split(" ");
  let value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const number = formatNumber(value, unit === 0 ? 0 : 1);
  return t("size", { number, unit: units[unit] });
}

/** True when there are clips the user could choose to remove. */
export function hasClips(clips: ClipsSummary | null | undefined): clips is ClipsSummary {
  return clips != null && clips.count > 0;
}

/** The description under "Remove my clips". */
export function clipsSentence(clips: ClipsSummary | null | undefined, removeClips: boolean): string {
  if (!hasClips(clips)) {
    return t("noClips");
  }
  const sentence = t("deletesClips", {
    clips: plural("clipCount", clips.count),
    size: formatBytes(clips.bytes),
    folder: clips.folder,
  });
  return removeClips ? sentence + sentenceGap() + t("cannotBeUndone") : sentence;
}

/** What goes between two sentences: Chinese and Japanese put no space there. */
export function sentenceGap(): string {
  const language = currentLanguage();
  return language === "zh-Hans" || language === "ja" ? "" : " ";
}

/** The description of a finished uninstall: what was kept, if anything. */
export function keptSentence(options: UninstallOptions): string {
  if (options.removeClips && options.removeSettings) return t("removedAll");
  if (options.removeClips) return t("keptSettings");
  if (options.removeSettings) return t("keptClips");
  return t("keptClipsAndSettings");
}

export interface InstallCopy {
  title: string;
  description: string;
  button: string;
}

function isEmpty(text: string | null | undefined): boolean {
  return text == null || text === "";
}

/**
 * Title, description and main button of the install screen for a first install, a reinstall, an
 * update, or a downgrade (the host says whether the installed version is newer).
 */
export function installCopy(
  version: string,
  installedVersion: string | null | undefined,
  installedIsNewer = false,
): InstallCopy {
  if (isEmpty(installedVersion)) {
    return {
      title: t("installTitle"),
      description: t("installDescription"),
      button: t("installButton"),
    };
  }
  if (installedIsNewer) {
    return {
      title: t("downgradeTitle", { version }),
      description: t("downgradeDescription", { installed: installedVersion ?? "", version }),
      button: t("installButton"),
    };
  }
  if (installedVersion === version) {
    return {
      title: t("reinstallTitle", { version }),
      description: t("reinstallDescription"),
      button: t("reinstallButton"),
    };
  }
  return {
    title: t("updateTitle", { version }),
    description: t("updateDescription", { installed: installedVersion ?? "" }),
    button: t("updateButton"),
  };
}

export function installSubtitle(context: Pick<SetupContext, "version">): string {
  return t("installSubtitle", { version: context.version });
}

export function uninstallSubtitle(context: Pick<SetupContext, "version" | "installedVersion">): string {
  const shown = isEmpty(context.installedVersion) ? context.version : context.installedVersion;
  return t("uninstallSubtitle", { version: shown ?? "" });
}

/** "Updating 0.0.9 → 0.1.0" when another installed version is known, else "Updating to version 0.1.0". */
export function updateSubtitle(
  context: Pick<SetupContext, "version"> & Partial<Pick<SetupContext, "installedVersion">>,
): string {
  const installed = context.installedVersion;
  if (isEmpty(installed) || installed === context.version) return t("updatingTo", { version: context.version });
  return t("updatingFromTo", { installed: installed ?? "", version: context.version });
}

export interface BarState {
  /** The bar's value, 0 to 100. */
  value: number;
  /** The percent shown beside the label. */
  rounded: number;
  /** The bar moves while work is left. */
  animated: boolean;
}

/** The bar shows movement without a value while setup waits for Vorlen to close. */
export function isIndeterminate(progress: ProgressPayload): boolean {
  return isClosingStep(progress) && progress.percent < 100;
}

/** Whether the progress is the step that waits for a running Vorlen to end: its length is not known. */
export function isClosingStep(progress: ProgressPayload): boolean {
  return progress.step === "closing";
}

/** What the progress bar shows for a percent reported by the host. */
export function barState(percent: number): BarState {
  const value = Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0;
  const rounded = Math.round(value);
  return { value, rounded, animated: rounded < 100 };
}

/** A step from the host in the page's language; a step the page does not know shows the host's label. */
export function stepLabel(progress: ProgressPayload): string {
  return keyed("step", progress.step, {}) ?? progress.label;
}

/** From this many seconds before the forcing the page counts down to it. */
const CLOSING_COUNTDOWN_SECONDS = 2;

/**
 * What the page says under the bar while the closing step waits for a running Vorlen, given the
 * milliseconds since the step's event arrived and the host's grace period.
 */
export function closingNotice(elapsedMs: number, graceSeconds: number): string {
  const left = graceSeconds - elapsedMs / 1000;
  if (left > CLOSING_COUNTDOWN_SECONDS) return t("askingToClose");
  // At the deadline the host forces Vorlen and waits for its end: no "in 0 s" meanwhile.
  if (left <= 0) return t("forcingClose");
  return t("closingIn", { seconds: formatNumber(Math.ceil(left)) });
}

/**
 * What the status region says of the closing step, given the same times: once that Vorlen will
 * be closed, and once more when it is forced (the countdown itself is not read out).
 */
export function closingAnnouncement(elapsedMs: number, graceSeconds: number): string {
  if (graceSeconds - elapsedMs / 1000 <= 0) return t("forcingClose");
  return t("closingIn", { seconds: formatNumber(graceSeconds) });
}

/** The last event of every successful run. */
export function isFinalProgress(progress: ProgressPayload): boolean {
  return progress.percent >= 100 && progress.step === "done";
}

/** The bar's spoken value: the label and the rounded percent. */
export function progressValueText(progress: ProgressPayload): string {
  const label = stepLabel(progress);
  // A wait of no known length has no percentage to say.
  if (isIndeterminate(progress)) return label;
  return t("progressValue", { label, percent: formatPercent(barState(progress.percent).rounded) });
}

const MILESTONES = [25, 50, 75, 100] as const;

/**
 * What to announce politely when progress moves from `before` to `after`: the new label when it
 * changes, a milestone percent when one is passed, otherwise nothing (never every percent).
 */
export function progressAnnouncement(before: ProgressPayload, after: ProgressPayload): string {
  const rounded = barState(after.percent).rounded;
  if (after.step !== before.step) return progressValueText(after);
  const previous = barState(before.percent).rounded;
  const passed = MILESTONES.filter((milestone) => previous < milestone && rounded >= milestone);
  return passed.length > 0 ? formatPercent(passed.at(-1) ?? 100) : "";
}

/** What a failure's "Copy details" puts on the clipboard: English, for support. */
export interface FailureDetails {
  version: string;
  mode: string;
  /** The failure's kind as the host gave it ("stepFailed", "busy"). */
  kind?: string;
  /** The failed step in English words; none when no step failed. */
  step?: string | null;
  /** The reason's key ("inUse"). */
  reason?: string;
  language: string;
  /** "10.0 (build 22631.4317)", from the host. */
  windows?: string;
  logPath?: string;
  /** The host's whole English text. */
  error: string;
  installDir: string;
  time: Date;
}

/** What refused a run that changed nothing because something else came first. */
const REFUSED_BY: Record<string, string> = {
  busy: "another Vorlen Setup running in this session",
  vorlenRunning: "Vorlen, which was still running",
};

/**
 * One plain-text block for support: the setup and its mode, the failure's kind, its failed step
 * (or what refused the run) and reason, the page's language, Windows, the log, the host's whole
 * text, the folder and the time. Lines without a value are left out.
 */
export function failureDetailsText(details: FailureDetails): string {
  const kind = details.kind ?? "";
  const lines: [string, string | null | undefined][] = [
    ["Mode", details.mode],
    ["Kind", kind],
    ["Step", details.step],
    ["Refused by", Object.hasOwn(REFUSED_BY, kind) ? REFUSED_BY[kind] : ""],
    ["Reason", details.reason],
    ["Language", details.language],
    ["Windows", details.windows],
    ["Log", details.logPath],
    ["Error", details.error],
    ["Install folder", details.installDir],
    ["Time", details.time.toISOString()],
  ];
  return [
    `Vorlen Setup ${details.version}`,
    ...lines.filter(([, value]) => value).map(([name, value]) => `${name}: ${value}`),
  ].join("\n");
}
