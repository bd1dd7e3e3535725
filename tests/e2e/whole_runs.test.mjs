// Whole runs of the built setup program under Wine, driven through its own page in headless
// Chromium as a user would: a fresh install, reinstalls, an update started with --update and an
// uninstall started from the installed uninstaller, then an install whose window closes mid-run
// and a reinstall with about a thousand progress events.
// The runs follow each other in one private Wine prefix, each starting from what the one before
// left. They come in three parts that start from a fresh prefix each, so that they can run side
// by side: VORLEN_E2E_PART=install-update-uninstall (the install, reinstalls, update and
// uninstall), =interrupted (the install whose window closes mid-run) or =large (the reinstall
// with many progress events, over a silent install of its own); without it, all in one prefix.
//
// Usage: node --test tests/e2e/whole_runs.test.mjs, with VORLEN_BUILD_DIR naming the build folder
// (default out/). The program under test is <build>/vorlen-setup.exe, or $VORLEN_E2E_SETUP.
import assert from "node:assert/strict";
import {
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  utimesSync,
  writeFileSync,
} from "node:fs";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { REPO, findChromium, footerButtons, launchBrowser } from "../browser/harness.mjs";
import { SetupRun, WINE, WinePrefix, missingTools, poll, sleep } from "./wine_session.mjs";

const BUILD = process.env.VORLEN_BUILD_DIR || join(REPO, "out");
const EXE = process.env.VORLEN_E2E_SETUP || join(BUILD, "vorlen-setup.exe");
const SCREENS = join(BUILD, "e2e-screens");
// The version that the build gave the setup (cmake/version.cmake writes it).
const VERSION = existsSync(join(BUILD, "release-version.txt")) ? readFileSync(join(BUILD, "release-version.txt"), "utf8").trim() : "";
const UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vorlen";
const PRODUCT_KEY = "HKCU\\Software\\Tessane\\Vorlen";
const RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Every shell link starts with its header size and the shell link class id.
const LINK_HEADER = Buffer.from("4c0000000114020000000000c000000000000046", "hex");

function whyNotRunnable() {
  if (!existsSync(EXE)) return `the setup program ${EXE} is not built`;
  if (!existsSync(join(REPO, "ui", "node_modules", "playwright-core"))) return "needs ui/node_modules (npm ci in ui/)";
  try {
    findChromium();
  } catch (error) {
    return error.message;
  }
  return missingTools();
}

const PARTS = ["install-update-uninstall", "interrupted", "large"];
const PART = process.env.VORLEN_E2E_PART || "all";
if (PART !== "all" && !PARTS.includes(PART)) {
  console.error(`VORLEN_E2E_PART must be one of ${PARTS.join(", ")} (or unset for all)`);
  process.exit(64);
}
/** A run of the part `part`: defined when that part (or all) runs. */
const runOf = (part) => (PART === "all" || PART === part ? it : () => {});

const skip = whyNotRunnable();
if (skip) {
  // CTest reports exit code 77 as skipped: a run that checked nothing never shows as passed.
  console.log(`skipped: ${skip}`);
  process.exit(77);
}
let prefix;
let browser;
let paths;
let payloadProgram;
// What the cleanups after the runs' exits must have deleted: webview folders, uninstaller copies.
const leftAfterExit = [];

/** The program file the build embedded (the sample Vorlen unless a real one was supplied). */
function embeddedProgram() {
  const named = join(BUILD, "payload", "program-path.txt");
  return existsSync(named) ? readFileSync(named, "utf8").trim() : null;
}

const unix = (windowsPath) => prefix.unix(windowsPath);
const exists = (windowsPath) => existsSync(unix(windowsPath));

