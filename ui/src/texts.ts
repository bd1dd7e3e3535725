// The setup page's texts and small rules, free of the DOM so they can be tested on their own.
import type { ClipsSummary, ProgressPayload, SetupContext, UninstallOptions } from "./types";

export const GENERIC_ERROR = "Something went wrong.";

/** The host's refusal while another setup installs or removes Vorlen: information, not a failure. */
export const RUN_BUSY_TEXT =
  "Another Vorlen Setup is already installing or removing Vorlen. Wait for it to finish, then try again.";

/** The text shown for a failed host call: a text as is, an error object's message, else a fixed text. */
export function errorText(error: unknown): string {
  if (typeof error === "string") {
    return error.trim() === "" ? GENERIC_ERROR : error;
  }
  if (typeof error === "object" && error !== null && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string" && message.trim() !== "") {
      return message;
    }
  }
  return GENERIC_ERROR;
}

const BYTE_UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

/** A byte count for people: 1023 B, 1.5 KB, 1 MB (powers of 1024, one decimal, no trailing ".0"). */
export function formatBytes(bytes: number): string {
  let value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = unit === 0 ? value.toFixed(0) : value.toFixed(1).replace(/\.0$/, "");
  return `${digits} ${BYTE_UNITS[unit]}`;
}

/** True when there are clips the user could choose to remove. */
export function hasClips(clips: ClipsSummary | null | undefined): clips is ClipsSummary {
  return clips != null && clips.count > 0;
}

/** The description under "Remove my clips". */
export function clipsSentence(clips: ClipsSummary | null | undefined, removeClips: boolean): string {
  if (!hasClips(clips)) {
    return "No Vorlen clips were found.";
  }
  const noun = clips.count === 1 ? "clip" : "clips";
  const sentence =
    `Deletes ${clips.count} ${noun} (${formatBytes(clips.bytes)}) from ${clips.folder}.` +
    " Other files in that folder are kept.";
  return removeClips ? `${sentence} This cannot be undone.` : sentence;
}

/** The description of a finished uninstall: what was kept, if anything. */
export function keptSentence(options: UninstallOptions): string {
  const kept: string[] = [];
  if (!options.removeClips) kept.push("your clips");
  if (!options.removeSettings) kept.push("your settings");
  if (kept.length === 0) {
    return "Vorlen, your clips and your settings were removed.";
  }
  return `Vorlen was removed. We kept ${kept.join(" and ")}.`;
}

export interface InstallCopy {
  title: string;
  description: string;
  button: string;
}

function isEmpty(text: string | null | undefined): boolean {
  return text == null || text === "";
}

/** Title, description and main button of the install screen for a first install, a reinstall or an update. */
export function installCopy(version: string, installedVersion: string | null | undefined): InstallCopy {
  if (isEmpty(installedVersion)) {
    return {
      title: "Install Vorlen",
      description: "Instant replay for your games. Setup takes a few seconds and needs no administrator rights.",
      button: "Install",
    };
  }
  if (installedVersion === version) {
    return {
      title: `Reinstall Vorlen ${version}`,
      description:
        "This version is already installed. Reinstalling repairs the program files. Your clips and settings stay.",
      button: "Reinstall",
    };
  }
  return {
    title: `Update Vorlen to ${version}`,
    description: `You have version ${installedVersion}. Your clips and settings stay as they are.`,
    button: "Update",
  };
}

/** A first install starts with the desktop shortcut ticked; a reinstall or update mirrors the shortcut that is there. */
export function initialDesktopShortcut(
  context: Pick<SetupContext, "hasDesktopShortcut" | "installedVersion">,
): boolean {
  return context.hasDesktopShortcut || isEmpty(context.installedVersion);
}

export function installSubtitle(context: Pick<SetupContext, "version">): string {
  return `Setup · version ${context.version}`;
}

