// The uninstall screen.
import { useState } from "preact/hooks";
import { Button, Option, startView } from "./frame";
import { invoke, leaveSetup } from "./host";
import { TrashIcon } from "./icons";
import { t } from "./i18n";
import { closeView, failedView, failureDetails } from "./result";
import { runningView } from "./running";
import { clipsSentence, hasClips, keptSentence, uninstallSubtitle } from "./texts";
import type { UninstallOptions, SetupContext } from "./types";
import { useRun } from "./useRun";

function uninstallCommand(options: UninstallOptions) {
  return () => invoke("uninstall", { options });
}

export function UninstallScreen({ context }: { context: SetupContext }) {
  const { phase, progress, failure, options: ranWith, announcement, run } = useRun<UninstallOptions>();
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
      closingGraceSeconds: context.isVorlenRunning ? context.closingGraceSeconds : undefined,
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
      failure,
      task: "uninstall",
      refused: phase === "refused",
      onRetry: () => start(lastOptions),
      onClose: leaveSetup,
      details: failureDetails(context, failure),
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
