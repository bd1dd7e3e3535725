// The setup page: start-up, the install, uninstall and update screens, and the frame they share.
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import wordmarkUrl from "./assets/vorlen-wordmark.svg";
import {
  hasOwnFrame,
  invoke,
  listen,
  minimizeWindow,
  OUTCOME_EVENT,
  probeRun,
  PROGRESS_EVENT,
  progressStreamOpen,
  startDragging,
  tabStorage,
  toggleMaximize,
} from "./host";
import {
  CheckIcon,
  CrossIcon,
  DownloadIcon,
  FolderIcon,
  MinusIcon,
  InfoIcon,
  RefreshIcon,
  TrashIcon,
  WarningIcon,
} from "./icons";
import {
  barState,
  CLOSING_LABEL,
  closingNotice,
  clipsSentence,
  errorText,
  failureDetailsText,
  failureText,
  hasClips,
  initialDesktopShortcut,
  installCopy,
  installSubtitle,
  INSTALL_GRACE_SECONDS,
  isFinalProgress,
  isIndeterminate,
  keptSentence,
  progressAnnouncement,
  progressValueText,
  hostText,
  isRunBusy,
  restartsVorlenOnClose,
  stepLabel,
  UNINSTALL_GRACE_SECONDS,
  uninstallSubtitle,
  updateSubtitle,
} from "./texts";
import { formatPercent, pageLanguage, setLanguage, t, type Language } from "./i18n";
import type {
  FailureParts,
  InstallOptions,
  ProgressPayload,
  RunOutcome,
  SetupContext,
  UninstallOptions,
} from "./types";

const INITIAL_PROGRESS: ProgressPayload = { percent: 0, label: "Preparing" };
const DONE_PROGRESS: ProgressPayload = { percent: 100, label: "Done" };
/** A little over the 200 ms transition of the bar's fill (index.css). */
const FULL_BAR_MS = 250;
/** How long a failed answer waits for its outcome event, which the host sends just before it. */
const OUTCOME_WAIT_MS = 500;

function leaveSetup(): void {
  invoke("exit_setup").catch(() => {
    // The host is ending the program; its answer may never arrive.
  });
}

async function launchVorlen(): Promise<void> {
  try {
    await invoke("launch_vorlen");
  } catch {
    // Vorlen is installed either way; the user can start it from the Start menu.
  }
}

function installCommand(options: InstallOptions) {
  return () => invoke("install", { options });
}

function uninstallCommand(options: UninstallOptions) {
  return () => invoke("uninstall", { options });
}

/** "refused": another setup held the run, so this one did nothing. */
type Phase = "idle" | "running" | "done" | "failed" | "refused";

/** A run as the tab keeps it, so a reloaded page shows the same run. */
interface StoredRun<Options> {
  phase: Phase;
  progress: ProgressPayload;
  error: string;
  failure?: FailureParts;
  options: Options | null;
}

const RUN_KEY = "vorlen-setup-run";
const UPDATE_STARTED_KEY = "vorlen-setup-update-started";
const PROBE_INTERVAL_MS = 2000;

function readStoredRun<Options>(): StoredRun<Options> | null {
  try {
    const text = tabStorage()?.getItem(RUN_KEY);
    return text ? (JSON.parse(text) as StoredRun<Options>) : null;
  } catch {
    return null;
  }
}