export function uninstallSubtitle(context: Pick<SetupContext, "version" | "installedVersion">): string {
  const shown = isEmpty(context.installedVersion) ? context.version : context.installedVersion;
  return `Uninstall · version ${shown}`;
}

/** "Updating 0.0.9 → 0.1.0" when another installed version is known, else "Updating to version 0.1.0". */
export function updateSubtitle(
  context: Pick<SetupContext, "version"> & Partial<Pick<SetupContext, "installedVersion">>,
): string {
  const installed = context.installedVersion;
  if (isEmpty(installed) || installed === context.version) return `Updating to version ${context.version}`;
  return `Updating ${installed} → ${context.version}`;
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
  return progress.label === CLOSING_LABEL && progress.percent < 100;
}

/** What the progress bar shows for a percent reported by the host. */
export function barState(percent: number): BarState {
  const value = Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0;
  const rounded = Math.round(value);
  return { value, rounded, animated: rounded < 100 };
}

/** The label of the step that waits for a running Vorlen to end: its length is not known. */
export const CLOSING_LABEL = "Closing Vorlen";

/** How long the host waits for a running Vorlen before it forces it: install and update. */
export const INSTALL_GRACE_SECONDS = 8;
/** How long the host waits for a running Vorlen before it forces it: uninstall. */
export const UNINSTALL_GRACE_SECONDS = 3;
/** From this many seconds before the forcing the page counts down to it. */
const CLOSING_COUNTDOWN_SECONDS = 2;

/**
 * What the page says under the bar while the closing step waits for a running Vorlen, given the
 * milliseconds since the step's event arrived and the host's grace period.
 */
export function closingNotice(elapsedMs: number, graceSeconds: number): string {
  const left = graceSeconds - elapsedMs / 1000;
  if (left > CLOSING_COUNTDOWN_SECONDS) return "Asking Vorlen to close…";
  return `Vorlen will be closed in ${Math.max(0, Math.ceil(left))} s`;
}

/** The last event of every successful run. */
export function isFinalProgress(progress: ProgressPayload): boolean {
  return progress.percent >= 100 && progress.label === "Done";
}

/** The bar's spoken value: the label and the rounded percent. */
export function progressValueText(progress: ProgressPayload): string {
  return `${progress.label}, ${barState(progress.percent).rounded}%`;
}

const MILESTONES = [25, 50, 75, 100] as const;

/**
 * What to announce politely when progress moves from `before` to `after`: the new label when it
 * changes, a milestone percent when one is passed, otherwise nothing (never every percent).
 */
export function progressAnnouncement(before: ProgressPayload, after: ProgressPayload): string {
  const rounded = barState(after.percent).rounded;
  if (after.label !== before.label) return progressValueText(after);
  const previous = barState(before.percent).rounded;
  const passed = MILESTONES.filter((milestone) => previous < milestone && rounded >= milestone);
  return passed.length > 0 ? `${passed.at(-1)}%` : "";
}

/** What a failure's "Copy details" puts on the clipboard. */
export interface FailureDetails {
  version: string;
  mode: string;
  step: string;
  error: string;
  installDir: string;
  time: Date;
}

/** One plain-text block for support: setup version, mode, step, the full error, folder, time. */
export function failureDetailsText(details: FailureDetails): string {
  return [
    `Vorlen Setup ${details.version}`,
    `Mode: ${details.mode}`,
    `Step: ${details.step}`,
    `Error: ${details.error}`,
    `Install folder: ${details.installDir}`,
    `Time: ${details.time.toISOString()}`,
  ].join("\n");
}

/**
 * Whether closing a failed run's screen starts the installed Vorlen again: after an update
 * (Vorlen started it and exited) or an install that closed a running Vorlen.
 */
export function restartsVorlenOnClose(context: Pick<SetupContext, "mode" | "isVorlenRunning">): boolean {
  return context.mode !== "uninstall" && (context.mode === "update" || context.isVorlenRunning);
}
