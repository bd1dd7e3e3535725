// The bridge to the setup host: commands over POST /ipc/<name>, progress over an event stream, window operations.
import { t } from "./i18n";
import type { FailureParts, ProgressPayload, RunOutcome } from "./types";

export const PROGRESS_EVENT = "setup://progress";
/** How the last run ended; the host replays it after the run's last progress to a new stream. */
export const OUTCOME_EVENT = "setup://outcome";

let token = "";
const TOKEN_KEY = "vorlen-setup-token";

/** This tab's storage (kept across reloads), or null where the browser gives none. */
export function tabStorage(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

/**
 * Takes the session token from the page address (#<token>), keeps it for this tab (so a reload
 * keeps working) and removes it from the visible address. Without one in the address, the tab's
 * kept token is used. Returns the token ("" when there is none).
 */
export function takeTokenFromAddress(): string {
  const fragment = globalThis.location?.hash ?? "";
  const storage = tabStorage();
  if (fragment.length > 1) {
    token = decodeURIComponent(fragment.slice(1));
    try {
      storage?.setItem(TOKEN_KEY, token);
    } catch {
      // A tab without storage keeps the token in memory only.
    }
    try {
      const { pathname, search } = globalThis.location;
      globalThis.history?.replaceState(globalThis.history.state, "", pathname + search);
    } catch {
      // A page that cannot rewrite its address keeps working with the token in memory.
    }
  } else {
    token = storage?.getItem(TOKEN_KEY) ?? "";
  }
  return token;
}

/** True when the window has a frame of its own (the host says so in the address): no title bar then. */
export function hasOwnFrame(): boolean {
  return new URLSearchParams(globalThis.location?.search ?? "").has("framed");
}

export function sessionToken(): string {
  return token;
}

function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

/**
 * Calls a host command. Resolves with the command's JSON result; rejects with the host's error
 * (normally a text) or with a text describing why no answer could be read.
 */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  let response: Response;
  try {
    response = await fetch(`/ipc/${command}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Setup-Token": token },
      body: JSON.stringify(args),
      cache: "no-store",
    });
  } catch {
    throw t("hostNotResponding");
  }
  let text: string;
  try {
    text = await response.text();
  } catch {
    throw t("hostAnswerCut");
  }
  const parsed = parseJson(text);
  if (response.status === 200) {
    if (!parsed.ok) throw t("hostAnswerUnreadable");
    return parsed.value as T;
  }
  if (response.status === 400 || response.status === 404) {
    const error = parsed.ok ? parsed.value : text;
    // The key of the error's text, where the host has one: the page shows the text in its language.
    const key = response.headers.get("X-Setup-Error-Key");
    throw key && typeof error === "string" ? { message: error, key } : error;
  }
  throw t("hostRefused", { status: response.status });
}

function isProgressPayload(value: unknown): value is ProgressPayload {
  if (typeof value !== "object" || value === null) return false;
  const { percent, label } = value as Record<string, unknown>;
  return typeof percent === "number" && typeof label === "string";
}

/** The outcome event's payload, or null when it is not one. */
export function readOutcome(data: unknown): RunOutcome | null {
  const parsed = parseJson(String(data));
  if (!parsed.ok || typeof parsed.value !== "object" || parsed.value === null) return null;
  const { ok, error, kind, busy, details } = parsed.value as Record<string, unknown>;
  if (ok === true) return { ok: true };
  if (ok !== false || typeof error !== "string") return null;
  const outcome: RunOutcome = {
    ok: false,
    error,
    kind: typeof kind === "string" ? kind : busy === true ? "busy" : "failed",
  };
  if (typeof details === "object" && details !== null) outcome.details = details as FailureParts;
  return outcome;
}

type ProgressHandler = (payload: ProgressPayload) => void;
type OutcomeHandler = (outcome: RunOutcome) => void;

const handlers = new Set<ProgressHandler>();
const outcomeHandlers = new Set<OutcomeHandler>();
const openWaiters = new Set<() => void>();
let source: EventSource | null = null;
let sourceOpen = false;
let retryTimer: ReturnType<typeof setTimeout> | undefined;
let retryDelay = 0;
const FIRST_RETRY_MS = 250;
const OUTCOME_WAIT_MS = 100;
const LAST_RETRY_MS = 4000;

function readProgress(event: MessageEvent): ProgressPayload | null {
  const parsed = parseJson(String(event.data));
  if (!parsed.ok || !isProgressPayload(parsed.value)) return null;
  const { percent, label, step } = parsed.value as ProgressPayload;
  return typeof step === "string" ? { percent, label, step } : { percent, label };
}

function eventsAddress(): string {
  return `/events?token=${encodeURIComponent(token)}`;
}

function onProgress(event: MessageEvent) {
  const payload = readProgress(event);
  if (payload === null) return;
  for (const handler of [...handlers]) handler(payload);
}

function onOutcome(event: MessageEvent) {
  const outcome = readOutcome(event.data);
  if (outcome === null) return;
  for (const handler of [...outcomeHandlers]) handler(outcome);
}

function settleOpenWaiters() {
  for (const waiter of [...openWaiters]) waiter();
  openWaiters.clear();
}

function connect() {
  retryTimer = undefined;
  const stream = new EventSource(eventsAddress());
  source = stream;
  stream.addEventListener(PROGRESS_EVENT, onProgress as EventListener);
  stream.addEventListener(OUTCOME_EVENT, onOutcome as EventListener);
  stream.addEventListener("open", () => {
    retryDelay = 0;
    if (source !== stream) return;
    sourceOpen = true;
    settleOpenWaiters();
  });
  stream.addEventListener("error", () => {
    // The browser gives up for good on some failures; reopen the stream ourselves, backing off.
    stream.close();
    if (source !== stream) return;
    source = null;
    sourceOpen = false;
    retryDelay = retryDelay === 0 ? FIRST_RETRY_MS : Math.min(LAST_RETRY_MS, retryDelay * 2);
    retryTimer = setTimeout(connect, retryDelay);
  });
}

function disconnect() {
  if (retryTimer !== undefined) clearTimeout(retryTimer);
  retryTimer = undefined;
  source?.close();
  source = null;
  sourceOpen = false;
  retryDelay = 0;
  settleOpenWaiters();
}

/** Listens to one of the host's events; returns the function that ends the subscription. */
export function listen(event: typeof PROGRESS_EVENT, handler: ProgressHandler): () => void;
export function listen(event: typeof OUTCOME_EVENT, handler: OutcomeHandler): () => void;
export function listen(event: string, handler: ProgressHandler | OutcomeHandler): () => void {
  const set = (event === PROGRESS_EVENT ? handlers : event === OUTCOME_EVENT ? outcomeHandlers : null) as Set<
    ProgressHandler | OutcomeHandler
  > | null;
  if (set === null) throw new Error(`Unknown event ${event}`);
  set.add(handler);
  if (source === null && retryTimer === undefined) connect();
  return () => {
    set.delete(handler);
    if (handlers.size === 0 && outcomeHandlers.size === 0) disconnect();
  };
}

/**
 * Resolves once the progress stream is open, so that a run started then loses none of its events;
 * after `timeoutMs` it resolves anyway (the host also gives a late stream the run's last event).
 */
export function progressStreamOpen(timeoutMs = 3000): Promise<void> {
  if (sourceOpen || source === null) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      openWaiters.delete(done);
      resolve();
    };
    const timer = setTimeout(done, timeoutMs);
    openWaiters.add(done);
  });
}

/**
 * What a probe learnt: the running run's last event, how the last run ended, that the host knows
 * of no run, or nothing (no answer).
 */
export type RunProbe =
  | { kind: "running"; last: ProgressPayload }
  | { kind: "ended"; outcome: RunOutcome }
  | { kind: "none" }
  | { kind: "unknown" };

/**
 * Asks the host whether a run is going: a new stream gets the running run's last progress event
 * at once, that event and then the outcome once the run has ended, and nothing before any run.
 */
export function probeRun(quietMs = 1000, timeoutMs = 5000): Promise<RunProbe> {
  return new Promise((resolve) => {
    const stream = new EventSource(eventsAddress());
    let quiet: ReturnType<typeof setTimeout> | undefined;
    const finish = (probe: RunProbe) => {
      clearTimeout(quiet);
      clearTimeout(deadline);
      stream.close();
      resolve(probe);
    };
    const deadline = setTimeout(() => finish({ kind: "unknown" }), timeoutMs);
    stream.addEventListener("open", () => {
      quiet = setTimeout(() => finish({ kind: "none" }), quietMs);
    });
    let last: ProgressPayload | null = null;
    stream.addEventListener(PROGRESS_EVENT, ((event: MessageEvent) => {
      last = readProgress(event);
      clearTimeout(quiet);
      // The outcome, when the run has ended, comes right after its last progress.
      if (last !== null) quiet = setTimeout(() => finish({ kind: "running", last: last! }), OUTCOME_WAIT_MS);
    }) as EventListener);
    stream.addEventListener(OUTCOME_EVENT, ((event: MessageEvent) => {
      const outcome = readOutcome(event.data);
      if (outcome !== null) finish({ kind: "ended", outcome });
    }) as EventListener);
    // A refused or broken stream is no answer: the host may be busy, so the caller asks again.
    stream.addEventListener("error", () => finish({ kind: "unknown" }));
  });
}

function windowOperation(name: string): void {
  invoke(`plugin:window|${name}`).catch(() => {
    // Window operations are conveniences; a refusal changes nothing on the page.
  });
}

export function minimizeWindow(): void {
  windowOperation("minimize");
}

export function startDragging(): void {
  windowOperation("start_dragging");
}

export function toggleMaximize(): void {
  windowOperation("toggle_maximize");
}

export function leaveSetup(): void {
  invoke("exit_setup").catch(() => {
    // The host is ending the program; its answer may never arrive.
  });
}

export async function launchVorlen(): Promise<void> {
  try {
    await invoke("launch_vorlen");
  } catch {
    // Vorlen is installed either way; the user can start it from the Start menu.
  }
}
