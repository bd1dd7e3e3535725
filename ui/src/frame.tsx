// The frame every screen shares: its title bar, header, keys and footer, and the controls in it.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import wordmarkUrl from "./assets/vorlen-wordmark.svg";
import { hasOwnFrame, leaveSetup, minimizeWindow, startDragging, toggleMaximize } from "./host";
import { CrossIcon, MinusIcon, WarningIcon } from "./icons";
import { t } from "./i18n";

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

export function Frame({ subtitle, busy, view, buttons, children, announcement = "", onEscape, onClose }: FrameProps) {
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

export interface ButtonProps {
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

export function Button({
  variant = "primary",
  icon,
  disabled,
  main,
  cancel,
  autofocus,
  onClick,
  children,
}: ButtonProps) {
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

export function Intro({ title, description }: { title: string; description: string }) {
  return (
    <div class="intro">
      <h1>{title}</h1>
      <p class="dimmed">{description}</p>
    </div>
  );
}

export function Notice({ tone, children }: { tone: "warning" | "error"; children: ComponentChildren }) {
  return (
    <div class={`notice notice-${tone}`} role={tone === "error" ? "alert" : "note"}>
      <WarningIcon />
      <p>{children}</p>
    </div>
  );
}

/** The warning of a screen that would replace a newer installed Vorlen with this older one. */
export function DowngradeNotice({ installed }: { installed: string }) {
  return <Notice tone="warning">{t("downgradeWarning", { installed })}</Notice>;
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

export function Option({
  id,
  label,
  description,
  reserve,
  checked,
  disabled,
  danger,
  card = true,
  onChange,
}: OptionProps) {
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

export function startView({ subtitle, title, description, action, focusCancel, notices, children }: StartViewProps) {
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
