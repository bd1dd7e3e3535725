// The running screens: the bar, the step under it and the closing step's notice.
import { useEffect, useState } from "preact/hooks";
import { Button, Frame, type ButtonProps } from "./frame";
import { formatPercent } from "./i18n";
import {
  barState,
  closingAnnouncement,
  closingNotice,
  isClosingStep,
  isIndeterminate,
  progressValueText,
  stepLabel,
} from "./texts";
import type { ProgressPayload } from "./types";

/**
 * Under the bar while the closing step runs: what setup waits for, counted from its mount. Its
 * status region (the screen's one while the step lasts) says politely once that Vorlen will be
 * closed and once that it is forced; it starts empty, so that the first text is heard as a change.
 */
function ClosingNotice({ graceSeconds }: { graceSeconds: number }) {
  const [arrived] = useState(() => Date.now());
  const [now, setNow] = useState<number | null>(null);
  useEffect(() => {
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, []);
  const elapsed = (now ?? arrived) - arrived;
  return (
    <>
      <p class="closing-notice dimmed">{closingNotice(elapsed, graceSeconds)}</p>
      <div class="visually-hidden" role="status" aria-live="polite" aria-atomic="true">
        {now === null ? "" : closingAnnouncement(elapsed, graceSeconds)}
      </div>
    </>
  );
}

function closesVorlen(progress: ProgressPayload, graceSeconds: number | undefined): graceSeconds is number {
  return graceSeconds !== undefined && isClosingStep(progress);
}

interface ProgressViewProps {
  title: string;
  progress: ProgressPayload;
  /** The grace period of a run that closes a running Vorlen; none when Vorlen is not running. */
  closingGraceSeconds?: number;
}

function ProgressView({ title, progress, closingGraceSeconds }: ProgressViewProps) {
  const bar = barState(progress.percent);
  const indeterminate = isIndeterminate(progress);
  const classes = ["bar"];
  if (indeterminate) classes.push("bar-indeterminate");
  else if (bar.animated) classes.push("bar-animated");
  return (
    <section class="progress-view">
      <h1 id="progress-title">{title}</h1>
      <div
        class={classes.join(" ")}
        role="progressbar"
        aria-labelledby="progress-title"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={indeterminate ? undefined : bar.value}
        aria-valuetext={progressValueText(progress)}
        tabIndex={-1}
        data-autofocus=""
      >
        <div class="bar-fill" style={{ width: indeterminate ? undefined : `${bar.value}%` }} />
      </div>
      <div class="progress-line">
        <span class="progress-label dimmed">{stepLabel(progress)}</span>
        <span class="progress-percent">{indeterminate ? "" : formatPercent(bar.rounded)}</span>
      </div>
      {closesVorlen(progress, closingGraceSeconds) && <ClosingNotice graceSeconds={closingGraceSeconds} />}
    </section>
  );
}

interface RunningViewProps {
  subtitle: string;
  busyLabel: string;
  buttonVariant?: ButtonProps["variant"];
  title: string;
  progress: ProgressPayload;
  announcement: string;
  closingGraceSeconds?: number;
}

export function runningView({
  subtitle,
  busyLabel,
  buttonVariant,
  title,
  progress,
  announcement,
  closingGraceSeconds,
}: RunningViewProps) {
  return (
    <Frame
      subtitle={subtitle}
      busy
      view="running"
      // While Vorlen is being closed, the closing notice speaks for the step.
      announcement={closesVorlen(progress, closingGraceSeconds) ? "" : announcement}
      buttons={
        <Button variant={buttonVariant} disabled>
          {busyLabel}
        </Button>
      }
    >
      <ProgressView title={title} progress={progress} closingGraceSeconds={closingGraceSeconds} />
    </Frame>
  );
}
