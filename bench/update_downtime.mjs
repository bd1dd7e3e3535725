// Benchmark: how long Vorlen is down while it is updated, with the page (driven by headless
// Chromium, no click: the update screen goes on by itself) and silent (--update --silent), side by
// side in interleaved rounds in a private copy of the build's prefix on a virtual display, with
// the sample Vorlen. bench/downtime_watch.exe measures each: from the old Vorlen's end to the new
// one's start.
// Usage: node bench/update_downtime.mjs [build folder, default out] [rounds, default 8];
// VORLEN_BENCH_SETUP names another setup to measure (a build of another commit).
import { spawn } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { REPO, launchBrowser } from "../tests/browser/harness.mjs";
import { SetupRun, WinePrefix, poll, sleep } from "../tests/e2e/wine_session.mjs";

const BUILD = resolve(process.argv[2] || join(REPO, "out"));
const ROUNDS = Number(process.argv[3] || 8);
const SETUP = resolve(process.env.VORLEN_BENCH_SETUP || join(BUILD, "vorlen-setup.exe"));
const WATCH = join(BUILD, "bench", "downtime_watch.exe");
const WATCH_LIMIT_MS = 30000;
const SETTLE_MS = 300;

const windows = (path) => "Z:" + path.replaceAll("/", "\\");

/** Starts the watcher over the running Vorlen; resolves once it watches, with its result. */
async function watch(prefix, program, round, mode) {
  const output = join(prefix.root, `watch-${round}-${mode}.txt`);
  writeFileSync(output, "");
  // Its standard output goes to a file: processes that Wine starts may hold a pipe open.
  const watcher = spawn(
    "sh",
    ["-c", 'exec wine "$0" "$1" "$2" > "$3"', WATCH, program, String(WATCH_LIMIT_MS), output],
    {
      env: prefix.env,
      cwd: prefix.root,
      stdio: "ignore",
    },
  );
  const said = () => readFileSync(output, "utf8");
  const watching = await poll(said, (text) => /^(watching|nothing|not)/m.test(text), 60000, 20);
  if (!/^watching/m.test(watching ?? "")) throw new Error(`the watcher says ${JSON.stringify(watching)}`);
  return {
    async result() {
      const text = await poll(said, (t) => /^(downtime|no restart|not ended)/m.test(t), 60000, 20);
      const match = /^downtime (\S+)/m.exec(text ?? "");
      if (!match) throw new Error(`the watcher says ${JSON.stringify(text)}`);
      await new Promise((done) => (watcher.exitCode !== null ? done() : watcher.on("exit", done)));
      return Number(match[1]);
    },
  };
}

function startVorlen(prefix, program) {
  const child = spawn("wine", [program], { env: prefix.env, cwd: prefix.root, stdio: "ignore" });
  child.unref();
}

async function silentUpdate(prefix, downloaded) {
  const { code, stderr } = await prefix.wine([downloaded, "--update", "--silent"], { timeoutMs: 90000 });
  if (code !== 0) throw new Error(`the silent update ended with ${code}: ${stderr}`);
}

async function pageUpdate(prefix, browser, downloaded) {
  const run = new SetupRun(prefix, downloaded, ["--update"]);
  const context = await browser.newContext({ viewport: { width: 560, height: 440 } });
  try {
    const page = await context.newPage();
    await page.goto(await run.address());
    const code = await run.waitForExit(90000);
    if (code !== 0) throw new Error(`the page's update ended with ${code}; ${run.diagnostics()}`);
  } finally {
    await context.close();
    run.stop();
  }
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const quarter = Math.max(1, Math.floor(sorted.length / 4));
  const median =
    sorted.length % 2
      ? sorted[(sorted.length - 1) / 2]
      : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  const f = (v) => v.toFixed(1).padStart(6);
  return `median ${f(median)} ms  (middle half ${f(sorted[quarter - 1])} to ${f(sorted[sorted.length - quarter])}, all ${f(sorted[0])} to ${f(sorted.at(-1))})`;
}

async function main() {
  const prefix = await WinePrefix.create({ repo: REPO, build: BUILD });
  const browser = await launchBrowser();
  const figures = { page: [], silent: [] };
  try {
    // Xvfb has no window manager: unmanaged windows keep Wine from waiting for one.
    await prefix.regAdd("HKCU\\Software\\Wine\\X11 Driver", "Managed", "N");
    const installed = await prefix.wine([windows(SETUP), "--silent"], { timeoutMs: 90000 });
    if (installed.code !== 0) throw new Error(`the first install ended with ${installed.code}: ${installed.stderr}`);
    const program = `${prefix.windows.localAppData}\\Vorlen\\vorlen.exe`;
    for (let round = 0; round <= ROUNDS; round++) {
      // Alternating which goes first, so that neither always follows the other.
      const order = round % 2 ? ["silent", "page"] : ["page", "silent"];
      for (const mode of order) {
        // The update's cleanup deletes the downloaded setup a few seconds after its end, and once
        // more later: each run has a file of its own.
        const downloaded = `${prefix.windows.downloads}\\vorlen-setup-${round}-${mode}.exe`;
        writeFileSync(prefix.unix(downloaded), readFileSync(SETUP));
        startVorlen(prefix, program);
        const watcher = await watch(prefix, program, round, mode);
        await sleep(SETTLE_MS);
        if (mode === "page") await pageUpdate(prefix, browser, downloaded);
        else await silentUpdate(prefix, downloaded);
        const downtime = await watcher.result();
        if (round > 0) figures[mode].push(downtime); // round 0 warms up
        await poll(
          () => existsSync(prefix.unix(downloaded)),
          (left) => !left,
          30000,
          100,
        );
      }
    }
  } finally {
    await browser.close();
    prefix.close();
  }
  console.log(
    `update downtime under Wine (old Vorlen's end to the new one's start), ${ROUNDS} interleaved rounds, sample Vorlen, ${SETUP}`,
  );
  for (const mode of ["page", "silent"])
    console.log(`  ${mode.padEnd(6)} ${summary(figures[mode])} (target <= 150 ms)`);
}

await main();
