import { describe, expect, it } from "vitest";
import {
  barState,
  closingAnnouncement,
  closingNotice,
  clipsSentence,
  errorText,
  failureDetailsText,
  formatBytes,
  installCopy,
  installSubtitle,
  isFinalProgress,
  isIndeterminate,
  keptSentence,
  progressAnnouncement,
  progressValueText,
  uninstallSubtitle,
  updateSubtitle,
} from "../src/texts";

describe("formatBytes", () => {
  it.each([
    [0, "0\u00a0B"],
    [1, "1\u00a0B"],
    [1023, "1023\u00a0B"],
    [1024, "1\u00a0KB"],
    [1025, "1\u00a0KB"],
    [1536, "1.5\u00a0KB"],
    [1048575, "1024\u00a0KB"],
    [1048576, "1\u00a0MB"],
    [5.25 * 1024 ** 3, "5.3\u00a0GB"],
    [2 * 1024 ** 4, "2\u00a0TB"],
    [1.5 * 1024 ** 4, "1.5\u00a0TB"],
    [2048 * 1024 ** 4, "2048\u00a0TB"],
    [-5, "0\u00a0B"],
    [Number.NaN, "0\u00a0B"],
  ])("%s bytes read %s", (bytes, expected) => {
    expect(formatBytes(bytes)).toBe(expected);
  });
});

describe("clipsSentence", () => {
  const folder = "C:\\Users\\ana\\Videos\\Vorlen";
  it.each([
    ["no summary", null, false, "No Vorlen clips were found."],
    ["no summary, remove ticked", null, true, "No Vorlen clips were found."],
    ["zero clips", { folder, count: 0, bytes: 0 }, true, "No Vorlen clips were found."],
    [
      "one clip",
      { folder, count: 1, bytes: 1536 },
      false,
      `Deletes 1 clip (1.5\u00a0KB) from ${folder}. Other files in that folder are kept.`,
    ],
    [
      "many clips",
      { folder, count: 12, bytes: 3 * 1024 ** 3 },
      false,
      `Deletes 12 clips (3\u00a0GB) from ${folder}. Other files in that folder are kept.`,
    ],
    [
      "one clip, remove ticked",
      { folder, count: 1, bytes: 1023 },
      true,
      `Deletes 1 clip (1023\u00a0B) from ${folder}. Other files in that folder are kept. This cannot be undone.`,
    ],
    [
      "many clips, remove ticked",
      { folder, count: 2, bytes: 1048576 },
      true,
      `Deletes 2 clips (1\u00a0MB) from ${folder}. Other files in that folder are kept. This cannot be undone.`,
    ],
  ])("%s", (_name, clips, removeClips, expected) => {
    expect(clipsSentence(clips, removeClips)).toBe(expected);
  });
});

describe("keptSentence", () => {
  it.each([
    [false, false, "Vorlen was removed. We kept your clips and your settings."],
    [true, false, "Vorlen was removed. We kept your settings."],
    [false, true, "Vorlen was removed. We kept your clips."],
    [true, true, "Vorlen, your clips and your settings were removed."],
  ])("removeClips %s, removeSettings %s", (removeClips, removeSettings, expected) => {
    expect(keptSentence({ removeClips, removeSettings })).toBe(expected);
  });
});

describe("installCopy", () => {
  it.each([
    [
      "nothing installed",
      null,
      false,
      {
        title: "Install Vorlen",
        description: "Instant replay for your games. Setup takes a few seconds and needs no administrator rights.",
        button: "Install",
      },
    ],
    [
      "an empty installed version",
      "",
      false,
      {
        title: "Install Vorlen",
        description: "Instant replay for your games. Setup takes a few seconds and needs no administrator rights.",
        button: "Install",
      },
    ],
    [
      "the same version",
      "0.1.0",
      false,
      {
        title: "Reinstall Vorlen 0.1.0",
        description:
          "This version is already installed. Reinstalling repairs the program files. Your clips and settings stay.",
        button: "Reinstall",
      },
    ],
    [
      "an older version",
      "0.0.9",
      false,
      {
        title: "Update Vorlen to 0.1.0",
        description: "You have version 0.0.9. Your clips and settings stay as they are.",
        button: "Update",
      },
    ],
    [
      "a newer version, by the host",
      "9.9.9",
      true,
      {
        title: "Install Vorlen 0.1.0",
        description: "Replacing Vorlen 9.9.9 with the older 0.1.0.",
        button: "Install",
      },
    ],
  ])("%s", (_name, installedVersion, installedIsNewer, expected) => {
    expect(installCopy("0.1.0", installedVersion, installedIsNewer)).toEqual(expected);
  });
});

