// Starts the setup page and the page-wide behaviour of a setup window (no browser menus, reloads or zoom).
import { render } from "preact";
import { App } from "./app";
import { takeTokenFromAddress } from "./host";
import "./index.css";

takeTokenFromAddress();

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
    const browserKey = key === "f5" || key === "f3" || key === "f7" || key === "browserback" || key === "browserforward";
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
