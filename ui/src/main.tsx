// Starts the setup page and the page-wide behaviour of a setup window (no browser menus, reloads or zoom).
import { render } from "preact";
import { App, applyLanguage } from "./app";
import { hasOwnFrame, tabStorage, takeTokenFromAddress } from "./host";
import { pageLanguage } from "./i18n";
import "./index.css";

takeTokenFromAddress();
// Until the host names the language (and where it never answers), the browser's languages choose it.
applyLanguage(pageLanguage(undefined));

// The page's area, in CSS pixels, whatever the frame around it.
const PAGE_WIDTH = 560;
const PAGE_HEIGHT = 440;
const FITTED_KEY = "vorlen-setup-fitted";

/**
 * The browser sizes its window with the frame included: once per tab, grow the window by what the
 * frame takes, so the page itself has its size, and keep the window centred where it was. A
 * window manager may round the first step, so the size is checked twice more.
 */
function fitWindowToPage(attempts = 3) {
  if (attempts === 3) {
    try {
      if (tabStorage()?.getItem(FITTED_KEY)) return;
      tabStorage()?.setItem(FITTED_KEY, "1");
    } catch {
      // Without storage the window is fitted on every load.
    }
  }
  const wider = PAGE_WIDTH - window.innerWidth;
  const taller = PAGE_HEIGHT - window.innerHeight;
  if ((wider === 0 && taller === 0) || attempts === 0) return;
  window.resizeBy(wider, taller);
  window.moveBy(-Math.trunc(wider / 2), -Math.trunc(taller / 2));
  setTimeout(() => fitWindowToPage(attempts - 1), 250);
}

if (hasOwnFrame()) {
  if (document.readyState === "complete") fitWindowToPage();
  else window.addEventListener("load", () => fitWindowToPage(), { once: true });
}

// A setup window is not a browser tab: no context menu, no file drops, no reload, print, find or zoom.
const BLOCKED_KEYS = new Set(["r", "p", "f", "g", "s", "u", "o", "j", "h", "+", "-", "=", "0"]);

window.addEventListener("contextmenu", (event) => event.preventDefault(), { capture: true });
window.addEventListener("dragover", (event) => event.preventDefault(), { capture: true });
window.addEventListener("drop", (event) => event.preventDefault(), { capture: true });
window.addEventListener(
  "keydown",
  (event) => {
    const key = event.key.toLowerCase();
    const browserShortcut = (event.ctrlKey || event.metaKey) && BLOCKED_KEYS.has(key);
    const browserKey =
      key === "f5" || key === "f3" || key === "f7" || key === "browserback" || key === "browserforward";
    const history = event.altKey && (key === "arrowleft" || key === "arrowright");
    if (browserShortcut || browserKey || history) event.preventDefault();
  },
  { capture: true },
);
window.addEventListener(
  "wheel",
  (event) => {
    if (event.ctrlKey) event.preventDefault();
  },
  { capture: true, passive: false },
);

render(<App />, document.body);
