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

/** How a run ended; `busy` when another setup held the run. */
export type RunOutcome = { ok: true } | { ok: false; error: string; busy: boolean };
