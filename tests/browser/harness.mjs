// Shared set-up for the page's browser tests: Debian's Chromium driven by playwright-core against
// the stand-in host, with a page per test and checks that the page raised no error.
import assert from "node:assert/strict";
import { accessSync, constants, mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { delimiter, join } from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { startStandInHost } from "./stand-in-host.mjs";

const require = createRequire(new URL("../../ui/package.json", import.meta.url));
const { chromium } = require("playwright-core");

export const REPO = fileURLToPath(new URL("../../", import.meta.url));
export const DIST = join(REPO, "ui", "dist");
export const SCREENS = join(REPO, "docs", "screens");

/** The Chromium to drive: $VORLEN_TEST_CHROMIUM, else the first chromium on PATH. */
export function findChromium() {
  const configured = process.env.VORLEN_TEST_CHROMIUM;
  if (configured) return configured;
  const names = ["chromium", "chromium-browser", "google-chrome", "google-chrome-stable"];
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of names) {
      const path = join(dir, name);
      try {
        accessSync(path, constants.X_OK);
        return path;
      } catch {
        // Not here.
      }
    }
  }
  throw new Error("No Chromium found: install Debian's chromium or set VORLEN_TEST_CHROMIUM.");
}

export async function launchBrowser() {
  const args = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ];
  // Chromium refuses to start as root with its sandbox on; users are never root.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: findChromium(), headless: true, args });
}

/**
 * Starts a stand-in host with the given options and opens the page in a new window (560 by 440
 * unless told otherwise; framed: the address says the window has a frame of its own; locale: the
 * browser's languages).
 * Returns { host, page, problems, close }; problems collects script errors and policy violations.
 */
export async function openSetup(
  browser,
  hostOptions = {},
  {
    reducedMotion = "no-preference",
    waitForScreen = true,
    framed = false,
    viewport = { width: 560, height: 440 },
    bypassCSP = false,
    deviceScaleFactor = 1,
    locale = "en-US",
  } = {},
) {
  const host = await startStandInHost({ distDir: DIST, ...hostOptions });
  const context = await browser.newContext({ viewport, reducedMotion, bypassCSP, deviceScaleFactor, locale });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (/Content Security Policy|Refused to/i.test(message.text())) problems.push(`console: ${message.text()}`);
  });
  // A window with a frame of its own is told so by the address.
  await page.goto(framed ? `${host.origin}/?framed#${host.token}` : host.url);
  if (waitForScreen) await page.locator(".frame").waitFor();
  return {
    host,
    page,
    problems,
    async close() {
      await context.close();
      await host.close();
      assert.deepEqual(problems, [], "the page reported problems");
    },
  };
}

/**
 * One browser for the tests of a file (started before them, closed after them). Returns
 * { browser(), withSetup(hostOptions, body, pageOptions) }: withSetup runs body with a fresh
 * stand-in host and page, then closes both and checks that the page raised no error.
 */
export function sharedBrowser() {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  return {
    browser: () => browser,
    async withSetup(hostOptions, body, pageOptions) {
      const setup = await openSetup(browser, hostOptions, pageOptions);
      try {
        await body(setup);
      } finally {
        await setup.close();
      }
    },
  };
}

/** Polls read() until it returns a value that check accepts; fails with the last value seen. */
export async function until(read, check, what, timeoutMs = 3000) {
  const deadline = Date.now() + timeoutMs;
  let value;
  for (;;) {
    value = await read();
    if (check(value)) return value;
    if (Date.now() > deadline) assert.fail(`${what}: last value ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

/** Waits until a real event stream is open, so that progress events reach the page. */
export async function streamReady(host) {
  await host.waitForEventStream(1);
}

/** The footer buttons as { text, disabled }, left to right. */
export function footerButtons(page) {
  return page
    .locator(".footer button")
    .evaluateAll((buttons) => buttons.map((button) => ({ text: button.textContent.trim(), disabled: button.disabled })));
}

export function titleBarClose(page) {
  return page.locator(".titlebar").getByRole("button", { name: "Close" });
}

/** Computed style values of the first element matching the selector. */
export function styleOf(page, selector, properties) {
  return page.locator(selector).first().evaluate(
    (element, names) => {
      const style = getComputedStyle(element);
      return Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name)]));
    },
    properties,
  );
}

export async function screenshot(page, name) {
  mkdirSync(SCREENS, { recursive: true });
  // Let transitions settle, and hold the moving bar still, so the same screen gives the same picture.
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(SCREENS, `${name}.png`), animations: "disabled", caret: "hide" });
}

/** Answers the next open call of a command once it has arrived. */
export async function answer(host, command, count, how) {
  const call = await host.waitForCall(command, count);
  how(call);
  return call;
}
