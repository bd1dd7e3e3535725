// A stand-in for the setup program's web host: serves the built page and answers its commands and
// event stream the way the real host does, with answers that a test scripts and controls.
import { randomBytes } from "node:crypto";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";

export const CONTENT_SECURITY_POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

const CONTENT_TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
};

/** The host's step keys of its progress labels, as the real host sends them beside each label. */
const STEP_KEYS = new Map([
  ["Preparing", "preparing"],
  ["Closing Vorlen", "closing"],
  ["Copying files", "copying"],
  ["Adding uninstaller", "addingUninstaller"],
  ["Creating shortcuts", "creatingShortcuts"],
  ["Registering Vorlen with Windows", "registering"],
  ["Removing shortcuts", "removingShortcuts"],
  ["Removing program files", "removingProgram"],
  ["Removing clips", "removingClips"],
  ["Removing settings", "removingSettings"],
  ["Done", "done"],
]);

/** The kind of a failure as the real host gives it, unless the test names it. */
function failureKind(kind, busy, details) {
  if (kind) return kind;
  if (busy) return "busy";
  if (details?.step) return "stepFailed";
  if (details?.textKey) return details.textKey;
  if (details?.reason === "installPathTooLong") return "pathTooLong";
  return "failed";
}

export function sampleContext(overrides = {}) {
  const context = {
    mode: "install",
    version: "0.1.0",
    installedVersion: null,
    installDir: "C:\\Users\\ana\\AppData\\Local\\Programs\\Vorlen",
    isPayloadAvailable: true,
    isVorlenRunning: false,
    hasDesktopShortcut: false,
    clips: null,
    ...overrides,
  };
  // The host's rules, as the real host applies them: the desktop choice to start with, the wait.
  const firstInstall = !context.installedVersion;
  context.desktopShortcut ??=
    context.mode === "update" ? context.hasDesktopShortcut : context.hasDesktopShortcut || firstInstall;
  context.closingGraceSeconds ??= context.mode === "uninstall" ? 3 : 8;
  // The version order is the host's: a test that wants a newer installed Vorlen says so.
  context.installedIsNewer ??= false;
  return context;
}

function deferred() {
  let resolve;
  const promise = new Promise((done) => {
    resolve = done;
  });
  return { promise, resolve };
}

/**
 * Starts a stand-in host on 127.0.0.1 with a system-chosen port.
 *
 * options.context: the SetupContext that setup_context answers with.
 * options.contextError: when set, setup_context fails with this text instead.
 * options.contextErrorKey: the key of that text, which the host sends in X-Setup-Error-Key.
 * options.held: command names whose calls stay open until the test answers them
 *   (default: install and uninstall).
 * options.launchError: when set, launch_vorlen fails with this text.
 * options.streamDelayMs: how long an event-stream request waits before it is answered.
 *
 * As the real host does, a stream that opens later gets the last progress event first, and
 * a failed install or uninstall is forgotten; an answered install or uninstall sends its outcome
 * event first, which a later stream also gets, after the last progress, until the next progress.
 */