function writeTabValue(key: string, value: string) {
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
function useRun<Options>() {
  const [stored] = useState(() => readStoredRun<Options>());
  const [phase, setPhase] = useState<Phase>(stored?.phase ?? "idle");
  const [progress, setProgress] = useState<ProgressPayload>(stored?.progress ?? INITIAL_PROGRESS);
  const [error, setError] = useState(stored?.error ?? "");
  const [failure, setFailure] = useState<FailureParts | undefined>(stored?.failure);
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
      setError(outcome.error);
      setFailure(outcome.details);
      setPhase(outcome.busy ? "refused" : "failed");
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

  // Leaving mid-run does not stop the run, but it loses the page that follows it: the browser asks first.
  // Set with the screen it belongs to (a layout effect), so a screen shown never holds the other's answer.
  useLayoutEffect(() => {
    if (phase !== "running") return;
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = "";
    };
    window.addEventListener("beforeunload", onBeforeUnload);
    return () => window.removeEventListener("beforeunload", onBeforeUnload);
  }, [phase]);

  useEffect(() => {
    writeTabValue(RUN_KEY, JSON.stringify({ phase, progress, error, failure, options }));
  }, [phase, progress, error, failure, options]);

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
    setError("");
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
    } catch (failure) {
      ended.current = true;
      const text = errorText(failure);
      const busy = isRunBusy(text);
      // The answer is the English text alone; its parts come with the run's outcome event.
      if (typeof failure === "string" && !busy) setFailure(await outcomeDetails(lastOutcome, failure));
      setError(text);
      setPhase(busy ? "refused" : "failed");
      return false;
    } finally {
      awaiting.current = false;
    }
  }, []);

  return { phase, progress, error, failure, options, announcement, run };
}

