// Contrast of every screen, computed from the page's own styles: each text at 4.5:1 or more
// against what is behind it, each control's boundary (check boxes, the bar's track and fill, the
// title bar's icons) at 3:1 or more, at 100 % and 150 %.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { answer, sharedBrowser, streamReady, until } from "./harness.mjs";
import { sampleContext } from "./stand-in-host.mjs";

const { withSetup } = sharedBrowser();

const CLIPS = {
  folder: "C:\\Users\\ana\\Videos\\Vorlen",
  count: 3,
  bytes: 3 * 1024 ** 3,
};
const UNINSTALL = sampleContext({
  mode: "uninstall",
  installedVersion: "0.1.0",
  clips: CLIPS,
});
const FAILURE =
  "Vorlen could not be replaced: C:\\Users\\ana\\AppData\\Local\\Vorlen\\vorlen.exe is in use by another program. " +
  "Close that program, then try again. Nothing was changed.";

/** Clicks the screen's main button and waits for its run to be shown with some progress. */
async function running({ host, page }, button, command) {
  await streamReady(host);
  await page.getByRole("button", { name: button }).click();
  const call = await host.waitForCall(command);
  host.emitProgress(42.0, "Copying files");
  await until(
    () => page.locator(".bar-fill").count(),
    (n) => n === 1,
    "the bar",
  );
  return call;
}

async function finished(setup, button, command, how, heading) {
  await setup.page.getByRole("button", { name: button }).click();
  await answer(setup.host, command, 1, how);
  await setup.page.getByRole("heading", { name: heading }).waitFor();
}

const SCREENS = [
  { name: "start-up failure", host: { contextError: "unknown path" } },
  { name: "install", host: {} },
  { name: "install in a framed window", host: {}, page: { framed: true } },
  {
    name: "install with both notices",
    host: {
      context: sampleContext({
        isVorlenRunning: true,
        isPayloadAvailable: false,
      }),
    },
  },
  {
    name: "reinstall",
    host: { context: sampleContext({ installedVersion: "0.1.0" }) },
  },
  {
    name: "installing",
    host: {},
    reach: (setup) => running(setup, "Install", "install"),
  },
  {
    name: "closing a running Vorlen",
    host: { context: sampleContext({ isVorlenRunning: true }) },
    reach: async ({ host, page }) => {
      await streamReady(host);
      await page.getByRole("button", { name: "Install" }).click();
      await host.waitForCall("install");
      host.emitProgress(2.0, "Closing Vorlen");
      await page.locator(".closing-notice").waitFor();
    },
  },
  {
    name: "installed",
    host: {},
    reach: (setup) =>
      finished(
        setup,
        "Install",
        "install",
        (call) => call.resolve(null),
        "Vorlen is installed",
      ),
  },
  {
    name: "install failed",
    host: {},
    reach: (setup) =>
      finished(
        setup,
        "Install",
        "install",
        (call) => call.reject(FAILURE),
        "Installation failed",
      ),
  },
  { name: "uninstall, nothing ticked", host: { context: UNINSTALL } },
  {
    name: "uninstall with clips ticked",
    host: { context: UNINSTALL },
    reach: ({ page }) =>
      page.getByRole("checkbox", { name: "Remove my clips" }).check(),
  },
  {
    name: "uninstall without clips",
    host: { context: { ...UNINSTALL, clips: null } },
  },
  {
    name: "uninstalling",
    host: { context: UNINSTALL },
    reach: (setup) => running(setup, "Uninstall", "uninstall"),
  },
  {
    name: "uninstalled",
    host: { context: UNINSTALL },
    reach: (setup) =>
      finished(
        setup,
        "Uninstall",
        "uninstall",
        (call) => call.resolve(null),
        "Vorlen has been removed",
      ),
  },
  {
    name: "uninstall failed",
    host: { context: UNINSTALL },
    reach: (setup) =>
      finished(
        setup,
        "Uninstall",
        "uninstall",
        (call) => call.reject(FAILURE),
        "Uninstall did not finish",
      ),
  },
  { name: "updating", host: { context: sampleContext({ mode: "update" }) } },
];

