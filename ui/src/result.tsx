// The result screens: done, failed or refused, with "Copy details" and the failure screen's Close.
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { Button, Frame } from "./frame";
import { leaveSetup } from "./host";
import { CheckIcon, InfoIcon, RefreshIcon, WarningIcon } from "./icons";
import { currentLanguage, t } from "./i18n";
import { failedStepWords, failureDetailsText, outcomeText } from "./texts";
import type { RunFailure, SetupContext } from "./types";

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

interface ResultViewProps extends ResultPanelProps {
  subtitle: string;
  buttons: ComponentChildren;
  onEscape?: () => void;
  onClose?: () => void;
}

export function resultView({ subtitle, buttons, onEscape, onClose, ...panel }: ResultViewProps) {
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
export function closeView(view: Omit<ResultViewProps, "buttons" | "children">) {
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
  /** The host's text, kind and parts, from which the page writes it in its language. */
  failure?: RunFailure;
  /** The command that ran ("install", "uninstall"). */
  task: string;
  refused: boolean;
  onRetry: () => void;
  /** The failure screen's Close (its button, Esc, the title bar's close). */
  onClose: () => void;
  /** The block that "Copy details" puts on the clipboard, made when it is asked for. */
  details: () => string;
}

/** A run that failed, or that another setup refused (told as information, not as a failure). */
export function failedView({ subtitle, title, failure, task, refused, onRetry, onClose, details }: FailedViewProps) {
  return resultView({
    subtitle,
    tone: refused ? "info" : "error",
    title: refused ? t("busyTitle") : title,
    description: outcomeText(failure ?? { error: "" }, task),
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

/** "Copy details" of a failed run: the host's English, its kind and keys, and where it ran. */
export function failureDetails(context: SetupContext, failure: RunFailure | undefined): () => string {
  const { windowsVersion, windowsBuild } = context;
  return () =>
    failureDetailsText({
      version: context.version,
      mode: context.mode,
      kind: failure?.kind,
      step: failedStepWords(failure?.details),
      reason: failure?.details?.reason,
      language: currentLanguage(),
      windows: windowsVersion && (windowsBuild ? `${windowsVersion} build ${windowsBuild}` : windowsVersion),
      logPath: context.logPath,
      error: failure?.error ?? "",
      installDir: context.installDir,
      time: new Date(),
    });
}