describe("subtitles", () => {
  it.each([
    ["install", installSubtitle({ version: "0.1.0" }), "Setup · version 0.1.0"],
    ["update", updateSubtitle({ version: "0.1.0" }), "Updating to version 0.1.0"],
    [
      "update, installed version known",
      updateSubtitle({ version: "0.1.0", installedVersion: "0.0.9" }),
      "Updating 0.0.9 → 0.1.0",
    ],
    [
      "update, installed version empty",
      updateSubtitle({ version: "0.1.0", installedVersion: "" }),
      "Updating to version 0.1.0",
    ],
    [
      "update, same version",
      updateSubtitle({ version: "0.1.0", installedVersion: "0.1.0" }),
      "Updating to version 0.1.0",
    ],
    ["uninstall", uninstallSubtitle({ version: "0.1.0", installedVersion: "0.0.7" }), "Uninstall · version 0.0.7"],
    [
      "uninstall, nothing registered",
      uninstallSubtitle({ version: "0.1.0", installedVersion: null }),
      "Uninstall · version 0.1.0",
    ],
  ])("%s", (_name, actual, expected) => {
    expect(actual).toBe(expected);
  });
});

describe("errorText", () => {
  it.each([
    ["a text", "LOCALAPPDATA is not set.", "LOCALAPPDATA is not set."],
    ["a text with a line break", "Access is denied.\r\n (os error 5)", "Access is denied.\r\n (os error 5)"],
    ["an Error", new Error("disk full"), "disk full"],
    ["an object with a message", { message: "no access" }, "no access"],
    ["an empty text", "", "Something went wrong."],
    ["an object whose message is not text", { message: 42 }, "Something went wrong."],
    ["an object without a message", { code: 5 }, "Something went wrong."],
    ["null", null, "Something went wrong."],
    ["undefined", undefined, "Something went wrong."],
    ["a number", 404, "Something went wrong."],
  ])("%s", (_name, error, expected) => {
    expect(errorText(error)).toBe(expected);
  });
});

describe("barState", () => {
  it.each([
    [0, { value: 0, rounded: 0, animated: true }],
    [42.4, { value: 42.4, rounded: 42, animated: true }],
    [99.4, { value: 99.4, rounded: 99, animated: true }],
    [99.6, { value: 99.6, rounded: 100, animated: false }],
    [100, { value: 100, rounded: 100, animated: false }],
    [130, { value: 100, rounded: 100, animated: false }],
    [-3, { value: 0, rounded: 0, animated: true }],
    [Number.NaN, { value: 0, rounded: 0, animated: true }],
  ])("percent %s", (percent, expected) => {
    expect(barState(percent)).toEqual(expected);
  });
});

