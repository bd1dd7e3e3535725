// The hook that follows one run through the host: its answer, its progress and outcome events, a reload.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { listen, OUTCOME_EVENT, probeRun, PROGRESS_EVENT, progressStreamOpen, tabStorage } from "./host";
import { errorText, isFinalProgress, isRefusal, progressAnnouncement } from "./texts";
import type { ProgressPayload, RunFailure, RunOutcome } from "./types";

const INITIAL_PROGRESS: ProgressPayload = { percent: 0, label: "Preparing", step: "preparing" };
// Shown by its key, as the host's last event of a run is.
const DONE_PROGRESS: ProgressPayload = { percent: 100, label: "", step: "done" };
/** A little over the 200 ms transition of the bar's fill (index.css). */
const FULL_BAR_MS = 250;
/** How long a failed answer waits for its outcome event, which the host sends just before it. */
const OUTCOME_WAIT_MS = 500;

/** "refused": another setup held the run, so this one did nothing. */
export type Phase = "idle" | "running" | "done" | "failed" | "refused";

/** A run as the tab keeps it, so a reloaded page shows the same run. */
interface StoredRun<Options> {
  phase: Phase;
  progress: ProgressPayload;
  failure?: RunFailure;
  options: Options | null;
}

const RUN_KEY = "vorlen-setup-run";
export const UPDATE_STARTED_KEY = "vorlen-setup-update-started";
const PROBE_INTERVAL_MS = 2000;

function readStoredRun<Options>(): StoredRun<Options> | null {
  try {
    const text = tabStorage()?.getItem(RUN_KEY);
    return text ? (JSON.parse(text) as StoredRun<Options>) : null;
  } catch {
    return null;
  }
}

export function writeTabValue(key: string, value: string) {
  try {
    tabStorage()?.setItem(key, value);
  } catch {
    // Without storage a reload starts the page afresh; the host still holds the truth.
  }
}

/**
 * One screen's run: its phase, the latest progress event, the error of a failed run and the
 * options it ran with. It survives a reload: a run that was going is then followed through the
 * host's event stream (its answer went with the old page) until it ends.
 */
export function useRun<Options>() {
  const [stored] = useState(() => readStoredRun<Options>());
  const [phase, setPhase] = useState<Phase>(stored?.phase ?? "idle");
  const [progress, setProgress] = useState<ProgressPayload>(stored?.progress ?? INITIAL_PROGRESS);
  const [failure, setFailure] = useState<RunFailure | undefined>(stored?.failure);
  const [options, setOptions] = useState<Options | null>(stored?.options ?? null);
  const [announcement, setAnnouncement] = useState("");
  const [probeRound, setProbeRound] = useState(0);
  const awaiting = useRef(false);
  const lastOutcome = useRef<RunOutcome | null>(null);
  const shown = useRef<ProgressPayload>(progress);
  const phaseNow = useRef(phase);
  phaseNow.current = phase;

  // A run that has ended takes none of its late events, which could only move the bar back.
  const ended = useRef(false);

  const showProgress = useCallback((next: ProgressPayload) => {
    const said = progressAnnouncement(shown.current, next);
    shown.current = next;
    if (said) setAnnouncement(said);
    setProgress(next);
  }, []);

  // The answer can come before the stream has brought the run's last events: the full bar is
  // shown, for as long as its fill takes to get there, before the result.
  const showFullBar = useCallback(async () => {
    ended.current = true;
    if (!isFinalProgress(shown.current)) showProgress(DONE_PROGRESS);
    await new Promise((resolve) => setTimeout(resolve, FULL_BAR_MS));
  }, [showProgress]);

  const end = useCallback(
    async (outcome: RunOutcome) => {
      if (outcome.ok) {
        await showFullBar();
        setPhase("done");
        return;
      }
      ended.current = true;
      const failed = failureOf(outcome);
      setFailure(failed);
      setPhase(isRefusal(failed) ? "refused" : "failed");
    },
    [showFullBar],
  );

  useEffect(
    () =>
      listen(PROGRESS_EVENT, (next) => {
        if (!ended.current) showProgress(next);
      }),
    [showProgress],
  );

  // The run's answer went with the page that started it: a reloaded page takes the outcome event.
  useEffect(
    () =>
      listen(OUTCOME_EVENT, (outcome) => {
        lastOutcome.current = outcome;
        if (phaseNow.current === "running" && !awaiting.current) void end(outcome);
      }),
    [end],
  );

  // Leaving mid-run asks nothing: the run goes on, and the host shows its end in its own window.

  useEffect(() => {
    writeTabValue(RUN_KEY, JSON.stringify({ phase, progress, failure, options }));
  }, [phase, progress, failure, options]);

  // A run that was going when the page reloaded: its end is the outcome event, which the stream
  // brings; the probe asks again in case that stream is not open. A host that knows of no run
  // (another setup program) leaves the page at its start.
  useEffect(() => {
    if (phase !== "running" || awaiting.current) return;
    let stopped = false;
    const timer = setTimeout(async () => {
      const probe = await probeRun();
      if (stopped) return;
      if (probe.kind === "ended") {
        await end(probe.outcome);
      } else if (probe.kind === "none") {
        setPhase("idle");
      } else {
        setProbeRound((round) => round + 1);
      }
    }, PROBE_INTERVAL_MS);
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [phase, probeRound, end]);

  const run = useCallback(async (action: () => Promise<unknown>, chosen: Options): Promise<boolean> => {
    if (awaiting.current) return false;
    awaiting.current = true;
    setOptions(chosen);
    setPhase("running");
    setFailure(undefined);
    lastOutcome.current = null;
    ended.current = false;
    shown.current = INITIAL_PROGRESS;
    setProgress(INITIAL_PROGRESS);
    setAnnouncement("");
    try {
      // The first events of a run come at once: start it only once they can be heard.
      await progressStreamOpen();
      await action();
      await showFullBar();
      setPhase("done");
      return true;
    } catch (answer) {
      ended.current = true;
      // The answer is the English text alone; its kind and parts come with the run's outcome
      // event (none for a call that never ran).
      const outcome = typeof answer === "string" ? await runOutcome(lastOutcome) : null;
      const failed = outcome ? failureOf(outcome) : { error: errorText(answer) };
      setFailure(failed);
      setPhase(isRefusal(failed) ? "refused" : "failed");
      return false;
    } finally {
      awaiting.current = false;
    }
  }, []);

  return { phase, progress, failure, options, announcement, run };
}

/** A failed outcome as the page keeps it. */
function failureOf(outcome: RunOutcome): RunFailure {
  if (outcome.ok) return { error: "" };
  return { error: outcome.error, kind: outcome.kind, details: outcome.details };
}

/** The failed outcome of the run that just ended (one run goes at a time), waited for a moment. */
async function runOutcome(last: { current: RunOutcome | null }): Promise<RunOutcome | null> {
  for (let waited = 0; waited <= OUTCOME_WAIT_MS; waited += 50) {
    const outcome = last.current;
    if (outcome && !outcome.ok) return outcome;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return null;
}