function vorlenProcesses() {
  const program = `${paths.installDir}\\vorlen.exe`.toLowerCase();
  return prefix.processes((line) => line.replace(/^"/, "").toLowerCase().startsWith(program));
}

/** Starts the installed Vorlen as its user would, when none runs: the next run must close it. */
async function ensureVorlenRunning() {
  if (vorlenProcesses().length === 0) {
    const child = spawn(WINE, [`${paths.installDir}\\vorlen.exe`], { env: prefix.env, cwd: prefix.root, stdio: "ignore" });
    child.unref();
  }
  const running = await poll(vorlenProcesses, (found) => found.length > 0, 20000);
  assert.ok(running, "could not start the installed Vorlen before the run");
  return running;
}

async function pageText(page) {
  try {
    return JSON.stringify(await page.locator("body").innerText({ timeout: 2000 }));
  } catch (error) {
    return `(unreadable: ${error.message})`;
  }
}

async function waitForHeading(page, heading, timeoutMs) {
  try {
    await page.getByRole("heading", { name: heading, exact: true }).waitFor({ timeout: timeoutMs });
  } catch {
    assert.fail(`expected the heading "${heading}" within ${timeoutMs} ms; the page shows ${await pageText(page)}`);
  }
}

const footerButton = (page, name) => page.locator(".footer").getByRole("button", { name, exact: true });
const checkbox = (page, name) => page.getByRole("checkbox", { name, exact: true });

/**
 * Starts the setup, opens its page and runs body({ run, page, webview, leave }). The webview data
 * folder that a browser would make is made here, since these runs open no browser of the host's.
 * leave(button) saves a screenshot, then clicks the footer button that ends the setup. The setup's
 * processes are ended whatever happens; a failure gets a screenshot of the page.
 */
async function wholeRun(name, program, args, body) {
  const run = new SetupRun(prefix, program, args);
  const context = await browser.newContext({ viewport: { width: 560, height: 440 } });
  const page = await context.newPage();
  const problems = [];
  let listening = true;
  page.on("pageerror", (error) => listening && problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (listening && /Content Security Policy|Refused to/i.test(message.text())) problems.push(`console: ${message.text()}`);
  });
  try {
    const address = await run.address();
    await page.goto(address);
    const webview = `${paths.temp}\\vorlen-setup-webview-${run.hostPid()}`;
    mkdirSync(unix(webview), { recursive: true });
    writeFileSync(join(unix(webview), "Local State"), "{}");
    leftAfterExit.push(webview);
    const leave = async (button) => {
      mkdirSync(SCREENS, { recursive: true });
      await page.screenshot({ path: join(SCREENS, `${name}.png`), animations: "disabled" });
      assert.deepEqual(problems, [], "the page reported problems");
      // Once the host has gone, what the page fails to reach is no fault.
      listening = false;
      await footerButton(page, button).click();
    };
    await body({ run, page, webview, leave });
    assert.deepEqual(problems, [], "the page reported problems");
  } catch (error) {
    try {
      mkdirSync(SCREENS, { recursive: true });
      const shot = join(SCREENS, `${name}-failed.png`);
      await page.screenshot({ path: shot });
      error.message += `\n(setup: ${run.diagnostics()}; screenshot ${shot})`;
    } catch {
      // The failure stays as it is.
    }
    throw error;
  } finally {
    listening = false;
    await context.close();
    run.stop();
  }
}

async function expectExit(run, what, timeoutMs = 30000) {
  const code = await run.waitForExit(timeoutMs);
  assert.equal(code, 0, `${what}: expected the setup to end with exit code 0 within ${timeoutMs} ms; ${run.diagnostics()}`);
}

/** The shell link at a path points at the installed program (with its folder as working folder). */
function assertLinkToVorlen(windowsPath, what) {
  assert.ok(exists(windowsPath), `${what}: expected ${windowsPath}`);
  const bytes = readFileSync(unix(windowsPath));
  assert.deepEqual(bytes.subarray(0, LINK_HEADER.length), LINK_HEADER, `${what}: ${windowsPath} is not a shell link`);
  const target = `${paths.installDir}\\vorlen.exe`;
  assert.ok(bytes.includes(Buffer.from(target, "utf16le")), `${what}: ${windowsPath} does not name ${target}`);
}

function estimatedSize() {
  const bytes = statSync(unix(`${paths.installDir}\\vorlen.exe`)).size + statSync(unix(`${paths.installDir}\\uninstall.exe`)).size;
  return `0x${Math.floor(bytes / 1024).toString(16)}`;
}

/** Program, uninstaller, Start-menu shortcut and the uninstall entry as an install leaves them. */
async function assertInstalled(what, { desktopShortcut }) {
  const program = `${paths.installDir}\\vorlen.exe`;
  const uninstaller = `${paths.installDir}\\uninstall.exe`;
  assert.ok(exists(program), `${what}: expected the program ${program}`);
  if (payloadProgram) {
    assert.ok(
      readFileSync(unix(program)).equals(readFileSync(payloadProgram)),
      `${what}: ${program} differs from the embedded program ${payloadProgram}`,
    );
  }
  assert.ok(exists(uninstaller), `${what}: expected the uninstaller ${uninstaller}`);
  assert.ok(readFileSync(unix(uninstaller)).equals(readFileSync(EXE)), `${what}: ${uninstaller} is not a copy of the setup program`);
  assert.equal(exists(`${program}.new`), false, `${what}: a half-written vorlen.exe.new was left behind`);
  assertLinkToVorlen(paths.startLink, `${what}, Start-menu shortcut`);
  if (desktopShortcut) assertLinkToVorlen(paths.desktopLink, `${what}, desktop shortcut`);
  else assert.equal(exists(paths.desktopLink), false, `${what}: expected no desktop shortcut ${paths.desktopLink}`);
  const sz = (data) => ({ type: "REG_SZ", data });
  const dword = (data) => ({ type: "REG_DWORD", data });
  const entry = await prefix.regQuery(UNINSTALL_KEY);
  // The day of the first install, as yyyymmdd.
  assert.match(entry?.InstallDate?.data ?? "", /^\d{8}$/, `${what}: the entry's InstallDate`);
  delete entry.InstallDate;
  assert.deepEqual(
    entry,
    {
      DisplayIcon: sz(`"${program}"`),
      DisplayName: sz("Vorlen"),
      DisplayVersion: sz(VERSION),
      EstimatedSize: dword(estimatedSize()),
      InstallLocation: sz(paths.installDir),
      MainBinaryName: sz("vorlen.exe"),
      NoModify: dword("0x1"),
      NoRepair: dword("0x1"),
      Publisher: sz("Tessane"),
      UninstallString: sz(`"${uninstaller}" --uninstall`),
      QuietUninstallString: sz(`"${uninstaller}" --uninstall --silent`),
      URLInfoAbout: sz("https://www.tessane.com/vorlen"),
      HelpLink: sz("https://www.tessane.com/vorlen/support"),
      Comments: sz("Instant replay for your games"),
    },
    `${what}: the uninstall entry ${UNINSTALL_KEY}`,
  );
}

/** The cleanup after an exit runs two passes, about 3 and 8 seconds after it: all paths go. */
async function assertDeletedAfterExit(windowsPaths) {
  const left = () => windowsPaths.filter(exists);
  const gone = await poll(left, (found) => found.length === 0, 20000, 250);
  assert.ok(gone, `expected the cleanup after the exit to delete, within 20 s: ${JSON.stringify(left())}`);
}

/** Replaces a shortcut with bytes that are no link, so that a run that writes it again shows. */
function plantStaleLink(windowsPath) {
  writeFileSync(unix(windowsPath), "stale");
  const old = new Date("2020-01-01T00:00:00Z");
  utimesSync(unix(windowsPath), old, old);
}

/** After Finish with "Launch Vorlen now" unticked, nothing may start Vorlen. */
async function assertVorlenNotStarted(what) {
  const started = await poll(vorlenProcesses, (found) => found.length > 0, 2000);
  assert.equal(started, undefined, `${what}: Vorlen was started although "Launch Vorlen now" was unticked: ${JSON.stringify(started)}`);
}

async function assertVorlenStarted(what, before = []) {
  const old = new Set(before.map((entry) => entry.pid));
  const started = await poll(vorlenProcesses, (found) => found.some((entry) => !old.has(entry.pid)), 20000);
  const program = `${paths.installDir}\\vorlen.exe`;
  assert.ok(started, `${what}: expected a Vorlen started from ${program}; running: ${JSON.stringify(vorlenProcesses())}`);
}

async function installScreen(page, { title, button, desktopShortcut }) {
  await waitForHeading(page, title, 30000);
  assert.equal(await page.locator(".subtitle").innerText(), `Setup · version ${VERSION}`, "the install screen's subtitle");
  assert.equal(await page.locator(".location .path").innerText(), paths.installDir, "the install location shown");
  assert.equal(
    await checkbox(page, "Create a desktop shortcut").isChecked(),
    desktopShortcut,
    `"Create a desktop shortcut" should start ${desktopShortcut ? "ticked" : "unticked"}`,
  );
  assert.deepEqual(
    await footerButtons(page),
    [
      { text: "Cancel", disabled: false },
      { text: button, disabled: false },
    ],
    "the install screen's buttons",
  );
}

describe("whole runs of the setup program through its page", { skip: skip ?? false }, () => {
  before(async () => {
    prefix = await WinePrefix.create({ repo: REPO, build: BUILD });
    browser = await launchBrowser();
    payloadProgram = embeddedProgram();
    const w = prefix.windows;
    paths = {
      temp: w.temp,
      installDir: `${w.localAppData}\\Vorlen`,
      localDataDir: `${w.localAppData}\\com.tessane.vorlen`,
      settingsDir: `${w.appData}\\com.tessane.vorlen`,
      startLink: `${w.programs}\\Vorlen.lnk`,
      desktopLink: `${w.desktop}\\Vorlen.lnk`,
      defaultClips: `${w.videos}\\Vorlen`,
      downloads: w.downloads,
    };
    // A fresh profile: nothing of Vorlen that other tests may have left in the copied prefix.
    for (const path of [paths.installDir, paths.localDataDir, paths.settingsDir, paths.defaultClips, paths.startLink]) {
      rmSync(unix(path), { recursive: true, force: true });
    }
    for (const name of readdirSync(unix(paths.temp))) {
      if (/^vorlen-/i.test(name)) rmSync(join(unix(paths.temp), name), { recursive: true, force: true });
    }
    for (const key of [UNINSTALL_KEY, PRODUCT_KEY]) await prefix.regDelete(key);
    await prefix.wine(["reg", "delete", RUN_KEY, "/v", "Vorlen", "/f"]);
  });

  after(async () => {
    await browser?.close();
    prefix?.close();
  });

  const RUN = { timeout: 180000 };

  runOf("install-update-uninstall")("a fresh install: Install, Finish without launching; program, uninstaller, shortcuts, entry", RUN, async () => {
    assert.equal(exists(paths.installDir), false, `precondition: nothing installed in the fresh prefix (${paths.installDir})`);
    assert.equal(await prefix.regQuery(UNINSTALL_KEY), null, "precondition: no uninstall entry in the fresh prefix");
    await wholeRun("fresh-install", EXE, [], async ({ run, page, leave }) => {
      await installScreen(page, { title: "Install Vorlen", button: "Install", desktopShortcut: true });
      await footerButton(page, "Install").click();
      await waitForHeading(page, "Vorlen is installed", 90000);
      assert.equal(await checkbox(page, "Launch Vorlen now").isChecked(), true, '"Launch Vorlen now" should start ticked');
      await checkbox(page, "Launch Vorlen now").uncheck();
      await leave("Finish");
      await expectExit(run, "after Finish");
    });
    await assertInstalled("after the fresh install", { desktopShortcut: true });
    await assertVorlenNotStarted("after the fresh install");
  });

  const reinstalls = [
    {
      name: "with a desktop shortcut",
      shot: "reinstall-with-desktop-shortcut",
      prepare: () => plantStaleLink(paths.desktopLink),
      desktopShortcut: true,
      launch: false,
    },
    {
      name: "without a desktop shortcut",
      shot: "reinstall-without-desktop-shortcut",
      prepare: () => rmSync(unix(paths.desktopLink), { force: true }),
      desktopShortcut: false,
      launch: true,
    },
  ];
  for (const reinstall of reinstalls) {
    runOf("install-update-uninstall")(`a reinstall ${reinstall.name} keeps it so and writes the Start-menu shortcut again`, RUN, async () => {
      assert.ok(await prefix.regQuery(UNINSTALL_KEY), "precondition: Vorlen is installed by the run before");
      assert.equal(vorlenProcesses().length, 0, "precondition: no Vorlen is running");
      reinstall.prepare();
      plantStaleLink(paths.startLink);
      await wholeRun(reinstall.shot, EXE, [], async ({ run, page, leave }) => {
        await installScreen(page, {
          title: `Reinstall Vorlen ${VERSION}`,
          button: "Reinstall",
          desktopShortcut: reinstall.desktopShortcut,
        });
        await footerButton(page, "Reinstall").click();
        await waitForHeading(page, "Vorlen is installed", 90000);
        await checkbox(page, "Launch Vorlen now").setChecked(reinstall.launch);
        await leave("Finish");
        await expectExit(run, "after Finish");
      });
      await assertInstalled(`after the reinstall ${reinstall.name}`, { desktopShortcut: reinstall.desktopShortcut });
      if (reinstall.launch) await assertVorlenStarted("after Finish with \"Launch Vorlen now\" ticked");
      else await assertVorlenNotStarted(`after the reinstall ${reinstall.name}`);
    });
  }

  runOf("install-update-uninstall")("an update started with --update closes Vorlen, installs, starts Vorlen and ends without a question", RUN, async () => {
    assert.ok(await prefix.regQuery(UNINSTALL_KEY), "precondition: Vorlen is installed by the runs before");
    assert.equal(exists(paths.desktopLink), false, "precondition: no desktop shortcut (the reinstall before removed it)");
    const before = await ensureVorlenRunning();
    // Vorlen starts the setup that it has downloaded, from a folder of its choice.
    const downloaded = `${paths.downloads}\\vorlen-setup-${VERSION}.exe`;
    writeFileSync(unix(downloaded), readFileSync(EXE));
    let webviewDir;
    await wholeRun("update", downloaded, ["--update"], async ({ run, page, webview }) => {
      webviewDir = webview;
      // No click at all: watch the footer and the subtitle until the program has ended.
      const footers = new Set();
      const subtitles = new Set();
      const deadline = Date.now() + 90000;
      while (run.exitCode === undefined && Date.now() < deadline) {
        try {
          const buttons = await footerButtons(page);
          if (buttons.length) footers.add(JSON.stringify(buttons));
          const subtitle = page.locator(".subtitle");
          if (await subtitle.count()) subtitles.add(await subtitle.innerText({ timeout: 500 }));
        } catch {
          // The page was between two screens.
        }
        await sleep(100);
      }
      assert.notEqual(run.exitCode, undefined, `expected the update to end by itself within 90 s; the page shows ${await pageText(page)}`);
      assert.equal(run.exitCode, 0, `the update's exit code; ${run.diagnostics()}`);
      assert.deepEqual(
        [...footers],
        [JSON.stringify([{ text: "Updating…", disabled: true }])],
        'the update screen should only ever offer a disabled "Updating…"',
      );
      assert.deepEqual([...subtitles], [`Updating to version ${VERSION}`], "the update screen's subtitle");
      const progressTitle = page.getByRole("heading", { name: `Updating Vorlen to ${VERSION}`, exact: true });
      assert.equal(await progressTitle.count(), 1, "the update's progress view");
    });
    const stillRunning = vorlenProcesses().filter((entry) => before.some((old) => old.pid === entry.pid));
    assert.deepEqual(stillRunning, [], "the Vorlen that ran before the update should have been closed");
    await assertVorlenStarted("after the update", before);
    await assertInstalled("after the update", { desktopShortcut: false });
    // After the exit the cleanup deletes the downloaded setup program and the webview folder.
    await assertDeletedAfterExit([downloaded, webviewDir]);
  });

  runOf("install-update-uninstall")("an uninstall from the installed uninstaller relocates, removes Vorlen and the clips, keeps other files, cleans up", RUN, async () => {
    const entry = await prefix.regQuery(UNINSTALL_KEY);
    assert.ok(entry, "precondition: Vorlen is installed by the runs before");
    const before = await ensureVorlenRunning();
    // Vorlen's own data: settings that name the clips folder, clips with a note beside them, a
    // clip in the default folder that is not the one named, an autostart value, its registry key.
    const clipsDir = `${prefix.windows.profile}\\Clips\\Vorlen`;
    mkdirSync(join(unix(clipsDir), "older"), { recursive: true });
    writeFileSync(join(unix(clipsDir), "vorlen_1.mp4"), Buffer.alloc(1536, 1));
    writeFileSync(join(unix(clipsDir), "VORLEN_2.MP4"), Buffer.alloc(2048, 2));
    writeFileSync(join(unix(clipsDir), ".vorlen-tmp-3"), "partial");
    writeFileSync(join(unix(clipsDir), "notes.txt"), "my notes");
    writeFileSync(join(unix(clipsDir), "older", "vorlen_4.mp4"), "kept");
    mkdirSync(unix(paths.defaultClips), { recursive: true });
    writeFileSync(join(unix(paths.defaultClips), "vorlen_9.mp4"), "not in the named folder");
    mkdirSync(unix(paths.settingsDir), { recursive: true });
    const settings = JSON.stringify({ outputDir: clipsDir, hotkey: "F9" });
    writeFileSync(join(unix(paths.settingsDir), "settings.json"), settings);
    mkdirSync(unix(paths.localDataDir), { recursive: true });
    writeFileSync(join(unix(paths.localDataDir), "replay.buffer"), "buffer");
    await prefix.regAdd(PRODUCT_KEY, "Hotkey", "F9");
    await prefix.regAdd(RUN_KEY, "Vorlen", `"${paths.installDir}\\vorlen.exe" --minimized`);
    await prefix.regAdd(RUN_KEY, "OtherTool", "C:\\Tools\\other.exe");

    // Started as the list of installed programs starts it: the entry's UninstallString.
    const command = /^"([^"]+)"(.*)$/.exec(entry.UninstallString.data);
    assert.ok(command, `UninstallString should be a quoted path with arguments: ${entry.UninstallString.data}`);
    const args = command[2].trim().split(/\s+/).filter(Boolean);
    let relocatedCopy;
    let webviewDir;
    await wholeRun("uninstall", command[1], args, async ({ run, page, webview, leave }) => {
      webviewDir = webview;
      // The uninstaller in the install folder hands over to its copy and waits for it, as the
      // list of installed programs and winget --interactive expect of an uninstaller.
      const trace = await poll(
        () => run.trace(),
        (lines) => lines.some((line) => line.pid !== lines[0]?.pid && line.text === "mode uninstall"),
        30000,
      );
      assert.ok(trace, `the relocated copy did not start; ${run.diagnostics()}`);
      const firstPid = trace[0]?.pid;
      const first = trace.filter((line) => line.pid === firstPid).map((line) => line.text);
      assert.ok(
        first.length === 2 && first[0].includes(command[1]) && first[1] === "relocated",
        `the first process should start from ${command[1]}, relocate and wait; its trace: ${JSON.stringify(first)}`,
      );
      relocatedCopy = `${paths.temp}\\vorlen-uninstall-${firstPid}.exe`;
      leftAfterExit.push(relocatedCopy);
      assert.deepEqual(
        trace.filter((line) => line.pid !== firstPid).map((line) => line.text),
        [
          `"${relocatedCopy}" --uninstall --relocated --log "${paths.temp}\\Vorlen Setup.log" "--waiting-uninstaller=${command[1]}"`,
          "mode uninstall",
        ],
        "the relocated copy's command line and mode",
      );
      assert.ok(exists(relocatedCopy), `expected the relocated copy ${relocatedCopy} while it runs`);
      const copyProcess = () => prefix.processes((line) => line.toLowerCase().includes(`vorlen-uninstall-${firstPid}.exe`));
      assert.equal(copyProcess().length, 1, "the relocated copy should be running and serving the page");

      await waitForHeading(page, "Uninstall Vorlen", 30000);
      assert.equal(await page.locator(".subtitle").innerText(), `Uninstall · version ${VERSION}`, "the uninstall screen's subtitle");
      // The size keeps its number and unit together with a no-break space.
      const clipsSentence = `Deletes 2 clips (3.5\u00a0KB) from ${clipsDir}. Other files in that folder are kept.`;
      const description = page.locator("#remove-clips-description");
      assert.equal(await description.innerText(), clipsSentence, "the clips sentence (the clips of the folder that the settings name)");
      await checkbox(page, "Remove my clips").check();
      assert.equal(await description.innerText(), `${clipsSentence} This cannot be undone.`, "the clips sentence once ticked");
      assert.equal(await checkbox(page, "Remove my settings").isChecked(), false, '"Remove my settings" should start unticked');
      await footerButton(page, "Uninstall").click();
      await waitForHeading(page, "Vorlen has been removed", 90000);
      assert.equal(
        await page.locator(".result-description").innerText(),
        "Vorlen was removed. We kept your settings.",
        "the uninstall's result",
      );
      await leave("Close");
      const ended = await poll(copyProcess, (found) => found.length === 0, 20000);
      assert.ok(ended, "expected the relocated copy to end after Close");
      await expectExit(run, "the uninstaller in the install folder (it ends with its copy's code)");
    });

    const stillThere = (items) => items.filter(exists);
    const notClosed = vorlenProcesses().filter((entry) => before.some((old) => old.pid === entry.pid));
    assert.deepEqual(notClosed, [], "the running Vorlen should have been closed");
    assert.deepEqual(
      stillThere([`${paths.installDir}\\vorlen.exe`, paths.startLink, paths.desktopLink, paths.localDataDir]),
      [],
      "expected the program, shortcuts and local data to be gone",
    );
    assert.equal(await prefix.regQuery(UNINSTALL_KEY), null, "expected the uninstall entry to be gone");
    assert.equal(await prefix.regQuery(PRODUCT_KEY), null, `expected ${PRODUCT_KEY} to be gone`);
    const autostart = await prefix.regQuery(RUN_KEY);
    assert.equal(autostart?.Vorlen, undefined, "expected the autostart value naming Vorlen to be gone");
    assert.deepEqual(autostart?.OtherTool, { type: "REG_SZ", data: "C:\\Tools\\other.exe" }, "another program's autostart value should stay");
    assert.deepEqual(
      stillThere([`${clipsDir}\\vorlen_1.mp4`, `${clipsDir}\\VORLEN_2.MP4`, `${clipsDir}\\.vorlen-tmp-3`]),
      [],
      "expected the clips and the clip temporary file to be gone",
    );
    assert.deepEqual(readdirSync(unix(clipsDir)).sort(), ["notes.txt", "older"], "other files of the clips folder should stay");
    assert.ok(exists(`${clipsDir}\\older\\vorlen_4.mp4`), "a clip in a subfolder should stay");
    assert.ok(exists(`${paths.defaultClips}\\vorlen_9.mp4`), "a clip outside the folder that the settings name should stay");
    assert.equal(readFileSync(join(unix(paths.settingsDir), "settings.json"), "utf8"), settings, "the settings should stay as they were");

    // The cleanup after the exit: two passes, about 3 and 8 seconds after it.
    // (The uninstaller that waited goes with its folder.)
    await assertDeletedAfterExit([relocatedCopy, webviewDir, paths.installDir]);
  });

  runOf("interrupted")("an install whose window closes mid-run finishes; then the setup ends by itself and cleans up", RUN, async () => {
    assert.equal(await prefix.regQuery(UNINSTALL_KEY), null, "precondition: Vorlen was uninstalled by the run before");
    // A Vorlen that does not end by itself: the install waits its grace period for it.
    mkdirSync(unix(paths.installDir), { recursive: true });
    writeFileSync(unix(`${paths.installDir}\\vorlen.exe`), readFileSync(join(BUILD, "tests", "sleeper.exe")));
    const before = await ensureVorlenRunning();
    let webviewDir;
    await wholeRun("window-closed-mid-run", EXE, [], async ({ run, page, webview }) => {
      webviewDir = webview;
      await installScreen(page, { title: "Install Vorlen", button: "Install", desktopShortcut: true });
      await footerButton(page, "Install").click();
      await page.getByRole("main").getByText("Closing Vorlen", { exact: true }).waitFor({ timeout: 30000 });
      // The window goes while the run waits for Vorlen: with no browser process to watch, the
      // host sees its page go, finishes the run, and ends some 30 s later as a Close would.
      const closed = Date.now();
      await page.close();
      assert.equal(await run.waitForExit(20000), null, "the setup ended within 20 s of its page going");
      await expectExit(run, "after its window closed mid-run", 90000);
      assert.ok(Date.now() - closed >= 30000, "the setup ended before its page had been gone 30 s");
    });
    await assertInstalled("after an install whose window closed mid-run", { desktopShortcut: true });
    const notClosed = vorlenProcesses().filter((entry) => before.some((old) => old.pid === entry.pid));
    assert.deepEqual(notClosed, [], "the running Vorlen should have been closed by the install");
    await assertDeletedAfterExit([webviewDir]);
  });

  runOf("large")("a reinstall with about a thousand progress events ends its bar at 100 before the result screen", RUN, async () => {
    if (PART === "large") {
      // On its own, the part starts from a plain install, as the run before would leave it.
      const { code, stderr } = await prefix.wine([EXE, "--silent"], { speaksOnFailure: true, timeoutMs: 120000 });
      assert.equal(code, 0, `the silent install before the reinstall failed: ${stderr}`);
    }
    assert.ok(await prefix.regQuery(UNINSTALL_KEY), "precondition: Vorlen is installed by the run before");
    // One event per 256 KB written: this setup carries a compressible program of 1000 such pieces.
    const manyEvents = join(BUILD, "tests", "many-events", "vorlen-setup-many-events.exe");
    assert.ok(existsSync(manyEvents), `the many-events setup ${manyEvents} is not built`);
    await wholeRun("many-events", manyEvents, [], async ({ run, page, leave }) => {
      await waitForHeading(page, `Reinstall Vorlen ${VERSION}`, 30000);
      // Every value the bar shows, in order, until the result screen replaces it.
      await page.evaluate(() => {
        window.barValues = [];
        const note = () => {
          const bar = document.querySelector('[role="progressbar"]');
          const value = bar?.getAttribute("aria-valuenow");
          if (value != null && window.barValues.at(-1) !== Number(value)) window.barValues.push(Number(value));
        };
        new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true });
      });
      await footerButton(page, "Reinstall").click();
      await waitForHeading(page, "Vorlen is installed", 120000);
      const values = await page.evaluate(() => window.barValues);
      assert.ok(values.length >= 20, `expected the bar to move in many steps: ${JSON.stringify(values)}`);
      assert.deepEqual(values, [...values].sort((a, b) => a - b), "the bar went back");
      assert.equal(values.at(-1), 100, `the bar's last value before the result screen: ${JSON.stringify(values.slice(-5))}`);
      await checkbox(page, "Launch Vorlen now").uncheck();
      await leave("Finish");
      await expectExit(run, "after Finish");
    });
    assert.equal(statSync(unix(`${paths.installDir}\\vorlen.exe`)).size, 2 + 1000 * 256 * 1024, "the large program was written whole");
  });

  it("after all runs the cleanups have deleted every webview folder and uninstaller copy", { timeout: 60000 }, async () => {
    assert.ok(leftAfterExit.length > 0, "no run got as far as its exit: nothing to check");
    await assertDeletedAfterExit(leftAfterExit);
  });
});
