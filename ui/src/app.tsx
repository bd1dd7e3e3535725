// The setup page: start-up, then the screen of the setup's mode.
import { useEffect, useState } from "preact/hooks";
import { invoke } from "./host";
import { pageLanguage, setLanguage, t, type Language } from "./i18n";
import { InstallScreen, UpdateScreen } from "./install";
import { closeView } from "./result";
import { errorText } from "./texts";
import type { SetupContext } from "./types";
import { UninstallScreen } from "./uninstall";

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
