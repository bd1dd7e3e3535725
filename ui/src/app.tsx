// The setup page: start-up, the install, uninstall and update screens, and the frame they share.
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import wordmarkUrl from "./assets/vorlen-wordmark.svg";
import { invoke, listen, minimizeWindow, PROGRESS_EVENT, startDragging, toggleMaximize } from "./host";
import {
  CheckIcon,
  CrossIcon,
  DownloadIcon,
  FolderIcon,
  MinusIcon,
  RefreshIcon,
  TrashIcon,
  WarningIcon,
} from "./icons";
import {
  barState,
  clipsSentence,
  errorText,
  hasClips,
  initialDesktopShortcut,
  installCopy,
  installSubtitle,
  keptSentence,
  uninstallSubtitle,
  updateSubtitle,
} from "./texts";
import type { InstallOptions, ProgressPayload, SetupContext, UninstallOptions } from "./types";

const INITIAL_PROGRESS: ProgressPayload = { percent: 0, label: "Preparing" };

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

type Phase = "idle" | "running" | "done" | "failed";

/** One screen's run: its phase, the latest progress event and the error of a failed run. */
function useRun() {
  const [phase, setPhase] = useState<Phase>("idle");
  const [progress, setProgress] = useState<ProgressPayload>(INITIAL_PROGRESS);
  const [error, setError] = useState("");
  const running = useRef(false);

  useEffect(() => listen(PROGRESS_EVENT, setProgress), []);

  const run = useCallback(async (action: () => Promise<unknown>): Promise<boolean> => {
    if (running.current) return false;
    running.current = true;
    setPhase("running");
    setError("");
    setProgress(INITIAL_PROGRESS);
    try {
      await action();
      setPhase("done");
      return true;
    } catch (failure) {
      setError(errorText(failure));
      setPhase("failed");
      return false;
    } finally {
      running.current = false;
    }
  }, []);

  return { phase, progress, error, run };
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

function TitleBar({ busy }: { busy: boolean }) {
  return (
    <div class="titlebar">
      <div class="titlebar-drag" {...dragRegion} />
      <button type="button" class="titlebar-button" aria-label="Minimize" title="Minimize" onClick={minimizeWindow}>
        <MinusIcon />
      </button>
      <button
        type="button"
        class="titlebar-button titlebar-close"
        aria-label="Close"
        title="Close"
        disabled={busy}
        onClick={leaveSetup}
      >
        <CrossIcon />
      </button>
    </div>
  );
}

interface FrameProps {
  subtitle: string;
  busy: boolean;
  buttons: ComponentChildren;
  children: ComponentChildren;
}

/** Gives the focus to the footer's last button (the screen's default action) whenever the buttons change. */
function useDefaultButtonFocus() {
  const footer = useRef<HTMLElement>(null);
  const shown = useRef("");
  useEffect(() => {
    const buttons = [...(footer.current?.querySelectorAll("button") ?? [])];
    const key = buttons.map((button) => `${button.textContent}:${button.disabled}`).join("|");
    if (key === shown.current) return;
    shown.current = key;
    const target = buttons.at(-1);
    if (target && !target.disabled) target.focus();
  });
  return footer;
}

function Frame({ subtitle, busy, buttons, children }: FrameProps) {
  const footer = useDefaultButtonFocus();
  return (
    <div class="frame" aria-busy={busy}>
      <TitleBar busy={busy} />
      <header class="header" {...dragRegion}>
        <img class="wordmark" src={wordmarkUrl} alt="Vorlen" height={30} draggable={false} />
        <p class="subtitle" title={subtitle}>
          {subtitle}
        </p>
      </header>
      <main class="body">{children}</main>
      <footer class="footer" ref={footer}>
        {buttons}
      </footer>
    </div>
  );
}

interface ButtonProps {
  variant?: "primary" | "plain" | "danger";
  icon?: ComponentChildren;
  disabled?: boolean;
  onClick?: () => void;
  children: ComponentChildren;
}

function Button({ variant = "primary", icon, disabled, onClick, children }: ButtonProps) {
  return (
    <button type="button" class={`button button-${variant}`} disabled={disabled} onClick={onClick}>
      {icon}
      <span>{children}</span>
    </button>
  );
}

function Intro({ title, description }: { title: string; description: string }) {
  return (
    <div class="intro">
      <h3>{title}</h3>
      <p class="dimmed">{description}</p>
    </div>
  );
}

function ProgressView({ title, progress }: { title: string; progress: ProgressPayload }) {
  const bar = barState(progress.percent);
  return (
    <section class="progress-view">
      <h3>{title}</h3>
      <div
        class={bar.animated ? "bar bar-animated" : "bar"}
        role="progressbar"
        aria-label={title}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={bar.value}
      >
        <div class="bar-fill" style={{ width: `${bar.value}%` }} />
      </div>
      <div class="progress-line">
        <span class="progress-label dimmed">{progress.label}</span>
        <span class="progress-percent">{bar.rounded}%</span>
      </div>
    </section>
  );
}

interface ResultPanelProps {
  tone: "success" | "error";
  title: string;
  description: string;
  children?: ComponentChildren;
}

function ResultPanel({ tone, title, description, children }: ResultPanelProps) {
  return (
    <section class={`result result-${tone}`} role={tone === "error" ? "alert" : "status"}>
      <div class="result-badge">{tone === "success" ? <CheckIcon /> : <WarningIcon />}</div>
      <div class="result-text">
        <h3>{title}</h3>
        <p class="result-description dimmed">{description}</p>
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
  checked: boolean;
  disabled?: boolean;
  danger?: boolean;
  card?: boolean;
  onChange: (checked: boolean) => void;
}

function Option({ id, label, description, checked, disabled, danger, card = true, onChange }: OptionProps) {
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
          <span class="option-description dimmed" id={`${id}-description`}>
            {description}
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
  /** The choices listed under the introduction. */
  children: ComponentChildren;
}

function startView({ subtitle, title, description, action, children }: StartViewProps) {
  return (
    <Frame
      subtitle={subtitle}
      busy={false}
      buttons={
        <>
          <Button variant="plain" onClick={leaveSetup}>
            Cancel
          </Button>
          {action}
        </>
      }
    >
      <Intro title={title} description={description} />
      <div class="stack">{children}</div>
    </Frame>
  );
}

interface RunningViewProps {
  subtitle: string;
  busyLabel: string;
  buttonVariant?: ButtonProps["variant"];
  title: string;
  progress: ProgressPayload;
}

function runningView({ subtitle, busyLabel, buttonVariant, title, progress }: RunningViewProps) {
  return (
    <Frame
      subtitle={subtitle}
      busy
      buttons={
        <Button variant={buttonVariant} disabled>
          {busyLabel}
        </Button>
      }
    >
      <ProgressView title={title} progress={progress} />
    </Frame>
  );
}

interface ResultViewProps extends ResultPanelProps {
  subtitle: string;
  buttons: ComponentChildren;
}

function resultView({ subtitle, buttons, ...panel }: ResultViewProps) {
  return (
    <Frame subtitle={subtitle} busy={false} buttons={buttons}>
      <ResultPanel {...panel} />
    </Frame>
  );
}

/** A result whose only button is Close. */
function closeView(view: Omit<ResultViewProps, "buttons" | "children">) {
  return resultView({ ...view, buttons: <Button onClick={leaveSetup}>Close</Button> });
}

interface FailedViewProps {
  subtitle: string;
  title: string;
  error: string;
  onRetry: () => void;
}

function failedView({ subtitle, title, error, onRetry }: FailedViewProps) {
  return resultView({
    subtitle,
    tone: "error",
    title,
    description: error,
    buttons: (
      <>
        <Button variant="plain" onClick={leaveSetup}>
          Close
        </Button>
        <Button icon={<RefreshIcon />} onClick={onRetry}>
          Try again
        </Button>
      </>
    ),
  });
}

function InstallScreen({ context }: { context: SetupContext }) {
  const { phase, progress, error, run } = useRun();
  const [desktopShortcut, setDesktopShortcut] = useState(() => initialDesktopShortcut(context));
  const [launchNow, setLaunchNow] = useState(true);
  const [finishing, setFinishing] = useState(false);
  const [lastOptions, setLastOptions] = useState<InstallOptions | null>(null);
  const copy = installCopy(context.version, context.installedVersion);
  const subtitle = installSubtitle(context);

  const start = (options: InstallOptions) => {
    setLastOptions(options);
    void run(installCommand(options));
  };

  const finish = async () => {
    if (finishing) return;
    setFinishing(true);
    if (launchNow) await launchVorlen();
    leaveSetup();
  };

  if (phase === "running") {
    return runningView({ subtitle, busyLabel: "Installing…", title: "Installing Vorlen", progress });
  }

  if (phase === "done") {
    return resultView({
      subtitle,
      buttons: (
        <Button disabled={finishing} onClick={finish}>
          Finish
        </Button>
      ),
      tone: "success",
      title: "Vorlen is installed",
      description: "Find it in the Start menu, or let it start now.",
      children: (
        <Option id="launch-now" label="Launch Vorlen now" checked={launchNow} card={false} onChange={setLaunchNow} />
      ),
    });
  }

  if (phase === "failed") {
    const retryOptions = lastOptions ?? { desktopShortcut };
    return failedView({ subtitle, title: "Installation failed", error, onRetry: () => start(retryOptions) });
  }

  return startView({
    subtitle,
    title: copy.title,
    description: copy.description,
    action: (
      <Button icon={<DownloadIcon />} disabled={!context.isPayloadAvailable} onClick={() => start({ desktopShortcut })}>
        {copy.button}
      </Button>
    ),
    children: [
      <section class="card location" aria-label="Install location">
        <span class="card-caption dimmed">Install location</span>
        <div class="location-path">
          <FolderIcon />
          <span class="path">{context.installDir}</span>
        </div>
      </section>,
      <Option
        id="desktop-shortcut"
        label="Create a desktop shortcut"
        description="Vorlen is always added to the Start menu."
        checked={desktopShortcut}
        onChange={setDesktopShortcut}
      />,
      context.isVorlenRunning && (
        <Notice tone="warning">Vorlen is running and will be closed during setup. The current replay buffer is lost.</Notice>
      ),
      !context.isPayloadAvailable && (
        <Notice tone="error">This setup file is incomplete. Download Vorlen Setup again.</Notice>
      ),
    ],
  });
}

function UninstallScreen({ context }: { context: SetupContext }) {
  const { phase, progress, error, run } = useRun();
  const [options, setOptions] = useState<UninstallOptions>({ removeClips: false, removeSettings: false });
  const [lastOptions, setLastOptions] = useState<UninstallOptions>(options);
  const subtitle = uninstallSubtitle(context);
  const clipsAvailable = hasClips(context.clips);

  const start = (chosen: UninstallOptions) => {
    setLastOptions(chosen);
    void run(uninstallCommand(chosen));
  };

  if (phase === "running") {
    return runningView({
      subtitle,
      busyLabel: "Uninstalling…",
      buttonVariant: "danger",
      title: "Uninstalling Vorlen",
      progress,
    });
  }

  if (phase === "done") {
    const kept = keptSentence(lastOptions);
    return closeView({ subtitle, tone: "success", title: "Vorlen has been removed", description: kept });
  }

  if (phase === "failed") {
    return failedView({ subtitle, title: "Uninstall did not finish", error, onRetry: () => start(lastOptions) });
  }

  return startView({
    subtitle,
    title: "Uninstall Vorlen",
    description:
      "Removes Vorlen, its shortcuts and the replay buffer from this PC. Choose what happens to your own files.",
    action: (
      <Button variant="danger" icon={<TrashIcon />} onClick={() => start(options)}>
        Uninstall
      </Button>
    ),
    children: [
      <Option
        id="remove-clips"
        label="Remove my clips"
        description={clipsSentence(context.clips, options.removeClips)}
        checked={clipsAvailable && options.removeClips}
        disabled={!clipsAvailable}
        danger
        onChange={(removeClips) => setOptions({ ...options, removeClips })}
      />,
      <Option
        id="remove-settings"
        label="Remove my settings"
        description="Hotkey, capture and audio settings. Keep them if you plan to install Vorlen again."
        checked={options.removeSettings}
        onChange={(removeSettings) => setOptions({ ...options, removeSettings })}
      />,
    ],
  });
}

let updateStarted = false;

function UpdateScreen({ context }: { context: SetupContext }) {
  const { phase, progress, error, run } = useRun();
  const subtitle = updateSubtitle(context);

  const update = useCallback(async () => {
    const ok = await run(installCommand({ desktopShortcut: context.hasDesktopShortcut }));
    if (!ok) return;
    await launchVorlen();
    leaveSetup();
  }, [context, run]);

  useEffect(() => {
    if (updateStarted) return;
    updateStarted = true;
    void update();
  }, [update]);

  if (phase === "failed") {
    return failedView({ subtitle, title: "Update failed", error, onRetry: () => void update() });
  }

  return runningView({
    subtitle,
    busyLabel: "Updating…",
    title: `Updating Vorlen to ${context.version}`,
    progress,
  });
}

function StartupFailed({ error }: { error: string }) {
  return closeView({ subtitle: "Setup", tone: "error", title: "Setup could not start", description: error });
}

type PageState = { kind: "loading" } | { kind: "failed"; error: string } | { kind: "ready"; context: SetupContext };

let contextRequest: Promise<SetupContext> | null = null;

function loadContext(): Promise<SetupContext> {
  contextRequest ??= invoke<unknown>("setup_context").then((context) => {
    if (typeof context !== "object" || context === null) {
      throw "The setup program sent an answer that could not be read.";
    }
    return context as SetupContext;
  });
  return contextRequest;
}

export function App() {
  const [page, setPage] = useState<PageState>({ kind: "loading" });

  useEffect(() => {
    loadContext().then(
      (context) => setPage({ kind: "ready", context }),
      (failure) => setPage({ kind: "failed", error: errorText(failure) }),
    );
  }, []);

  if (page.kind === "loading") {
    return (
      <div class="loading" role="status" aria-label="Loading">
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