/** Runs in the page: every text and control boundary below the wanted contrast, as lines. */
function lowContrast() {
  const parse = (colour) => {
    const parts = (colour.match(/[\d.]+/g) ?? ["0", "0", "0", "0"]).map(Number);
    return [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
  };
  const over = (top, bottom) =>
    [0, 1, 2].map((i) => top[i] * top[3] + bottom[i] * (1 - top[3])).concat(1);
  const luminance = (colour) => {
    const [r, g, b] = colour.slice(0, 3).map((part) => {
      const value = part / 255;
      return value <= 0.04045
        ? value / 12.92
        : ((value + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (first, second) => {
    const [light, dark] = [luminance(first), luminance(second)].sort(
      (a, b) => b - a,
    );
    return (light + 0.05) / (dark + 0.05);
  };
  // What shows behind an element: its own background over those of its ancestors.
  const behind = (element) => {
    const layers = [];
    for (let at = element; at; at = at.parentElement)
      layers.push(parse(getComputedStyle(at).backgroundColor));
    return layers
      .reverse()
      .reduce((colour, layer) => over(layer, colour), [255, 255, 255, 1]);
  };
  const opacity = (element) => {
    let value = 1;
    for (let at = element; at; at = at.parentElement)
      value *= Number(getComputedStyle(at).opacity);
    return value;
  };
  const shown = (colour, element, background) => {
    const [r, g, b, a] = parse(colour);
    return over([r, g, b, a * opacity(element)], background);
  };
  const found = [];
  const check = (what, element, foreground, background, least) => {
    const value = ratio(foreground, background);
    if (value < least) {
      found.push(
        `${what} in ${element.className || element.tagName}: ${value.toFixed(2)}:1 (least ${least}:1)`,
      );
    }
  };

  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    const element = node.parentElement;
    if (
      !text ||
      !element ||
      element.closest(".visually-hidden, .option-reserve, title")
    )
      continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    if (
      range.getClientRects().length === 0 ||
      getComputedStyle(element).visibility !== "visible"
    )
      continue;
    const background = behind(element);
    check(
      `text "${text.slice(0, 40)}"`,
      element,
      shown(getComputedStyle(element).color, element, background),
      background,
      4.5,
    );
  }

  for (const box of document.querySelectorAll("input[type=checkbox]")) {
    const style = getComputedStyle(box);
    const around = behind(box.parentElement);
    const boundary =
      parseFloat(style.borderTopWidth) > 0
        ? style.borderTopColor
        : style.backgroundColor;
    check(
      `the box of "${box.closest(".option")?.querySelector(".option-label")?.textContent}"`,
      box,
      shown(boundary, box, around),
      around,
      3,
    );
  }
  for (const bar of document.querySelectorAll(".bar")) {
    const around = behind(bar.parentElement);
    const track = behind(bar);
    check("the bar's track", bar, track, around, 3);
    const fill = bar.querySelector(".bar-fill");
    check(
      "the bar's fill",
      fill,
      shown(getComputedStyle(fill).backgroundColor, fill, track),
      track,
      3,
    );
  }
  for (const button of document.querySelectorAll(".titlebar-button")) {
    const background = behind(button);
    check(
      `the icon of "${button.getAttribute("aria-label")}"`,
      button,
      shown(getComputedStyle(button).color, button, background),
      background,
      3,
    );
  }
  return found;
}

/** The low contrasts of the page once its colours have eased in over their transitions. */
async function measured(page) {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a instanceof CSSTransition)
        .map((a) => a.finished),
    ),
  );
  return page.evaluate(lowContrast);
}

describe("contrast of every screen", () => {
  for (const deviceScaleFactor of [1, 1.5]) {
    for (const screen of SCREENS) {
      it(`${screen.name} at ${deviceScaleFactor * 100} %`, async () => {
        await withSetup(
          screen.host,
          async (setup) => {
            await screen.reach?.(setup);
            assert.deepEqual(await measured(setup.page), []);
          },
          { ...screen.page, deviceScaleFactor },
        );
      });
    }
  }

  it("finds a low contrast where there is one", async () => {
    await withSetup(
      { context: UNINSTALL },
      async ({ page }) => {
        await page.addStyleTag({
          content:
            ".option input { border-color: #363636 } .subtitle { color: #6a6a6a }",
        });
        const found = await measured(page);
        assert.ok(
          found.some((line) => line.startsWith('the box of "Remove my clips"')),
          found.join("\n"),
        );
        assert.ok(
          found.some((line) => line.includes("in subtitle")),
          found.join("\n"),
        );
      },
      { bypassCSP: true },
    );
  });
});
