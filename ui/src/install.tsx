// The install and update screens.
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

  // Over a newer Vorlen, Cancel (keeping it) has the first focus.
  const downgrade = context.installedIsNewer && !!context.installedVersion;
  return startView({
    subtitle,
    title: copy.title,
    description: copy.description,
    focusCancel: downgrade,
    action: (
      <Button
        main
        autofocus={!downgrade}
        icon={<DownloadIcon />}
        disabled={!context.isPayloadAvailable}
        onClick={() => start({ desktopShortcut })}
      >
        {copy.button}
      </Button>
    ),
    // An incomplete setup file installs nothing, so it closes nothing either.
    notices: context.isPayloadAvailable
      ? [
          downgrade && <DowngradeNotice installed={context.installedVersion ?? ""} />,
          context.isVorlenRunning && <Notice tone="warning">{t("vorlenRunning")}</Notice>,
        ]
      : [<Notice tone="error">{t("payloadMissing")}</Notice>],
    children: [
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
    ],
  });
}

let updateStarted = false;
let updateLeaving = false;

export function UpdateScreen({ context }: { context: SetupContext }) {
  const { phase, progress, failure, announcement, run } = useRun<InstallOptions>();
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
      failure,
      task: "install",
      refused: phase === "refused",
      onRetry: update,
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