/** The parts of the failure `error` from the outcome event that tells of it, waited for a moment. */
async function outcomeDetails(last: { current: RunOutcome | null }, error: string) {
  for (let waited = 0; waited <= OUTCOME_WAIT_MS; waited += 50) {
    const outcome = last.current;
    if (outcome && !outcome.ok && outcome.error === error) return outcome.details;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return undefined;
}

function onDragRegionMouseDown(event: MouseEvent) {
  if (event.button === 0 && event.detail < 2) startDragging();
}

function onDragRegionDoubleClick(event: MouseEvent) {
  if (event.button === 0) toggleMaximize();
}

const dragRegion = {
  "data-drag-region": "",
  onMouseDown: onDragRegionMouseDown,
  onDblClick: onDragRegionDoubleClick,
};

function TitleBar({ busy, onClose = leaveSetup }: { busy: boolean; onClose?: () => void }) {
  return (
    <div class="titlebar">
      <div class="titlebar-drag" {...dragRegion} />
      <button
        type="button"
        class="titlebar-button"
        aria-label={t("minimize")}
        title={t("minimize")}
        onClick={minimizeWindow}
      >
        <MinusIcon />
      </button>
      <button
        type="button"
        class="titlebar-button titlebar-close"
        aria-label={t("close")}
        title={t("close")}
        disabled={busy}
        onClick={onClose}
      >
        <CrossIcon />
      </button>
    </div>
  );
}

/** The window has the browser's frame (title, minimise, close): the page then draws no bar of its own. */
const FRAMED = hasOwnFrame();

interface FrameProps {
  subtitle: string;
  busy: boolean;
  /** Names the view; when it changes, the view's [data-autofocus] element takes the focus. */
  view: string;
  buttons: ComponentChildren;
  children: ComponentChildren;
  /** Said politely by screen readers when it changes. */
  announcement?: string;
  /** What Esc does on a screen without a Cancel or Close button. */
  onEscape?: () => void;
  /** The title bar's close; leaving the setup unless a screen says otherwise. */
  onClose?: () => void;
}

function footerButton(root: HTMLElement | null, role: "main" | "cancel"): HTMLButtonElement | null {
  const button = root?.querySelector<HTMLButtonElement>(`.footer button[data-${role}]`);
  return button && !button.disabled ? button : null;
}

/**
 * A dialog's keys: Esc is Cancel or Close, Enter the main button unless that destroys something
 * (a focused button answers Enter itself); neither does anything while the frame is busy.
 */
function useDialogKeys(frame: { current: HTMLElement | null }, busy: boolean, onEscape?: () => void) {
  // Read at the key press, not when the listener was made: effects run after the paint, so a
  // listener made per render could still hold the previous screen's answer when a key comes.
  const busyNow = useRef(busy);
  busyNow.current = busy;
  const onEscapeNow = useRef(onEscape);
  onEscapeNow.current = onEscape;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey || event.isComposing) return;
      if (event.key !== "Escape" && event.key !== "Enter") return;
      if (busyNow.current) {
        event.preventDefault();
        return;
      }
      if (event.key === "Escape") {
        const cancel = footerButton(frame.current, "cancel");
        if (cancel) {
          event.preventDefault();
          cancel.click();
        } else if (onEscapeNow.current) {
          event.preventDefault();
          onEscapeNow.current();
        }
        return;
      }
      const target = event.target as HTMLElement | null;
      if (target?.closest("button, a, textarea")) return;
      const main = footerButton(frame.current, "main");
      if (main && !main.classList.contains("button-danger")) {
        event.preventDefault();
        main.click();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

function Frame({ subtitle, busy, view, buttons, children, announcement = "", onEscape, onClose }: FrameProps) {
  const frame = useRef<HTMLDivElement>(null);
  const focusedView = useRef("");
  useDialogKeys(frame, busy, onEscape);
  useLayoutEffect(() => {
    if (focusedView.current === view) return;
    focusedView.current = view;
    frame.current?.querySelector<HTMLElement>("[data-autofocus]")?.focus();
  });
  return (
    <div class={FRAMED ? "frame frame-framed" : "frame"} aria-busy={busy} ref={frame}>
      {!FRAMED && <TitleBar busy={busy} onClose={onClose} />}
      <header class="header" {...(FRAMED ? {} : dragRegion)}>
        <img class="wordmark" src={wordmarkUrl} alt="Vorlen" height={30} draggable={false} />
        <p class="subtitle" title={subtitle}>
          {subtitle}
        </p>
      </header>
      <main class="body">{children}</main>
      <footer class="footer">{buttons}</footer>
      <div class="visually-hidden" role="status" aria-live="polite" aria-atomic="true">
        {announcement}
      </div>
    </div>
  );
}

interface ButtonProps {
  variant?: "primary" | "plain" | "danger";
  icon?: ComponentChildren;
  disabled?: boolean;
  /** The button Enter stands for (unless it is a danger button). */
  main?: boolean;
  /** The button Esc stands for. */
  cancel?: boolean;
  autofocus?: boolean;
  onClick?: () => void;
  children: ComponentChildren;
}

function Button({ variant = "primary", icon, disabled, main, cancel, autofocus, onClick, children }: ButtonProps) {
  return (
    <button
      type="button"
      class={`button button-${variant}`}
      disabled={disabled}
      data-main={main ? "" : undefined}
      data-cancel={cancel ? "" : undefined}
      data-autofocus={autofocus ? "" : undefined}
      onClick={onClick}
    >
      {icon}
      <span>{children}</span>
    </button>
  );
}

function Intro({ title, description }: { title: string; description: string }) {
  return (
    <div class="intro">
      <h1>{title}</h1>
      <p class="dimmed">{description}</p>
    </div>
  );
}

/** Under the bar while the closing step runs: what setup waits for, counted from its mount. */
function ClosingNotice({ graceSeconds }: { graceSeconds: number }) {
  const [arrived] = useState(() => Date.now());
  const [now, setNow] = useState(arrived);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, []);
  return <p class="closing-notice dimmed">{closingNotice(now - arrived, graceSeconds)}</p>;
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
        <span class="progress-label dimmed">{stepLabel(progress.label)}</span>
        <span class="progress-percent">{formatPercent(bar.rounded)}</span>
      </div>
      {closingGraceSeconds !== undefined && progress.label === CLOSING_LABEL && (
        <ClosingNotice graceSeconds={closingGraceSeconds} />
      )}
    </section>
  );
}

interface ResultPanelProps {
  tone: "success" | "error" | "info";
  title: string;
  description: string;
  children?: ComponentChildren;
}