describe("progress for screen readers", () => {
  // The page goes by the step's key: the host's label is what an older host or a new step shows.
  const KEYS: Record<string, string> = {
    "Closing Vorlen": "closing",
    "Copying files": "copying",
    "Registering Vorlen with Windows": "registering",
    Done: "done",
  };
  const at = (percent: number, label: string) => ({ percent, label: `host: ${label}`, step: KEYS[label] });

  it.each([
    ["a new label", at(2, "Closing Vorlen"), at(10.4, "Copying files"), "Copying files, 10%"],
    ["a percent within the same step", at(11, "Copying files"), at(12, "Copying files"), ""],
    ["a milestone passed", at(24.4, "Copying files"), at(25.2, "Copying files"), "25%"],
    ["two milestones passed at once: the last", at(20, "Copying files"), at(55, "Copying files"), "50%"],
    ["a milestone already passed", at(26, "Copying files"), at(40, "Copying files"), ""],
    [
      "the end, through rounding",
      at(95, "Registering Vorlen with Windows"),
      at(99.6, "Registering Vorlen with Windows"),
      "100%",
    ],
  ])("announces %s", (_name, before, after, expected) => {
    expect(progressAnnouncement(before, after)).toBe(expected);
  });

  it("speaks the label with the rounded percent", () => {
    expect(progressValueText(at(42.857, "Copying files"))).toBe("Copying files, 43%");
  });

  it.each([
    [at(2, "Closing Vorlen"), true],
    [at(5, "Closing Vorlen"), true],
    [at(10, "Copying files"), false],
    [at(100, "Closing Vorlen"), false],
  ])("shows no value while waiting for Vorlen to close: %j", (progress, expected) => {
    expect(isIndeterminate(progress)).toBe(expected);
  });

  it.each([
    [0, 8, "Asking Vorlen to close…"],
    [5999, 8, "Asking Vorlen to close…"],
    [6000, 8, "Vorlen will be closed in 2\u00a0s"],
    [6001, 8, "Vorlen will be closed in 2\u00a0s"],
    [7001, 8, "Vorlen will be closed in 1\u00a0s"],
    [7999, 8, "Vorlen will be closed in 1\u00a0s"],
    [8000, 8, "Vorlen did not close in time and is being ended now."],
    [12000, 8, "Vorlen did not close in time and is being ended now."],
    [999, 3, "Asking Vorlen to close…"],
    [1000, 3, "Vorlen will be closed in 2\u00a0s"],
    [2500, 3, "Vorlen will be closed in 1\u00a0s"],
  ])("after %i ms of a %i s grace period says %s", (elapsed, grace, expected) => {
    expect(closingNotice(elapsed, grace)).toBe(expected);
  });

  // The status region speaks twice in the step: the closing to come, then the forcing; never the countdown.
  it.each([
    [0, 8, "Vorlen will be closed in 8\u00a0s"],
    [7999, 8, "Vorlen will be closed in 8\u00a0s"],
    [8000, 8, "Vorlen did not close in time and is being ended now."],
    [500, 3, "Vorlen will be closed in 3\u00a0s"],
  ])("after %i ms of a %i s grace period announces %s", (elapsed, grace, expected) => {
    expect(closingAnnouncement(elapsed, grace)).toBe(expected);
  });

  it.each([
    [at(100, "Done"), true],
    [at(99.6, "Done"), false],
    [at(100, "Registering Vorlen with Windows"), false],
  ])("knows a run's final event: %j", (progress, expected) => {
    expect(isFinalProgress(progress)).toBe(expected);
  });
});

describe("failureDetailsText", () => {
  const base = {
    version: "0.2.0",
    mode: "update",
    language: "de",
    windows: "10.0 build 22631.4317",
    installDir: "C:\\U\\Vorlen",
    time: new Date(Date.UTC(2026, 11, 21, 8, 5, 3)),
  };
  const error =
    "Vorlen could not be replaced: C:\\U\\vorlen.exe is in use by another program.\n(Access denied. (os error 5))";

  it("is one plain block for a failed step: kind, step, reason, language, Windows, log, the whole error", () => {
    const details = {
      ...base,
      kind: "stepFailed",
      step: "Vorlen could not be replaced",
      reason: "inUse",
      logPath: "C:\\logs\\setup.log",
      error,
    };
    expect(failureDetailsText(details)).toBe(
      [
        "Vorlen Setup 0.2.0",
        "Mode: update",
        "Kind: stepFailed",
        "Step: Vorlen could not be replaced",
        "Reason: inUse",
        "Language: de",
        "Windows: 10.0 build 22631.4317",
        "Log: C:\\logs\\setup.log",
        `Error: ${error}`,
        "Install folder: C:\\U\\Vorlen",
        "Time: 2026-12-21T08:05:03.000Z",
      ].join("\n"),
    );
  });

  it.each([
    ["another setup", "busy", "Refused by: another Vorlen Setup running in this session"],
    ["a Vorlen that stayed", "vorlenRunning", "Refused by: Vorlen, which was still running"],
  ])("names what refused a run (%s) and no step, no reason, no log it does not have", (_, kind, refused) => {
    const lines = failureDetailsText({ ...base, kind, step: null, error: "E" }).split("\n");
    expect(lines).toEqual([
      "Vorlen Setup 0.2.0",
      "Mode: update",
      `Kind: ${kind}`,
      refused,
      "Language: de",
      "Windows: 10.0 build 22631.4317",
      "Error: E",
      "Install folder: C:\\U\\Vorlen",
      "Time: 2026-12-21T08:05:03.000Z",
    ]);
  });

  it("says no refusal for a kind that is one of an object's own properties", () => {
    expect(failureDetailsText({ ...base, kind: "constructor", error: "E" })).not.toMatch(/Refused/);
  });
});