export async function startStandInHost({
  distDir,
  context = sampleContext(),
  contextError,
  contextErrorKey,
  held,
  launchError,
  streamDelayMs = 0,
} = {}) {
  const token = randomBytes(32).toString("hex");
  const heldCommands = new Set(held ?? ["install", "uninstall"]);
  const calls = [];
  const waiters = [];
  const streams = new Set();
  const eventRequests = [];
  const streamWaiters = [];
  const openedStreams = [];
  let eventRefusals = 0;
  let lastEvent = "";
  let lastOutcome = "";
  let port = 0;

  function settleWaiters() {
    for (const waiter of [...waiters]) {
      const matching = calls.filter((call) => call.command === waiter.command);
      if (matching.length >= waiter.count) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve(matching[waiter.count - 1]);
      }
    }
  }

  function settleStreamWaiters() {
    for (const waiter of [...streamWaiters]) {
      if (eventRequests.length >= waiter.count && streams.size > 0) {
        streamWaiters.splice(streamWaiters.indexOf(waiter), 1);
        waiter.resolve();
      }
    }
  }

  function broadcastOutcome(outcome) {
    lastOutcome = `event: setup://outcome\ndata: ${JSON.stringify(outcome)}\n\n`;
    for (const stream of streams) stream.write(lastOutcome);
  }

  function send(response, status, value, headers = {}) {
    const body = JSON.stringify(value);
    response.writeHead(status, {
      "Content-Type": "application/json",
      "Content-Length": Buffer.byteLength(body),
      ...headers,
    });
    response.end(body);
  }

  function forbid(response) {
    response.writeHead(403, { "Content-Type": "text/plain" });
    response.end("forbidden");
  }

  function isRun(command) {
    return command === "install" || command === "uninstall";
  }

  async function immediateAnswer(command) {
    switch (command) {
      case "setup_context":
        if (contextError === undefined) return [200, context];
        return [400, contextError, contextErrorKey ? { "X-Setup-Error-Key": contextErrorKey } : {}];
      case "launch_vorlen":
        return launchError === undefined ? [200, null] : [400, launchError];
      case "install":
      case "uninstall":
      case "exit_setup":
      case "plugin:window|minimize":
      case "plugin:window|start_dragging":
      case "plugin:window|toggle_maximize":
        return [200, null];
      default:
        return [404, `Command ${command} not found`];
    }
  }

  async function handleCommand(request, response, command) {
    const chunks = [];
    for await (const chunk of request) chunks.push(chunk);
    const text = Buffer.concat(chunks).toString("utf8");
    let args;
    try {
      args = text === "" ? {} : JSON.parse(text);
    } catch {
      send(response, 400, "The request body is not JSON.");
      return;
    }
    const answer = deferred();
    const call = {
      command,
      args,
      at: Date.now(),
      headers: request.headers,
      answered: false,
      /** Answers the call with a result (null for actions). */
      resolve(value = null) {
        call.answered = true;
        if (isRun(command)) broadcastOutcome({ ok: true });
        answer.resolve([200, value]);
      },
      /**
       * Answers the call with a command error text; `busy` when another setup held the run, or the
       * failure's `kind` as the host names it;
       * `details` the parts of the text, which the outcome event carries beside it.
       */
      reject(errorText, { busy = false, kind, details } = {}) {
        call.answered = true;
        if (isRun(command)) {
          lastEvent = "";
          const failure = failureKind(kind, busy, details);
          const outcome =
            failure === "busy"
              ? { ok: false, error: errorText, kind: failure, busy: true }
              : { ok: false, error: errorText, kind: failure };
          broadcastOutcome(details ? { ...outcome, details } : outcome);
        }
        answer.resolve([400, errorText]);
      },
      /** Answers the call with any status and JSON body. */
      respond(status, value) {
        call.answered = true;
        answer.resolve([status, value]);
      },
    };
    calls.push(call);
    if (!heldCommands.has(command)) {
      call.answered = true;
      const immediate = await immediateAnswer(command);
      if (isRun(command)) broadcastOutcome({ ok: true });
      answer.resolve(immediate);
    }
    settleWaiters();
    const [status, value, headers] = await answer.promise;
    if (!response.destroyed) send(response, status, value, headers);
  }

  async function handleEvents(request, response, url) {
    const given = url.searchParams.get("token") ?? request.headers["x-setup-token"];
    eventRequests.push({ url: url.pathname + url.search, headers: request.headers, at: Date.now() });
    if (streamDelayMs > 0) await new Promise((resolve) => setTimeout(resolve, streamDelayMs));
    if (response.destroyed) return;
    if (given !== token) {
      forbid(response);
      return;
    }
    if (eventRefusals > 0) {
      eventRefusals -= 1;
      response.writeHead(503, { "Content-Type": "text/plain" });
      response.end("busy");
      return;
    }
    response.writeHead(200, {
      "Content-Type": "text/event-stream",
      "Cache-Control": "no-store",
      Connection: "keep-alive",
    });
    response.write(": connected\n\n" + lastEvent + lastOutcome);
    response.openedAt = Date.now();
    openedStreams.push(response.openedAt);
    streams.add(response);
    response.on("close", () => streams.delete(response));
    settleStreamWaiters();
  }

  async function handleAsset(response, pathname) {
    const wanted = pathname === "/" ? "/index.html" : decodeURIComponent(pathname);
    const candidates = [wanted, `${wanted}.html`, `${wanted}/index.html`, "/index.html"];
    for (const candidate of candidates) {
      const path = normalize(join(distDir, candidate));
      if (!path.startsWith(normalize(distDir))) continue;
      try {
        const body = await readFile(path);
        const headers = {
          "Content-Type": CONTENT_TYPES[extname(path)] ?? "application/octet-stream",
          "Content-Length": body.length,
        };
        if (extname(path) === ".html") headers["Content-Security-Policy"] = CONTENT_SECURITY_POLICY;
        response.writeHead(200, headers);
        response.end(body);
        return;
      } catch {
        // Try the next candidate, as the real host does.
      }
    }
    response.writeHead(404);
    response.end();
  }

  const server = createServer((request, response) => {
    if (request.headers.host !== `127.0.0.1:${port}`) {
      forbid(response);
      return;
    }
    const url = new URL(request.url, `http://127.0.0.1:${port}`);
    if (url.pathname.startsWith("/ipc/")) {
      if (request.method !== "POST" || request.headers["x-setup-token"] !== token) {
        forbid(response);
        return;
      }
      handleCommand(request, response, decodeURIComponent(url.pathname.slice("/ipc/".length))).catch(() =>
        response.destroy(),
      );
      return;
    }
    if (url.pathname === "/events") {
      handleEvents(request, response, url).catch(() => response.destroy());
      return;
    }
    handleAsset(response, url.pathname).catch(() => response.destroy());
  });

  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  port = server.address().port;

  return {
    token,
    url: `http://127.0.0.1:${port}/#${token}`,
    origin: `http://127.0.0.1:${port}`,
    calls,
    eventRequests,
    /** The names of the commands called so far, in order. */
    commandNames() {
      return calls.map((call) => call.command);
    },
    /** Resolves with the count-th call of a command (1 = the first), once it has arrived. */
    waitForCall(command, count = 1, timeoutMs = 5000) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(
          () => reject(new Error(`no call ${count} of ${command}; calls: ${calls.map((c) => c.command).join(", ")}`)),
          timeoutMs,
        );
        waiters.push({
          command,
          count,
          resolve: (call) => {
            clearTimeout(timer);
            resolve(call);
          },
        });
        settleWaiters();
      });
    },
    /** Resolves once at least count event-stream requests were made and one stream is open. */
    waitForEventStream(count = 1, timeoutMs = 5000) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no event stream ${count}`)), timeoutMs);
        streamWaiters.push({
          count,
          resolve: () => {
            clearTimeout(timer);
            resolve();
          },
        });
        settleStreamWaiters();
      });
    },
    /** Sends a progress event to every open stream. */
    emitProgress(percent, label) {
      const step = STEP_KEYS.get(label);
      const data = JSON.stringify(step ? { percent, label, step } : { percent, label });
      lastEvent = `event: setup://progress\ndata: ${data}\n\n`;
      lastOutcome = "";
      for (const stream of streams) stream.write(lastEvent);
    },
    /** When each event stream was answered (milliseconds since the epoch), in order. */
    openedStreams,
    /** How many event streams are open now. */
    openStreamCount() {
      return streams.size;
    },
    /** Ends every open event stream, as a host restart or a network fault would. */
    dropEventStreams() {
      for (const stream of streams) stream.destroy();
      streams.clear();
    },
    /** Answers the next count event-stream requests with 503, after which a browser stops retrying by itself. */
    refuseEventStreams(count) {
      eventRefusals += count;
    },
    async close() {
      for (const stream of streams) stream.destroy();
      for (const call of calls) if (!call.answered) call.resolve(null);
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
