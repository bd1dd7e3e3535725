// The install and update screens.
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useState } from "preact/hooks";
import { Button, DowngradeNotice, Notice, Option, startView } from "./frame";
import { invoke, launchVorlen, leaveSetup, tabStorage } from "./host";
import { DownloadIcon, FolderIcon } from "./icons";
import { t } from "./i18n";
import { failedView, failureDetails, resultView } from "./result";
import { runningView } from "./running";
import { installCopy, installSubtitle, updateSubtitle } from "./texts";
import type { InstallOptions, SetupContext } from "./types";
import { UPDATE_STARTED_KEY, useRun, writeTabValue } from "./useRun";

function installCommand(options: InstallOptions) {
  return () => invoke("install", { options });
}

/**
 * The notices of a screen that would install: going back to an older Vorlen, a running Vorlen.
 * An incomplete setup file installs nothing, so it closes nothing either: it has its notice alone.
 */
function installNotices(context: SetupContext) {
  if (!context.isPayloadAvailable) return [<Notice tone="error">{t("payloadMissing")}</Notice>];
  return [
    context.installedIsNewer && <DowngradeNotice installed={context.installedVersion ?? ""} />,
    context.isVorlenRunning && <Notice tone="warning">{t("vorlenRunning")}</Notice>,
  ];
}

interface DowngradeQuestionProps {
  context: SetupContext;
  subtitle: string;
  /** The user agreed to go back to the older version. */
  onConfirm: () => void;
  children?: ComponentChildren;
}

/**
 * The question before going back to an older Vorlen, the same on the install and the update
 * screens (the host refuses the run without the answer): nothing runs until the user confirms,
 * and the safe button, Cancel, has the focus and answers Enter.
 */
function downgradeQuestion({ context, subtitle, onConfirm, children }: DowngradeQuestionProps) {
  const copy = installCopy(context.version, context.installedVersion, true);
  return startView({
    subtitle,
    title: copy.title,
    description: copy.description,
    focusCancel: true,
    action: (
      <Button icon={<DownloadIcon />} disabled={!context.isPayloadAvailable} onClick={onConfirm}>
        {copy.button}
      </Button>
    ),
    notices: installNotices(context),
    children,
  });
}

export function InstallScreen({ context }: { context: SetupContext }) {
  const { phase, progress, failure, options, announcement, run } = useRun<InstallOptions>();
  const [desktopShortcut, setDesktopShortcut] = useState(context.desktopShortcut);
  const [launchNow, setLaunchNow] = useState(true);
  const [finishing, setFinishing] = useState(false);
  const copy = installCopy(context.version, context.installedVersion, context.installedIsNewer);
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
      closingGraceSeconds: context.isVorlenRunning ? context.closingGraceSeconds : undefined,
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
      failure,
      task: "install",
      refused: phase === "refused",
      onRetry: () => start(retryOptions),
      onClose: leaveSetup,
      details: failureDetails(context, failure),
    });
  }

  const choices = [
    <section class="card location" aria-label={t("installLocation")}>
      <span class="card-caption dimmed">{t("installLocation")}</span>
      <div class="location-path">
        <FolderIcon />
        {/* Cut short on screen, whole while it has the focus; its name is the whole path. */}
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
  ];

  if (context.installedIsNewer) {
    return downgradeQuestion({
      context,
      subtitle,
      onConfirm: () => start({ desktopShortcut, allowDowngrade: true }),
      children: choices,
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
    notices: installNotices(context),
    children: choices,
  });
}

let updateStarted = false;
let updateLeaving = false;

export function UpdateScreen({ context }: { context: SetupContext }) {
  const { phase, progress, failure, options, announcement, run } = useRun<InstallOptions>();
  const subtitle = updateSubtitle(context);

  // The desktop shortcut by the host's rule; leave to go back only once the user gave it.
  const update = useCallback(
    (allowDowngrade = false) => {
      const chosen: InstallOptions = { desktopShortcut: context.desktopShortcut };
      if (allowDowngrade) chosen.allowDowngrade = true;
      void run(installCommand(chosen), chosen);
    },
    [context, run],
  );

  // Once per page, and once per tab: a reloaded update page follows the run it started. Over a
  // newer Vorlen nothing runs before the user answers the question below.
  useEffect(() => {
    if (context.installedIsNewer || updateStarted || tabStorage()?.getItem(UPDATE_STARTED_KEY)) return;
    updateStarted = true;
    writeTabValue(UPDATE_STARTED_KEY, "1");
    update();
  }, [context, update]);

  // The host starts Vorlen again once the setup closes: the page only leaves.
  useEffect(() => {
    if (phase !== "done" || updateLeaving) return;
    updateLeaving = true;
    leaveSetup();
  }, [phase]);

  if (phase === "idle" && context.installedIsNewer) {
    return downgradeQuestion({ context, subtitle, onConfirm: () => update(true) });
  }

  if (phase === "failed" || phase === "refused") {
    return failedView({
      subtitle,
      title: t("updateFailed"),
      failure,
      task: "install",
      refused: phase === "refused",
      onRetry: () => update(options?.allowDowngrade === true),
      onClose: leaveSetup,
      details: failureDetails(context, failure),
    });
  }

  return runningView({
    subtitle,
    busyLabel: t("updating"),
    title: t("updatingTitle", { version: context.version }),
    progress,
    announcement,
    closingGraceSeconds: context.isVorlenRunning ? context.closingGraceSeconds : undefined,
  });
}
