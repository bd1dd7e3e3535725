// The records that cross between the setup page and its host.

export type SetupMode = "install" | "update" | "uninstall";

export interface ClipsSummary {
  folder: string;
  count: number;
  bytes: number;
}

export interface SetupContext {
  mode: SetupMode | string;
  version: string;
  installedVersion: string | null;
  /** Whether the installed version is newer than `version`, by the host's rule; false when it is no version. */
  installedIsNewer: boolean;
  installDir: string;
  isPayloadAvailable: boolean;
  isVorlenRunning: boolean;
  hasDesktopShortcut: boolean;
  /** The desktop shortcut choice to start with, by the host's rule. */
  desktopShortcut: boolean;
  /** How long the closing step waits for a running Vorlen before forcing it, in seconds. */
  closingGraceSeconds: number;
  clips: ClipsSummary | null;
  /** The page's language as the setup chose it from the Windows display languages ("de", "zh-Hans"). */
  language?: string;
  /** For support: the Windows version ("10.0") and build ("22631.4317"), and the run's log when there is one. */
  windowsVersion?: string;
  windowsBuild?: string;
  logPath?: string;
}

export interface ProgressPayload {
  percent: number;
  /** The step in English, shown where the page does not know `step`. */
  label: string;
  /** The step's key ("closing", "copying"), which the page translates. */
  step?: string;
}

export interface InstallOptions {
  desktopShortcut: boolean;
  /** The user agreed to install over a newer Vorlen (the host refuses it otherwise). */
  allowDowngrade?: boolean;
}

export interface UninstallOptions {
  removeClips: boolean;
  removeSettings: boolean;
}

/** One thing named after a failure: what a failed install left changed, or what an uninstall did. */
export interface FailureItem {
  item: string;
  path?: string;
  backup?: string;
}

/**
 * The parts of a failed run's English text, as the host sends them beside it: the step and the
 * reason (keys), the file, the program holding it, the system's text (never translated), or the
 * error's own text, and what changed.
 */
export interface FailureParts {
  step?: string;
  reason?: string;
  /** The key of the sentence that leads ("whyInUseOther", "installPathTooLong", "damagedPayload"), as the host decided it. */
  lead?: string;
  file?: string;
  holder?: string;
  limit?: number;
  system?: string;
  text?: string;
  /** The key of `text` where the page has it ("damagedPayload"). */
  textKey?: string;
  changed?: FailureItem[];
  after?: FailureItem[];
}

/**
 * What kind of failure a run had, as the host says: another setup held the run ("busy"), Vorlen
 * stayed running ("vorlenRunning"), a step failed ("stepFailed"), the install folder's path is too
 * long ("pathTooLong"), a text of its own (its key), or any other ("failed").
 */
export type FailureKind = string;

/** How a run ended; `kind` what kind of failure; `details` the parts of the error's text. */
export type RunOutcome = { ok: true } | { ok: false; error: string; kind: FailureKind; details?: FailureParts };

/** A failed run as the page keeps it: the host's English text, its kind and its parts. */
export interface RunFailure {
  error: string;
  kind?: FailureKind;
  details?: FailureParts;
}
