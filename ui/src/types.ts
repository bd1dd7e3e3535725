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
  installDir: string;
  isPayloadAvailable: boolean;
  isVorlenRunning: boolean;
  hasDesktopShortcut: boolean;
  clips: ClipsSummary | null;
  /** The page's language as the setup chose it from the Windows display languages ("de", "zh-Hans"). */
  language?: string;
}

export interface ProgressPayload {
  percent: number;
  label: string;
}

export interface InstallOptions {
  desktopShortcut: boolean;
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
  file?: string;
  holder?: string;
  limit?: number;
  system?: string;
  text?: string;
  changed?: FailureItem[];
  after?: FailureItem[];
}

/** How a run ended; `busy` when another setup held the run; `details` the parts of the error's text. */
export type RunOutcome = { ok: true } | { ok: false; error: string; busy: boolean; details?: FailureParts };