const RESULT_ICONS = { success: CheckIcon, error: WarningIcon, info: InfoIcon };

/** The outcome of a run or a start; it takes the focus, so a screen reader reads it at once. */
function ResultPanel({ tone, title, description, children }: ResultPanelProps) {
  return (
    <section
      class={`result result-${tone}`}
      tabIndex={-1}
      data-autofocus=""
      aria-labelledby="result-title"
      aria-describedby="result-description"
    >
      <div class="result-badge">{RESULT_ICONS[tone]()}</div>
      <div class="result-text">
        <h1 id="result-title">{title}</h1>
        <p class="result-description dimmed" id="result-description">
          {description}
        </p>
        {children}
      </div>
    </section>
  );
}

function Notice({ tone, children }: { tone: "warning" | "error"; children: ComponentChildren }) {
  return (
    <div class={`notice notice-${tone}`} role={tone === "error" ? "alert" : "note"}>
      <WarningIcon />
      <p>{children}</p>
    </div>
  );
}

interface OptionProps {
  id: string;
  label: string;
  description?: string;
  /** The longest the description can become: its place is kept, so a change moves nothing. */
  reserve?: string;
  checked: boolean;
  disabled?: boolean;
  danger?: boolean;
  card?: boolean;
  onChange: (checked: boolean) => void;
}

function Option({ id, label, description, reserve, checked, disabled, danger, card = true, onChange }: OptionProps) {
  const classes = ["option"];
  if (card) classes.push("card");
  if (danger) classes.push("option-danger");
  if (checked) classes.push("option-checked");
  if (disabled) classes.push("option-disabled");
  return (
    <label class={classes.join(" ")}>
      <input
        type="checkbox"
        checked={checked}
        disabled={disabled}
        aria-labelledby={`${id}-label`}
        aria-describedby={description ? `${id}-description` : undefined}
        onChange={(event) => onChange(event.currentTarget.checked)}
      />
      <span class="option-text">
        <span class="option-label" id={`${id}-label`}>
          {label}
        </span>
        {description && (
          <span class="option-description-box">
            <span class="option-description dimmed" id={`${id}-description`}>
              {description}
            </span>
            {reserve && (
              <span class="option-reserve dimmed" aria-hidden="true">
                {reserve}
              </span>
            )}
          </span>
        )}
      </span>
    </label>
  );
}

// The views below build one phase of a screen: its Frame with the buttons and the body. The screens call
// them as functions rather than mounting them as components, so every phase of a screen renders the same
// Frame and the page keeps its elements from one phase to the next (with their focus, hover and transitions).

interface StartViewProps {
  subtitle: string;
  title: string;
  description: string;
  /** The button that starts the run, after Cancel. */
  action: ComponentChildren;
  /** Whether Cancel takes the first focus (when the action destroys something). */
  focusCancel?: boolean;
  /** What the user must read before starting: shown above the choices. */
  notices?: ComponentChildren;
  /** The choices listed under the introduction. */
  children: ComponentChildren;
}

