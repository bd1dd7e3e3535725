// A private Wine prefix for whole runs of the setup program: a copy of the build's prefix with its
// own wineserver and virtual display, the user's folders made real (not links into $HOME), and the
// means to start the setup, read the registry and list the prefix's processes.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import {
  closeSync,
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  unlinkSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls read() until check accepts its value; returns the value, or undefined after the time. */
export async function poll(read, check, timeoutMs, intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (check(value)) return value;
    if (Date.now() > deadline) return undefined;
    await sleep(intervalMs);
  }
}

function which(name) {
  const found = spawnSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" });
  return found.status === 0 ? found.stdout.trim() : null;
}

/** What the whole runs need on this machine; a text naming what is missing, or null. */
export function missingTools() {
  const missing = ["wine", "wineserver", "Xvfb"].filter((name) => !which(name));
  return missing.length ? `needs ${missing.join(", ")}` : null;
}

/** How a process ended: "exit code N", or "killed by signal SIGNAME". */
function describeExit(code, signal) {
  return signal ? `killed by signal ${signal}` : `exit code ${code}`;
}

/** Starts Xvfb on a free display; resolves with { display, process }. */
function startXvfb() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    let text = "";
    const timer = setTimeout(() => reject(new Error("Xvfb reported no display within 20 s")), 20000);
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve({ display: `:${text.trim()}`, process: xvfb });
      }
    });
    xvfb.on("error", reject);
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended with ${code} before it reported a display`)));
  });
}

// The command that starts Windows programs: wine, or the one VORLEN_TEST_WINE names.
export const WINE = process.env.VORLEN_TEST_WINE || "wine";
// What Wine itself writes when it could not start a program: no result of the program's.
const WINE_START_FAILURE_TEXTS = [
  "Application could not be started",
  "ShellExecuteEx failed",
  "wine: could not load",
  "wine: cannot find",
  "wine client error",
];
// reg.exe's own text for a missing key.
const REG_KEY_MISSING = "reg: Unable to find the specified registry key";

/**
 * Whether a run's end shows that Wine never started the program: Wine's own failure text, or,
 * for a program that always writes something before it ends with 1, exit code 1 and no output.
 */
export function wineStartFailed({ code, stdout, stderr }, speaksOnFailure = false) {
  if (code === 0) return false;
  if (WINE_START_FAILURE_TEXTS.some((text) => stderr.includes(text))) return true;
  return speaksOnFailure && code === 1 && !stdout.trim() && !stderr.trim();
}

export class WinePrefix {
  /** Copies the build's prefix (made first with tools/wine-run when missing) into a private folder. */
  static async create({ repo, build }) {
    const prefix = new WinePrefix();
    // What starts Windows programs; a test of this file points it at starters that fail.
    prefix.starter = WINE;
    prefix.root = mkdtempSync(join(tmpdir(), "vorlen-e2e-"));
    prefix.path = join(prefix.root, "prefix");
    // The project's own prefix, as tools/wine-run uses it (never an exported WINEPREFIX).
    const source = process.env.VORLEN_WINEPREFIX || join(build, "wineprefix");
    if (!existsSync(join(source, "system.reg"))) {
      const made = spawnSync(join(repo, "tools", "wine-run"), ["cmd", "/c", "exit", "0"], {
        env: { ...process.env, VORLEN_WINEPREFIX: source },
        stdio: "ignore",
      });
      assert.equal(made.status, 0, `could not create the Wine prefix ${source}`);
    }
    // Without the temporary folders' files, which tests in the shared prefix make and delete meanwhile.
    const copied = spawnSync(join(repo, "tools", "copy-prefix"), [source, prefix.path]);
    assert.equal(copied.status, 0, `could not copy the Wine prefix ${source}: ${copied.stderr}`);
    const users = join(prefix.path, "drive_c", "users");
    const user = process.env.USER && existsSync(join(users, process.env.USER))
      ? process.env.USER
      : readdirSync(users).find((name) => name !== "Public");
    prefix.user = user;
    prefix.profileDir = join(users, user);
    // wineboot links Desktop, Videos, Downloads... to the Linux home: shortcuts and clips of the
    // runs would land in the machine's real home folder, shared with every other prefix.
    for (const name of readdirSync(prefix.profileDir)) {
      const entry = join(prefix.profileDir, name);
      if (lstatSync(entry).isSymbolicLink() && !readlinkSync(entry).startsWith(prefix.path)) {
        unlinkSync(entry);
        mkdirSync(entry);
      }
    }
    prefix.xvfb = await startXvfb();
    // A run that is interrupted still ends its display and the prefix's processes.
    prefix.onSignal = (signal) => {
      prefix.close();
      process.kill(process.pid, signal);
    };
    process.once("SIGINT", prefix.onSignal);
    process.once("SIGTERM", prefix.onSignal);
    const inherited = Object.fromEntries(
      Object.entries(process.env).filter(([name]) => !name.startsWith("VORLEN_SETUP_")),
    );
    prefix.env = {
      ...inherited,
      WINEPREFIX: prefix.path,
      WINEDEBUG: "-all",
      WINEDLLOVERRIDES: "winemenubuilder.exe=d;mscoree=d;mshtml=d",
      DISPLAY: prefix.xvfb.display,
    };
    // wineserver -p goes on in the background: it must not hold pipes that spawnSync waits for.
    const server = spawnSync("wineserver", ["-p"], { env: prefix.env, stdio: "ignore" });
    assert.equal(server.status, 0, "wineserver -p failed for the private prefix");
    const profile = `C:\\users\\${user}`;
    prefix.windows = {
      profile,
      temp: (await prefix.expand("%TEMP%")) || `${profile}\\Temp`,
      localAppData: `${profile}\\AppData\\Local`,
      appData: `${profile}\\AppData\\Roaming`,
      desktop: `${profile}\\Desktop`,
      videos: `${profile}\\Videos`,
      downloads: `${profile}\\Downloads`,
    };
    prefix.windows.programs = `${prefix.windows.appData}\\Microsoft\\Windows\\Start Menu\\Programs`;
    return prefix;
  }

  /** The Linux path of a Windows path of this prefix (C: is drive_c, Z: is /). */
  unix(windowsPath) {
    const match = /^([A-Za-z]):\\?(.*)$/.exec(windowsPath);
    assert.ok(match, `not a drive path: ${windowsPath}`);
    const rest = match[2].split("\\").filter(Boolean);
    const drive = match[1].toLowerCase();
    if (drive === "z") return "/" + rest.join("/");
    assert.equal(drive, "c", `no such drive in the prefix: ${windowsPath}`);
    return join(this.path, "drive_c", ...rest);
  }

  /**
   * Runs a Windows program to its end: { code, stdout, stderr }. A run that Wine did not start
   * (see wineStartFailed) is started once more; a second one fails as "Wine did not start ...",
   * never as the program's result. `speaksOnFailure`: the program always writes something before
   * it ends with 1 (reg.exe, the setup).
   */
  async wine(args, { env = {}, timeoutMs = 60000, speaksOnFailure = false } = {}) {
    let result;
    for (let attempt = 1; attempt <= 2; attempt++) {
      result = await this.wineOnce(args, { env, timeoutMs });
      if (!wineStartFailed(result, speaksOnFailure)) return result;
    }
    throw new Error(
      `Wine did not start ${args.join(" ")} (twice; ${result.ended}, stdout ${JSON.stringify(result.stdout)}, ` +
        `stderr ${JSON.stringify(result.stderr)})`,
    );
  }

  /**
   * One start of a program to its end. The output goes through files: a process that Wine starts
   * on the way (its desktop process) may inherit pipes and keep them open. One that does not end
   * in time is ended, and the prefix's processes are named in the failure.
   */
  wineOnce(args, { env = {}, timeoutMs = 60000 } = {}) {
    const folder = mkdtempSync(join(this.root, "wine-"));
    const outPath = join(folder, "stdout");
    const errPath = join(folder, "stderr");
    const out = openSync(outPath, "w");
    const err = openSync(errPath, "w");
    const child = spawn(this.starter, args, { env: { ...this.env, ...env }, cwd: this.root, stdio: ["ignore", out, err] });
    closeSync(out);
    closeSync(err);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        const running = this.processes(() => true)
          .map(({ pid, commandLine }) => `  ${pid}: ${commandLine}`)
          .join("\n");
        child.kill("SIGKILL");
        const errors = existsSync(errPath) ? readFileSync(errPath, "utf8") : "";
        reject(
          new Error(
            `wine ${args.join(" ")} did not end within ${timeoutMs} ms; processes of the prefix:\n${running}\n` +
              `standard error so far: ${JSON.stringify(errors)}`,
          ),
        );
      }, timeoutMs);
      child.on("error", reject);
      child.on("exit", (code, signal) => {
        clearTimeout(timer);
        const ended = describeExit(code, signal);
        const result = { code, ended, stdout: readFileSync(outPath, "utf8"), stderr: readFileSync(errPath, "utf8") };
        rmSync(folder, { recursive: true, force: true });
        resolve(result);
      });
    });
  }

  /** The text of a Windows environment variable reference such as %TEMP%, as cmd expands it. */
  async expand(reference) {
    const { code, stdout } = await this.wine(["cmd", "/c", "echo", reference]);
    const text = stdout.trim();
    return code === 0 && text !== reference ? text : null;
  }

  /**
   * The values of a registry key as { name: { type, data } }, or null when the key is missing
   * (reg.exe then ends with exit code 1 and says so itself); any other end of reg.exe fails.
   */
  async regQuery(key) {
    const { code, ended, stdout, stderr } = await this.wine(["reg", "query", key], { speaksOnFailure: true });
    if (code === 1 && (stdout + stderr).includes(REG_KEY_MISSING)) return null;
    assert.equal(code, 0, `reg query ${key} failed (${ended}): ${stdout}${stderr}`);
    const values = {};
    for (const line of stdout.split(/\r?\n/)) {
      const match = /^ {4}(.*?) {4}(REG_[A-Z_]+) {4}(.*)$/.exec(line);
      if (match) values[match[1]] = { type: match[2], data: match[3] };
    }
    return values;
  }

  async regAdd(key, name, data) {
    const args = ["reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", data, "/f"];
    const { code, ended, stdout, stderr } = await this.wine(args, { speaksOnFailure: true });
    assert.equal(code, 0, `reg add ${key} ${name} failed (${ended}): ${stdout}${stderr}`);
  }

  async regDelete(key) {
    await this.wine(["reg", "delete", key, "/f"]);
  }

  /**
   * The Linux processes of this prefix whose command line matches: [{ pid, commandLine }]; the
   * predicate gets the command line and its program. Wine shows a Windows process's command line
   * in /proc as the Windows one.
   */
  processes(match) {
    const found = [];
    for (const entry of readdirSync("/proc")) {
      if (!/^\d+$/.test(entry)) continue;
      let argv;
      let environment;
      try {
        argv = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0").filter(Boolean);
        environment = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      } catch {
        continue;
      }
      if (!environment.includes(`WINEPREFIX=${this.path}`)) continue;
      const commandLine = argv.join(" ");
      if (match(commandLine, argv[0] ?? "")) found.push({ pid: Number(entry), commandLine });
    }
    return found;
  }

  /** Ends processes of this prefix by their Linux process ids. */
  kill(processes) {
    for (const { pid } of processes) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // Already gone.
      }
    }
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    process.off("SIGINT", this.onSignal);
    process.off("SIGTERM", this.onSignal);
    spawnSync("wineserver", ["-k"], { env: this.env, stdio: "ignore" });
    this.xvfb?.process.kill("SIGKILL");
    rmSync(this.root, { recursive: true, force: true });
  }
}

const programName = (path) => path.split(/[\\/]/).pop().toLowerCase();

/** One run of the setup program with no window of its own; its page address from the address file. */
export class SetupRun {
  constructor(prefix, program, args = []) {
    this.prefix = prefix;
    this.program = program;
    this.folder = mkdtempSync(join(prefix.root, "run-"));
    this.urlFile = join(this.folder, "url.txt");
    this.traceFile = join(this.folder, "trace.txt");
    this.stderrFile = join(this.folder, "stderr.txt");
    this.args = args;
    this.start();
  }

  /** Starts the program (again, after a start that Wine failed). */
  start() {
    const stderr = openSync(this.stderrFile, "w");
    const windows = (path) => "Z:" + path.replaceAll("/", "\\");
    this.child = spawn(this.prefix.starter, [this.program, ...this.args], {
      env: {
        ...this.prefix.env,
        VORLEN_SETUP_BROWSER: "none",
        VORLEN_SETUP_URL_FILE: windows(this.urlFile),
        VORLEN_SETUP_LAUNCH_TRACE: windows(this.traceFile),
      },
      // Outside every folder that a run removes: a working folder cannot be deleted.
      cwd: this.folder,
      stdio: ["ignore", "ignore", stderr],
    });
    closeSync(stderr);
    this.exitCode = undefined;
    this.exited = new Promise((resolve) => {
      this.child.on("exit", (code, signal) => {
        this.exitCode = code ?? signal;
        this.ended = describeExit(code, signal);
        resolve(this.exitCode);
      });
    });
  }

  /**
   * The first process's exit code, or null when it is still running after the time. The timer
   * goes with the answer: a pending one would keep node running to its end after the tests.
   */
  async waitForExit(timeoutMs) {
    let timer;
    const timeout = new Promise((resolve) => {
      timer = setTimeout(() => resolve(null), timeoutMs);
    });
    try {
      return await Promise.race([this.exited, timeout]);
    } finally {
      clearTimeout(timer);
    }
  }

  /**
   * The page address, once the host (perhaps a relocated copy) has written it. A first process
   * that ended 1 with nothing written and no launch trace was never started by Wine: it is
   * started once more, and a second such end fails as "Wine did not start ...".
   */
  async address(timeoutMs = 60000) {
    const read = () => (existsSync(this.urlFile) ? readFileSync(this.urlFile, "utf8") : "");
    for (let attempt = 1; ; attempt++) {
      const found = await poll(read, (text) => Boolean(text) || this.startFailed(), timeoutMs, 50);
      if (found) return found;
      if (!this.startFailed()) break;
      if (attempt === 2) throw new Error(`Wine did not start ${this.program} (twice; ${this.diagnostics()})`);
      this.start();
    }
    assert.fail(`the setup wrote no page address within ${timeoutMs} ms; ${this.diagnostics()}`);
  }

  /** Whether the first process ended as a start that Wine failed (see wineStartFailed). */
  startFailed() {
    if (this.exitCode === undefined || this.trace().length > 0) return false;
    const stderr = existsSync(this.stderrFile) ? readFileSync(this.stderrFile, "utf8") : "";
    return wineStartFailed({ code: this.exitCode, stdout: "", stderr }, true);
  }

  /** The launch trace as [{ pid, text }]: each process's command line and start-up decisions. */
  trace() {
    if (!existsSync(this.traceFile)) return [];
    return readFileSync(this.traceFile, "utf8")
      .split(/\r?\n/)
      .filter(Boolean)
      .map((line) => {
        const space = line.indexOf(" ");
        return { pid: Number(line.slice(0, space)), text: line.slice(space + 1) };
      });
  }

  /** The Windows process id of the process that serves the page (the one that settled a mode). */
  hostPid() {
    const settled = this.trace().filter((entry) => entry.text.startsWith("mode "));
    assert.equal(settled.length, 1, `expected one process to settle a mode; trace: ${JSON.stringify(this.trace())}`);
    return settled[0].pid;
  }

  diagnostics() {
    const stderr = existsSync(this.stderrFile) ? readFileSync(this.stderrFile, "utf8").trim() : "";
    return `${this.ended ?? "still running"}, stderr ${JSON.stringify(stderr)}, trace ${JSON.stringify(this.trace())}`;
  }

  /**
   * Ends this run's processes that still live: the first one and any copy it started, known by
   * the program of their command line (the cleanup interpreter only names them in its arguments).
   */
  stop() {
    if (this.exitCode === undefined) this.child.kill("SIGKILL");
    const name = programName(this.program);
    this.prefix.kill(
      this.prefix.processes((line, argv0) => {
        const program = programName(argv0);
        return program === name || program.startsWith("vorlen-uninstall-");
      }),
    );
  }
}
