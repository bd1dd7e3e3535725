// The bridge to the setup host: commands over POST /ipc/<name>, progress over an event stream, window operations.
import type { ProgressPayload } from "./types";

export const PROGRESS_EVENT = "setup://progress";

let token = "";

/**
 * Takes the session token from the page address (#<token>) into memory and removes it from the
 * visible address. Returns the token ("" when the address has none).
 */
export function takeTokenFromAddress(): string {
  const fragment = globalThis.location?.hash ?? "";
  if (fragment.length > 1) {
    token = decodeURIComponent(fragment.slice(1));
    try {
      const { pathname, search } = globalThis.location;
      globalThis.history?.replaceState(globalThis.history.state, "", pathname + search);
    } catch {
      // A page that cannot rewrite its address keeps working with the token in memory.
    }
  }
  return token;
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
    throw "The setup program is not responding.";
  }
  let text: string;
  try {
    text = await response.text();
  } catch {
    throw "The setup program's answer was cut off.";
  }
  const parsed = parseJson(text);
  if (response.status === 200) {
    if (!parsed.ok) throw "The setup program sent an answer that could not be read.";
    return parsed.value as T;
  }
  if (response.status === 400 || response.status === 404) {
    throw parsed.ok ? parsed.value : text;
  }
  throw `The setup program refused the request (HTTP ${response.status}).`;
}

function isProgressPayload(value: unknown): value is ProgressPayload {
  if (typeof value !== "object" || value === null) return false;
  const { percent, label } = value as Record<string, unknown>;
  return typeof percent === "number" && typeof label === "string";
}

type ProgressHandler = (payload: ProgressPayload) => void;

const handlers = new Set<ProgressHandler>();
let source: EventSource | null = null;
let retryTimer: ReturnType<typeof setTimeout> | undefined;
let retryDelay = 0;
const FIRST_RETRY_MS = 250;
const LAST_RETRY_MS = 4000;

function onProgress(event: MessageEvent) {
  const parsed = parseJson(String(event.data));
  if (!parsed.ok || !isProgressPayload(parsed.value)) return;
  const payload = { percent: parsed.value.percent, label: parsed.value.label };
  for (const handler of [...handlers]) handler(payload);
}

function connect() {
  retryTimer = undefined;
  const stream = new EventSource(`/events?token=${encodeURIComponent(token)}`);
  source = stream;
  stream.addEventListener(PROGRESS_EVENT, onProgress as EventListener);
  stream.addEventListener("open", () => {
    retryDelay = 0;
  });
  stream.addEventListener("error", () => {
    // The browser gives up for good on some failures; reopen the stream ourselves, backing off.
    stream.close();
    if (source !== stream) return;
    source = null;
    retryDelay = retryDelay === 0 ? FIRST_RETRY_MS : Math.min(LAST_RETRY_MS, retryDelay * 2);
    retryTimer = setTimeout(connect, retryDelay);
  });
}

function disconnect() {
  if (retryTimer !== undefined) clearTimeout(retryTimer);
  retryTimer = undefined;
  source?.close();
  source = null;
  retryDelay = 0;
}

/** Listens to the host's progress event; returns the function that ends the subscription. */
export function listen(event: typeof PROGRESS_EVENT, handler: ProgressHandler): () => void {
  if (event !== PROGRESS_EVENT) throw new Error(`Unknown event ${event}`);
  handlers.add(handler);
  if (source === null && retryTimer === undefined) connect();
  return () => {
    handlers.delete(handler);
    if (handlers.size === 0) disconnect();
  };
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