function startView({ subtitle, title, description, action, focusCancel, notices, children }: StartViewProps) {
  return (
    <Frame
      subtitle={subtitle}
      busy={false}
      view="start"
      buttons={
        <>
          <Button variant="plain" cancel autofocus={focusCancel} onClick={leaveSetup}>
            {t("cancel")}
          </Button>
          {action}
        </>
      }
    >
      <Intro title={title} description={description} />
      <div class="stack">
        {notices}
        {children}
      </div>
    </Frame>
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

function runningView({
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
      announcement={announcement}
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

interface ResultViewProps extends ResultPanelProps {
  subtitle: string;
  buttons: ComponentChildren;
  onEscape?: () => void;
  onClose?: () => void;
}

function resultView({ subtitle, buttons, onEscape, onClose, ...panel }: ResultViewProps) {
  return (
    <Frame
      subtitle={subtitle}
      busy={false}
      view={`result-${panel.tone}`}
      buttons={buttons}
      onEscape={onEscape}
      onClose={onClose}
    >
      <ResultPanel {...panel} />
    </Frame>
  );
}

/** A result whose only button is Close. */
function closeView(view: Omit<ResultViewProps, "buttons" | "children">) {
  return resultView({
    ...view,
    buttons: (
      <Button main cancel onClick={leaveSetup}>
        {t("close")}
      </Button>
    ),
  });
}

interface FailedViewProps {
  subtitle: string;
  title: string;
  error: string;
  /** The parts of the error's text, from which the page writes it in its language. */
  failure?: FailureParts;
  refused: boolean;
  onRetry: () => void;
  /** The failure screen's Close (its button, Esc, the title bar's close). */
  onClose: () => void;
  /** The block that "Copy details" puts on the clipboard, made when it is asked for. */
  details: () => string;
}

/** A run that failed, or that another setup refused (told as information, not as a failure). */
function failedView({ subtitle, title, error, failure, refused, onRetry, onClose, details }: FailedViewProps) {
  return resultView({
    subtitle,
    tone: refused ? "info" : "error",
    title: refused ? t("busyTitle") : title,
    description: refused ? t("runBusy") : (failureText(failure) ?? hostText(error)),
    onClose,
    children: <CopyDetails details={details} />,
    buttons: (
      <>
        <Button variant="plain" cancel onClick={onClose}>
          {t("close")}
        </Button>
        <Button main icon={<RefreshIcon />} onClick={onRetry}>
          {t("tryAgain")}
        </Button>
      </>
    ),
  });
}

async function copyToClipboard(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // Without the asynchronous clipboard (or its permission) a selected text area is copied.
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  try {
    return document.execCommand("copy");
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

const COPY_RESULT = {
  idle: () => "",
  copied: () => t("copiedDetails"),
  failed: () => t("copyFailed"),
};

function CopyDetails({ details }: { details: () => string }) {
  const [result, setResult] = useState<keyof typeof COPY_RESULT>("idle");
  const copy = async () => setResult((await copyToClipboard(details())) ? "copied" : "failed");
  return (
    <p class="copy-details">
      <button type="button" class="link-button" onClick={copy}>
        {t("copyDetails")}
      </button>{" "}
      <span class="dimmed" role="status">
        {COPY_RESULT[result]()}
      </span>
    </p>
  );
}

function failureDetails(context: SetupContext, step: string, error: string): () => string {
  return () =>
    failureDetailsText({
      version: context.version,
      mode: context.mode,
      step,
      error,
      installDir: context.installDir,
      time: new Date(),
    });
}

let failedLeaving = false;

/**
 * The failure screen's Close: after a failed update, or a run that had closed a running Vorlen,
 * the installed Vorlen is started again first, so that the player is back where they were.
 */
function closeAfterFailure(context: SetupContext): () => void {
  if (!restartsVorlenOnClose(context)) return leaveSetup;
  return () => {
    if (failedLeaving) return;
    failedLeaving = true;
    void launchVorlen().then(leaveSetup);
  };
}

function InstallScreen({ context }: { context: SetupContext }) {
  const { phase, progress, error, failure, options, announcement, run } = useRun<InstallOptions>();
  const [desktopShortcut, setDesktopShortcut] = useState(() => initialDesktopShortcut(context));
  const [launchNow, setLaunchNow] = useState(true);
  const [finishing, setFinishing] = useState(false);
  const copy = installCopy(context.version, context.installedVersion);
  const subtitle = installSubtitle(context);

  const start = (chosen: InstallOptions) => {
    void run(installCommand(chosen), chosen);
  };

  const finish = async () => {
    if (finishing) return;
    setFinishing(true);
    if (launchNow) await launchVorlen();
    leaveSetup();
  };

  if (phase === "running") {
    return runningView({
      subtitle,
      busyLabel: t("installing"),
      title: t("installingTitle"),
      progress,
      announcement,
      closingGraceSeconds: context.isVorlenRunning ? INSTALL_GRACE_SECONDS : undefined,
    });
  }

  if (phase === "done") {
    return resultView({
      subtitle,
      buttons: (
        <Button main disabled={finishing} onClick={finish}>
          {t("finish")}
        </Button>
      ),
      // Esc closes as the window's Close does, without starting Vorlen.
      onEscape: leaveSetup,
      tone: "success",
      title: t("installedTitle"),
      description: t("installedDescription"),
      children: (
        <Option id="launch-now" label={t("launchNow")} checked={launchNow} card={false} onChange={setLaunchNow} />
      ),
    });
  }

  if (phase === "failed" || phase === "refused") {
    const retryOptions = options ?? { desktopShortcut };
    return failedView({
      subtitle,
      title: t("installFailed"),
      error,
      failure,
      refused: phase === "refused",
      onRetry: () => start(retryOptions),
      onClose: closeAfterFailure(context),
      details: failureDetails(context, progress.label, error),
    });
  }

  return startView({
    subtitle,
    title: copy.title,
    description: copy.description,
    action: (
      <Button
        main
        autofocus
        icon={<DownloadIcon />}
        disabled={!context.isPayloadAvailable}
        onClick={() => start({ desktopShortcut })}
      >
        {copy.button}
      </Button>
    ),
    notices: [
      context.isVorlenRunning && <Notice tone="warning">{t("vorlenRunning")}</Notice>,
      !context.isPayloadAvailable && <Notice tone="error">{t("payloadMissing")}</Notice>,
    ],
    children: [
      <section class="card location" aria-label={t("installLocation")}>
        <span class="card-caption dimmed">{t("installLocation")}</span>
        <div class="location-path">
          <FolderIcon />
          {/* Cut short on screen: the keyboard reaches it, and its name is the whole path. */}
          <span class="path" title={context.installDir} tabIndex={0} role="note" aria-label={context.installDir}>
            <bdi>{context.installDir}</bdi>
          </span>
        </div>
      </section>,
      <Option
        id="desktop-shortcut"
        label={t("desktopShortcut")}
        description={t("desktopShortcutNote")}
        checked={desktopShortcut}
        onChange={setDesktopShortcut}
      />,
    ],
  });
}

function UninstallScreen({ context }: { context: SetupContext }) {
  const { phase, progress, error, failure, options: ranWith, announcement, run } = useRun<UninstallOptions>();
  const [options, setOptions] = useState<UninstallOptions>({ removeClips: false, removeSettings: false });
  const lastOptions = ranWith ?? options;
  const subtitle = uninstallSubtitle(context);
  const clipsAvailable = hasClips(context.clips);

  const start = (chosen: UninstallOptions) => {
    void run(uninstallCommand(chosen), chosen);
  };

  if (phase === "running") {
    return runningView({
      subtitle,
      busyLabel: t("uninstalling"),
      buttonVariant: "danger",
      title: t("uninstallingTitle"),
      progress,
      announcement,
      closingGraceSeconds: context.isVorlenRunning ? UNINSTALL_GRACE_SECONDS : undefined,
    });
  }

  if (phase === "done") {
    const kept = keptSentence(lastOptions);
    return closeView({ subtitle, tone: "success", title: t("removedTitle"), description: kept });
  }

  if (phase === "failed" || phase === "refused") {
    return failedView({
      subtitle,
      title: t("uninstallFailed"),
      error,
      failure,
      refused: phase === "refused",
      onRetry: () => start(lastOptions),
      onClose: closeAfterFailure(context),
      details: failureDetails(context, progress.label, error),
    });
  }

  // Uninstall destroys: Cancel has the first focus, and Enter does not stand for Uninstall.
  return startView({
    subtitle,
    title: t("uninstallTitle"),
    description: t("uninstallDescription"),
    focusCancel: true,
    action: (
      <Button variant="danger" main icon={<TrashIcon />} onClick={() => start(options)}>
        {t("uninstallButton")}
      </Button>
    ),
    children: [
      <Option
        id="remove-clips"
        label={t("removeClips")}
        description={clipsSentence(context.clips, options.removeClips)}
        reserve={clipsSentence(context.clips, true)}
        checked={clipsAvailable && options.removeClips}
        disabled={!clipsAvailable}
        danger
        onChange={(removeClips) => setOptions({ ...options, removeClips })}
      />,
      <Option
        id="remove-settings"
        label={t("removeSettings")}
        description={t("removeSettingsNote")}
        checked={options.removeSettings}
        onChange={(removeSettings) => setOptions({ ...options, removeSettings })}
      />,
    ],
  });
}

let updateStarted = false;
let updateLeaving = false;

function UpdateScreen({ context }: { context: SetupContext }) {
  const { phase, progress, error, failure, announcement, run } = useRun<InstallOptions>();
  const subtitle = updateSubtitle(context);

  const update = useCallback(() => {
    const options = { desktopShortcut: context.hasDesktopShortcut };
    void run(installCommand(options), options);
  }, [context, run]);

  // Once per page, and once per tab: a reloaded update page follows the run it started.
  useEffect(() => {
    if (updateStarted || tabStorage()?.getItem(UPDATE_STARTED_KEY)) return;
    updateStarted = true;
    writeTabValue(UPDATE_STARTED_KEY, "1");
    update();
  }, [update]);

  useEffect(() => {
    if (phase !== "done" || updateLeaving) return;
    updateLeaving = true;
    void launchVorlen().then(leaveSetup);
  }, [phase]);

  if (phase === "failed" || phase === "refused") {
    return failedView({
      subtitle,
      title: t("updateFailed"),
      error,
      failure,
      refused: phase === "refused",
      onRetry: update,
      onClose: closeAfterFailure(context),
      details: failureDetails(context, progress.label, error),
    });
  }

  return runningView({
    subtitle,
    busyLabel: t("updating"),
    title: t("updatingTitle", { version: context.version }),
    progress,
    announcement,
    closingGraceSeconds: context.isVorlenRunning ? INSTALL_GRACE_SECONDS : undefined,
  });
}

function StartupFailed({ error }: { error: string }) {
  return closeView({ subtitle: t("startupSubtitle"), tone: "error", title: t("startupFailed"), description: error });
}

/** The page's language for its texts, its fonts (the document's lang) and the window title. */
export function applyLanguage(language: Language): void {
  setLanguage(language);
  document.documentElement.lang = language;
  document.title = t("windowTitle");
}

type PageState = { kind: "loading" } | { kind: "failed"; error: string } | { kind: "ready"; context: SetupContext };

let contextRequest: Promise<SetupContext> | null = null;

function loadContext(): Promise<SetupContext> {
  contextRequest ??= invoke<unknown>("setup_context").then((context) => {
    if (typeof context !== "object" || context === null) {
      throw t("hostAnswerUnreadable");
    }
    return context as SetupContext;
  });
  return contextRequest;
}

export function App() {
  const [page, setPage] = useState<PageState>({ kind: "loading" });

  useEffect(() => {
    loadContext().then(
      (context) => {
        applyLanguage(pageLanguage(context.language));
        setPage({ kind: "ready", context });
      },
      (failure) => setPage({ kind: "failed", error: errorText(failure) }),
    );
  }, []);

  if (page.kind === "loading") {
    return (
      <div class="loading" role="status" aria-label={t("loading")}>
        <span class="spinner" />
      </div>
    );
  }
  if (page.kind === "failed") {
    return <StartupFailed error={page.error} />;
  }
  switch (page.context.mode) {
    case "update":
      return <UpdateScreen context={page.context} />;
    case "uninstall":
      return <UninstallScreen context={page.context} />;
    default:
      return <InstallScreen context={page.context} />;
  }
}
