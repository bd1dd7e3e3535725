// Time from the browser's process start to the setup page's first paint, in Debian's Chromium app
// window with a fresh profile, for the quiet switches the setup passes: all of them, each one
// left out, and none. Variants take turns in every round, so they share the machine's state.
// Usage (needs a display): node bench/first_paint.mjs [rounds, default 5]; bench/first-paint.sh
// starts a virtual display for it.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readlinkSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const DIST = fileURLToPath(new URL("../ui/dist/", import.meta.url));
const rounds = Number(process.argv[2] ?? 5);

// The switches of the setup's browser command line (src/shell/browser.h).
const QUIET = [
  "--no-first-run",
  "--no-default-browser-check",
  "--disable-sync",
  "--disable-default-apps",
  "--disable-extensions",
  "--disable-background-mode",
  "--disable-component-update",
  "--disable-background-networking",
];
const variants = [
  { name: "all quiet switches", switches: QUIET },
  ...QUIET.map((left) => ({ name: `without ${left}`, switches: QUIET.filter((s) => s !== left) })),
  { name: "no quiet switch", switches: [] },
];

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
// Reports the first paint's time (milliseconds since the epoch) to the server.
const PAINT_PROBE = `new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) {
    if (entry.name === "first-paint") navigator.sendBeacon("/painted", String(performance.timeOrigin + entry.startTime));
  }
}).observe({ type: "paint", buffered: true });`;
const CONTEXT = {
  mode: "install",
  version: "0.1.0",
  installedVersion: null,
  installDir: "C:\\Users\\ana\\AppData\\Local\\Vorlen",
  isPayloadAvailable: true,
  isVorlenRunning: false,
  hasDesktopShortcut: false,
  clips: null,
};

let painted = null;
const server = createServer((request, response) => {
  const url = new URL(request.url, "http://127.0.0.1");
  if (url.pathname === "/painted") {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      painted?.(Number(body));
      response.end();
    });
    return;
  }
  if (url.pathname === "/paint-probe.js") {
    response.writeHead(200, { "Content-Type": "text/javascript" }).end(PAINT_PROBE);
    return;
  }
  if (url.pathname.startsWith("/ipc/")) {
    const value = url.pathname === "/ipc/setup_context" ? CONTEXT : null;
    response.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(value));
    return;
  }
  if (url.pathname === "/events") {
    response.writeHead(200, { "Content-Type": "text/event-stream" }).write(": connected\n\n");
    return;
  }
  const file = normalize(join(DIST, url.pathname === "/" ? "index.html" : url.pathname));
  if (!file.startsWith(DIST)) return response.writeHead(404).end();
  try {
    let body = readFileSync(file);
    if (extname(file) === ".html") {
      body = Buffer.from(String(body).replace("<head>", '<head><script src="/paint-probe.js"></script>'));
    }
    response.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" }).end(body);
  } catch {
    response.writeHead(404).end();
  }
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

function groupAlive(pid) {
  try {
    process.kill(-pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function endGroup(child) {
  for (const signal of ["SIGTERM", "SIGKILL"]) {
    try {
      process.kill(-child.pid, signal);
    } catch {
      return;
    }
    for (let i = 0; i < 50 && groupAlive(child.pid); i += 1) await new Promise((resolve) => setTimeout(resolve, 100));
    if (!groupAlive(child.pid)) return;
  }
}

// The profile, and the folder of the singleton socket that Chromium keeps beside the temporary folder.
function removeProfile(profile) {
  try {
    rmSync(dirname(readlinkSync(join(profile, "SingletonSocket"))), { recursive: true, force: true });
  } catch {
    // No socket left behind.
  }
  rmSync(profile, { recursive: true, force: true, maxRetries: 5 });
}

async function firstPaint(switches) {
  const profile = mkdtempSync(join(tmpdir(), "vorlen-bench-profile-"));
  const root = process.getuid?.() === 0 ? ["--no-sandbox", "--test-type"] : [];
  const paint = new Promise((resolve) => (painted = resolve));
  const started = Date.now();
  const child = spawn(
    "chromium",
    [...root, `--app=${origin}/?framed#bench`, `--user-data-dir=${profile}`, "--window-size=560,440", ...switches],
    // Its own process group: Debian's chromium is a script that starts the browser.
    { stdio: "ignore", detached: true },
  );
  const timeout = new Promise((resolve) => setTimeout(() => resolve(null), 30000));
  const at = await Promise.race([paint, timeout]);
  await endGroup(child);
  removeProfile(profile);
  return at === null ? null : at - started;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? NaN : sorted[Math.floor(sorted.length / 2)];
};

// One warm-up launch, so that the first variant does not pay for a cold disk cache.
await firstPaint(QUIET);
const times = new Map(variants.map((variant) => [variant.name, []]));
for (let round = 0; round < rounds; round += 1) {
  for (const variant of variants) {
    const ms = await firstPaint(variant.switches);
    if (ms !== null) times.get(variant.name).push(ms);
  }
}
server.close();

const base = median(times.get(variants[0].name));
console.log(`first paint after process start, Chromium app window, fresh profile, ${rounds} rounds (median):`);
for (const variant of variants) {
  const values = times.get(variant.name);
  const ms = median(values);
  const ratio = (ms / base).toFixed(2);
  console.log(`  ${variant.name.padEnd(42)} ${String(Math.round(ms)).padStart(6)} ms  ${ratio}x of all switches  (n=${values.length})`);
}
