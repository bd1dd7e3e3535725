// Browser tests of the page as a window: with and without a frame of its own, what fits at
// 560 by 440, the dialog keys, reloads during a run, late event streams, High Contrast and the
// accessibility checks of every screen.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { describe, it } from "node:test";
import {
  answer,
  footerButtons,
  screenshot,
  sharedBrowser,
  until,
} from "./harness.mjs";
import { sampleContext } from "./stand-in-host.mjs";

const require = createRequire(
  new URL("../../ui/package.json", import.meta.url),
);
const AXE = require.resolve("axe-core/axe.min.js");

const BUSY_TEXT =
  "Another Vorlen Setup is already installing or removing Vorlen. Wait for it to finish, then try again.";
const CLIPS = { folder: "C:\\Users\\ana\\Videos\\Vorlen", count: 3, bytes: 3 * 1024 ** 3 };
const LONG_DIR = `C:\\Users\\${"b".repeat(200 - "C:\\Users\\\\AppData\\Local\\Vorlen".length)}\\AppData\\Local\\Vorlen`;

const { withSetup } = sharedBrowser();

const activeElement = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    return element === document.body
      ? "body"
      : (element?.getAttribute("role") ?? element?.textContent?.trim());
  });

const count = (host, command) =>
  host.commandNames().filter((name) => name === command).length;

async function settle(page) {
  await page.waitForTimeout(300);
}

describe("the window's frame", () => {
  const frames = [
    {
      name: "a window without a frame of its own",
      framed: false,
      titleBar: 1,
      headerTop: 36,
    },
    {
      name: "a window with the browser's frame",
      framed: true,
      titleBar: 0,
      headerTop: 0,
    },
  ];
  for (const c of frames) {
    it(`draws ${c.titleBar ? "its own" : "no"} title bar in ${c.name}`, async () => {
      await withSetup(
        {},
        async ({ page }) => {
          assert.equal(await page.locator(".titlebar").count(), c.titleBar);
          assert.equal(
            await page.getByRole("button", { name: "Minimize" }).count(),
            c.titleBar,
          );
          const headerTop = await page
            .locator(".header")
            .evaluate((header) => header.getBoundingClientRect().top);
          assert.equal(headerTop, c.headerTop);
          assert.equal(await page.title(), "Vorlen Setup");
          const icon = await page.evaluate(async () => {
            const link = document.querySelector("link[rel=icon]");
            const response = await fetch(link.href);
            return {
              type: response.headers.get("content-type"),
              body: await response.text(),
            };
          });
          assert.equal(icon.type, "image/svg+xml");
          assert.match(
            icon.body,
            /<svg[^>]*viewBox="0 0 256 256"/,
            "the program's own icon drawing",
          );
          assert.deepEqual(await footerButtons(page), [
            { text: "Cancel", disabled: false },
            { text: "Install", disabled: false },
          ]);
        },
        { framed: c.framed },
      );
    });
  }

  it("keeps a centred 560 px column with the footer at the bottom in a larger window", async () => {
    await withSetup(
      {},
      async ({ page }) => {
        const layout = await page.evaluate(() => {
          const box = (selector) =>
            document.querySelector(selector).getBoundingClientRect();
          return {
            intro: box(".intro").left,
            introWidth: box(".intro").width,
            footer: box(".footer").bottom,
          };
        });
        assert.deepEqual(layout, {
          intro: (1200 - 560) / 2 + 32,
          introWidth: 560 - 64,
          footer: 800,
        });
      },
      { framed: true, viewport: { width: 1200, height: 800 } },
    );
  });
});

describe("what fits at 560 by 440", () => {
  const cases = [
    { name: "with a title bar", framed: false },
    { name: "with the browser's frame", framed: true },
  ];
  for (const c of cases) {
    it(`shows the running warning, a 200-character folder and the shortcut option without scrolling ${c.name}`, async () => {
      assert.equal(LONG_DIR.length, 200);
      const context = sampleContext({
        installDir: LONG_DIR,
        isVorlenRunning: true,
      });
      await withSetup(
        { context },
        async ({ page }) => {
          const fold = await page.evaluate(() => {
            const body = document.querySelector(".body");
            const visible = body.getBoundingClientRect().bottom;
            const parts = [
              ".intro",
              ".notice-warning",
              ".location",
              "#desktop-shortcut-label",
            ].map((selector) => {
              const element = document.querySelector(selector);
              return [
                selector,
                element.getBoundingClientRect().bottom <= visible,
              ];
            });
            const order = [...document.querySelectorAll(".stack > *")].map(
              (element) => element.classList[0],
            );
            return {
              parts,
              scrolls: body.scrollHeight > body.clientHeight,
              order,
            };
          });
          assert.deepEqual(
            fold.parts,
            [
              ".intro",
              ".notice-warning",
              ".location",
              "#desktop-shortcut-label",
            ].map((selector) => [selector, true]),
          );
          assert.equal(fold.scrolls, false);
          assert.deepEqual(
            fold.order,
            ["notice", "card", "option"],
            "the notice comes before the cards",
          );
          const path = page.locator(".location .path");
          assert.equal(await path.getAttribute("title"), LONG_DIR);
          const line = await path.evaluate((element) => [
            element.scrollWidth > element.clientWidth,
            element.offsetHeight,
          ]);
          assert.equal(line[0], true, "the folder is cut, not wrapped");
          assert.ok(line[1] < 25, `one line high: ${line[1]}`);
        },
        { framed: c.framed },
      );
    });
  }
});

describe("dialog keys", () => {
  it("install screen: the main button has the focus, Enter on an option installs, Esc cancels", async () => {
    await withSetup({}, async ({ host, page }) => {
      assert.equal(await activeElement(page), "Install");
      await page.keyboard.press("Escape");
      await host.waitForCall("exit_setup");
      assert.equal(count(host, "install"), 0);
    });
    await withSetup({}, async ({ host, page }) => {
      await page
        .getByRole("checkbox", { name: "Create a desktop shortcut" })
        .focus();
      await page.keyboard.press("Space");
      await page.keyboard.press("Enter");
      const call = await host.waitForCall("install");
      assert.deepEqual(call.args, { options: { desktopShortcut: false } });
    });
  });

  it("uninstall screen: Cancel has the focus and Enter never means Uninstall unless it has the focus", async () => {
    const context = sampleContext({
      mode: "uninstall",
      installedVersion: "0.1.0",
      clips: CLIPS,
    });
    await withSetup({ context }, async ({ host, page }) => {
      assert.equal(await activeElement(page), "Cancel");
      await page.getByRole("checkbox", { name: "Remove my settings" }).focus();
      await page.keyboard.press("Enter");
      await settle(page);
      assert.equal(
        count(host, "uninstall"),
        0,
        "Enter on an option does not uninstall",
      );
      await page.getByRole("button", { name: "Uninstall" }).focus();
      await page.keyboard.press("Enter");
      await host.waitForCall("uninstall");
    });
    await withSetup({ context }, async ({ host, page }) => {
      await page.keyboard.press("Enter");
      await host.waitForCall("exit_setup");
      assert.equal(
        count(host, "uninstall"),
        0,
        "Enter on the first focus leaves, never uninstalls",
      );
    });
  });

  it("a running screen ignores Enter and Esc and keeps the focus on its progress bar", async () => {
    await withSetup({}, async ({ host, page }) => {
      await page.keyboard.press("Enter");
      await host.waitForCall("install");
      await until(
        () => activeElement(page),
        (role) => role === "progressbar",
        "the bar has the focus",
      );
      await page.keyboard.press("Escape");
      await page.keyboard.press("Enter");
      await settle(page);
      assert.equal(count(host, "exit_setup"), 0);
      assert.equal(count(host, "install"), 1);
      assert.equal(await activeElement(page), "progressbar");
    });
  });

  it("a failed run: the result has the focus, Enter tries again, Esc closes", async () => {
    await withSetup({}, async ({ host, page }) => {
      await page.keyboard.press("Enter");
      await answer(host, "install", 1, (call) => call.reject("disk full"));
      await page
        .getByRole("heading", { name: "Installation failed" })
        .waitFor();
      assert.equal(
        await page.evaluate(() => document.activeElement.matches(".result")),
        true,
      );
      await page.keyboard.press("Enter");
      await answer(host, "install", 2, (call) => call.reject("disk full"));
      await page
        .getByRole("heading", { name: "Installation failed" })
        .waitFor();
      await until(
        () => page.evaluate(() => document.activeElement.matches(".result")),
        Boolean,
        "result focused again",
      );
      await page.keyboard.press("Escape");
      await host.waitForCall("exit_setup");
    });
  });

  it("a finished install: Enter finishes and starts Vorlen, Esc closes without starting it", async () => {
    for (const { key, launches } of [
      { key: "Enter", launches: 1 },
      { key: "Escape", launches: 0 },
    ]) {
      await withSetup({}, async ({ host, page }) => {
        await page.keyboard.press("Enter");
        await answer(host, "install", 1, (call) => call.resolve(null));
        await page.getByRole("heading", { name: "Vorlen is installed" }).waitFor();
        await page.keyboard.press(key);
        await host.waitForCall("exit_setup");
        await settle(page);
        assert.equal(count(host, "launch_vorlen"), launches, key);
      });
    }
  });

  it("a finished uninstall closes on Esc", async () => {
    const context = sampleContext({ mode: "uninstall", installedVersion: "0.1.0" });
    await withSetup({ context }, async ({ host, page }) => {
      await page.getByRole("button", { name: "Uninstall" }).click();
      await answer(host, "uninstall", 1, (call) => call.resolve(null));
      await page.getByRole("heading", { name: "Vorlen has been removed" }).waitFor();
      await page.keyboard.press("Escape");
      await host.waitForCall("exit_setup");
    });
  });

  it("a start that failed closes on Esc", async () => {
    await withSetup(
      { contextError: "unknown path" },
      async ({ host, page }) => {
        await page.keyboard.press("Escape");
        await host.waitForCall("exit_setup");
      },
    );
  });
});

async function progressShown(page) {
  return page.locator(".progress-view").evaluate((view) => ({
    title: view.querySelector("h1").textContent,
    label: view.querySelector(".progress-label").textContent,
    percent: view.querySelector(".progress-percent").textContent,
  }));
}

describe("a reload during a run", () => {
  it("shows the run's progress, then its success, with the token kept for the tab", async () => {
    await withSetup({}, async ({ host, page }) => {
      await host.waitForEventStream(1);
      await page.getByRole("button", { name: "Install" }).click();
      const install = await host.waitForCall("install");
      host.emitProgress(42.0, "Copying files");
      await until(
        () => progressShown(page),
        (shown) => shown.percent === "42%",
        "progress before the reload",
      );

      await page.reload();
      await page.locator(".progress-view").waitFor();
      assert.deepEqual(await progressShown(page), {
        title: "Installing Vorlen",
        label: "Copying files",
        percent: "42%",
      });
      assert.equal(
        count(host, "setup_context"),
        2,
        "the reloaded page still reaches the host",
      );
      assert.equal(count(host, "install"), 1, "the run is not started again");
      assert.equal(host.calls.at(-1).headers["x-setup-token"], host.token);
      host.emitProgress(88.0, "Creating shortcuts");
      await until(
        () => progressShown(page),
        (shown) => shown.label === "Creating shortcuts",
        "live progress",
      );
      host.emitProgress(100.0, "Done");
      install.resolve(null);
      await page
        .getByRole("heading", { name: "Vorlen is installed" })
        .waitFor();
      await page.getByRole("button", { name: "Finish" }).click();
      await host.waitForCall("exit_setup");
    });
  });

  it("shows the run's own failure when it fails after the reload", async () => {
    await withSetup({}, async ({ host, page }) => {
      await host.waitForEventStream(1);
      await page.getByRole("button", { name: "Install" }).click();
      const install = await host.waitForCall("install");
      host.emitProgress(2.0, "Closing Vorlen");
      await page.reload();
      await page.locator(".progress-view").waitFor();
      assert.equal((await progressShown(page)).label, "Closing Vorlen");
      install.reject("Access is denied. (os error 5)");
      await page.getByRole("heading", { name: "Installation failed" }).waitFor({ timeout: 10000 });
      assert.equal(await page.locator(".result-description").textContent(), "Access is denied. (os error 5)");
      await page.getByRole("button", { name: "Try again" }).click();
      const again = await host.waitForCall("install", 2);
      assert.deepEqual(again.args, install.args, "the same options again");
    });
  });

  it("lets a reloaded update follow its run to the end, without a second run", async () => {
    const context = sampleContext({
      mode: "update",
      installedVersion: "0.0.9",
      hasDesktopShortcut: true,
    });
    await withSetup({ context }, async ({ host, page }) => {
      const install = await host.waitForCall("install");
      host.emitProgress(10.0, "Copying files");
      await page.reload();
      await page.locator(".progress-view").waitFor();
      await until(
        () => progressShown(page),
        (shown) => shown.percent === "10%",
        "the run's progress after the reload",
      );
      host.emitProgress(100.0, "Done");
      install.resolve(null);
      await host.waitForCall("exit_setup", 1, 10000);
      assert.equal(count(host, "install"), 1);
      // The host starts Vorlen once the setup closes; the page never does after an update.
      assert.equal(count(host, "launch_vorlen"), 0);
    });
  });

  it("shows the outcome of a run that ended while the page was reloading", async () => {
    const cases = [
      { name: "success", end: (call) => call.resolve(null), heading: "Vorlen is installed", text: null },
      { name: "failure", end: (call) => call.reject("The disk is full."), heading: "Installation failed", text: "The disk is full." },
    ];
    for (const { name, end, heading, text } of cases) {
      const held = ["install", "setup_context"];
      await withSetup(
        { held },
        async ({ host, page }) => {
          (await host.waitForCall("setup_context", 1)).resolve(sampleContext());
          await host.waitForEventStream(1);
          await page.getByRole("button", { name: "Install" }).click();
          const install = await host.waitForCall("install");
          host.emitProgress(60.0, "Copying files");
          await until(() => progressShown(page), (shown) => shown.percent === "60%", `${name}: progress before the reload`);
          // The run ends while the reloaded page waits for its context: only the replay can tell it.
          await page.reload();
          const context = await host.waitForCall("setup_context", 2);
          end(install);
          context.resolve(sampleContext());
          await page.getByRole("heading", { name: heading }).waitFor();
          if (text !== null) assert.equal(await page.locator(".result-description").textContent(), text, name);
          assert.equal(count(host, "install"), 1, `${name}: the run is not started again`);
        },
        { waitForScreen: false },
      );
    }
  });

  it("tells a refusal by another setup as information, not as a failure", async () => {
    await withSetup({}, async ({ host, page }) => {
      await host.waitForEventStream(1);
      await page.getByRole("button", { name: "Install" }).click();
      await answer(host, "install", 1, (call) => call.reject(BUSY_TEXT, { busy: true }));
      await page.locator(".result-info").waitFor();
      assert.equal(await page.locator(".result-description").textContent(), BUSY_TEXT);
      assert.equal(await page.locator(".result-error").count(), 0, "not shown as a failure");
      const colours = await page.locator(".result-badge").evaluate((badge) => {
        const probe = document.createElement("span");
        probe.style.color = "var(--vorlen-error)";
        document.body.append(probe);
        const error = getComputedStyle(probe).color;
        probe.remove();
        return { badge: getComputedStyle(badge).color, error };
      });
      assert.notEqual(colours.badge, colours.error, "the badge is not in the error colour");
      await page.getByRole("button", { name: "Try again" }).waitFor();
    });
  });

  // Leaving asks nothing: a run goes on and the host shows its end in its own window, so no run
  // (an install started by a click, an update started by itself) keeps the browser's question.
  const leavingIsQuestioned = (page) =>
    page.evaluate(() => {
      const event = new Event("beforeunload", { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    });

  it("asks nothing when the page is left, before, during or after an install", async () => {
    await withSetup({}, async ({ host, page }) => {
      await host.waitForEventStream(1);
      assert.equal(await leavingIsQuestioned(page), false, "before the run");
      await page.getByRole("button", { name: "Install" }).click();
      const install = await host.waitForCall("install");
      await page.locator(".progress-view").waitFor();
      assert.equal(await leavingIsQuestioned(page), false, "during the run");
      install.reject("The disk is full.");
      await page.getByRole("heading", { name: "Installation failed" }).waitFor();
      assert.equal(await leavingIsQuestioned(page), false, "after a failed run");
      await page.getByRole("button", { name: "Try again" }).click();
      const again = await host.waitForCall("install", 2);
      await page.locator(".progress-view").waitFor();
      assert.equal(await leavingIsQuestioned(page), false, "during the second run");
      again.resolve(null);
      await page.getByRole("heading", { name: "Vorlen is installed" }).waitFor();
      assert.equal(await leavingIsQuestioned(page), false, "after a finished run");
    });
  });

  it("asks nothing when the page is left during an update", async () => {
    await withSetup({ context: sampleContext({ mode: "update", installedVersion: "0.0.9" }) }, async ({ host, page }) => {
      const update = await host.waitForCall("install");
      await page.locator(".progress-view").waitFor();
      assert.equal(await leavingIsQuestioned(page), false);
      update.resolve(null);
    });
  });

  it("keeps a finished screen after a reload", async () => {
    const context = sampleContext({
      mode: "uninstall",
      installedVersion: "0.1.0",
      clips: CLIPS,
    });
    await withSetup({ context }, async ({ host, page }) => {
      await page.getByRole("checkbox", { name: "Remove my clips" }).check();
      await page.getByRole("button", { name: "Uninstall" }).click();
      await answer(host, "uninstall", 1, (call) => call.resolve(null));
      await page
        .getByRole("heading", { name: "Vorlen has been removed" })
        .waitFor();
      await page.reload();
      await page
        .getByRole("heading", { name: "Vorlen has been removed" })
        .waitFor();
      assert.equal(
        await page.locator(".result-description").textContent(),
        "Vorlen was removed. We kept your settings.",
      );
      assert.equal(count(host, "uninstall"), 1);
    });
  });
});

describe("late event streams", () => {
  it("starts a run only once its event stream is open", async () => {
    const context = sampleContext({
      mode: "update",
      installedVersion: "0.0.9",
    });
    await withSetup({ context, streamDelayMs: 600 }, async ({ host, page }) => {
      const install = await host.waitForCall("install");
      assert.ok(
        host.openedStreams.length > 0,
        "a stream was open before the run",
      );
      assert.ok(
        install.at >= host.openedStreams[0],
        "the run began after its stream was open",
      );
      host.emitProgress(2.0, "Closing Vorlen");
      await until(
        () => progressShown(page),
        (shown) => shown.label === "Closing Vorlen",
        "the first event arrives",
      );
    });
  });

  it("shows a moving bar with the waiting step's label while Vorlen is being closed", async () => {
    await withSetup(
      { context: sampleContext({ mode: "update" }) },
      async ({ host, page }) => {
        await host.waitForCall("install");
        host.emitProgress(2.0, "Closing Vorlen");
        const bar = page.getByRole("progressbar");
        await until(
          () => bar.getAttribute("aria-valuetext"),
          (text) => text === "Closing Vorlen",
          "spoken value",
        );
        assert.equal(
          await bar.getAttribute("aria-valuenow"),
          null,
          "no value while the wait has no known length",
        );
        assert.equal(
          await page
            .locator(".bar-fill")
            .evaluate((fill) => getComputedStyle(fill).animationName),
          "vorlen-slide",
        );
        host.emitProgress(10.0, "Copying files");
        await until(
          () => bar.getAttribute("aria-valuenow"),
          (value) => value === "10",
          "a value again",
        );
      },
    );
  });

  it("announces label changes and milestones politely, not every percent", async () => {
    await withSetup(
      { context: sampleContext({ mode: "update" }) },
      async ({ host, page }) => {
        await host.waitForCall("install");
        const region = page.locator(".frame [role=status][aria-live=polite]");
        const said = [];
        const steps = [
          [2.0, "Closing Vorlen", "Closing Vorlen"],
          [11.0, "Copying files", "Copying files, 11%"],
          [12.0, "Copying files", "Copying files, 11%"],
          [26.0, "Copying files", "25%"],
          [27.0, "Copying files", "25%"],
          [82.0, "Adding uninstaller", "Adding uninstaller, 82%"],
        ];
        for (const [percent, label, expected] of steps) {
          host.emitProgress(percent, label);
          // The wait for Vorlen has no percentage beside its bar.
          const shown = label === "Closing Vorlen" ? "" : `${percent}%`;
          await until(
            () => progressShown(page),
            (now) => now.label === label && now.percent === shown,
            "shown",
          );
          said.push([percent, await region.textContent(), expected]);
        }
        for (const [percent, got, expected] of said)
          assert.equal(got, expected, `after ${percent}%`);
      },
    );
  });
});

// WCAG's contrast of two "rgb(r, g, b)" colours.
function contrast(first, second) {
  const luminance = (colour) => {
    const [r, g, b] = colour.match(/[\d.]+/g).slice(0, 3).map((part) => {
      const value = Number(part) / 255;
      return value <= 0.04045 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

describe("small layout and keyboard matters", () => {
  it("keeps the settings card in place when \"Remove my clips\" is ticked, at any folder length", async () => {
    // Folder names of every length over a line's worth, so that one of them puts the warning on a line of its own.
    const folders = Array.from({ length: 16 }, (_, i) => `${CLIPS.folder}\\${"c".repeat(i * 4)}`);
    const moved = [];
    for (const folder of folders) {
      const context = sampleContext({ mode: "uninstall", installedVersion: "0.1.0", clips: { ...CLIPS, folder } });
      await withSetup({ context }, async ({ page }) => {
        const settingsTop = () =>
          page.getByRole("checkbox", { name: "Remove my settings" }).evaluate((box) => box.closest(".option").getBoundingClientRect().top);
        const before = await settingsTop();
        await page.getByRole("checkbox", { name: "Remove my clips" }).check();
        await until(() => page.locator("#remove-clips-description").textContent(), (text) => text.endsWith("This cannot be undone."), "the warning");
        if ((await settingsTop()) !== before) moved.push(folder);
      });
    }
    assert.deepEqual(moved, [], "the settings card moved");
  });

  it("lets the keyboard reach the whole install path, shown and named in full", async () => {
    await withSetup({ context: sampleContext({ installDir: LONG_DIR }) }, async ({ page }) => {
      const path = page.locator(".location .path");
      assert.equal(await path.getAttribute("title"), LONG_DIR);
      const shown = () =>
        path.evaluate((element) => ({
          cut: element.scrollWidth > element.clientWidth + 1,
          lines: Math.round(element.getBoundingClientRect().height / parseFloat(getComputedStyle(element).lineHeight)),
        }));
      assert.deepEqual(await shown(), { cut: true, lines: 1 }, "one line, cut, without the focus");
      for (let i = 0; i < 10; i++) {
        if (await path.evaluate((element) => element === document.activeElement)) break;
        await page.keyboard.press("Tab");
      }
      assert.equal(await path.evaluate((element) => element === document.activeElement), true, "Tab reaches the path");
      const name = await page.locator(".location .path").evaluate((element) => element.getAttribute("aria-label"));
      assert.equal(name, LONG_DIR);
      assert.equal(await page.getByRole("note", { name: LONG_DIR, exact: true }).count(), 1, "read out in full");
      const focused = await shown();
      assert.equal(focused.cut, false, "the focus shows the whole path");
      assert.ok(focused.lines >= 3, `wrapped over ${focused.lines} lines`);
      assert.equal((await path.evaluate((element) => element.innerText)).replaceAll("\n", ""), LONG_DIR);
      await page.keyboard.press("Tab");
      assert.deepEqual(await shown(), { cut: true, lines: 1 }, "cut again once the focus has gone");
    });
  });
});

describe("the end of a run", () => {
  it("shows the bar full before the result, even when the answer outruns the progress", async () => {
    const cases = [
      { name: "install", context: sampleContext(), button: "Install", command: "install", heading: "Vorlen is installed" },
      {
        name: "uninstall",
        context: sampleContext({ mode: "uninstall", installedVersion: "0.1.0" }),
        button: "Uninstall",
        command: "uninstall",
        heading: "Vorlen has been removed",
      },
    ];
    for (const { name, context, button, command, heading } of cases) {
      await withSetup({ context }, async ({ host, page }) => {
        await host.waitForEventStream(1);
        await page.getByRole("button", { name: button }).click();
        const call = await host.waitForCall(command);
        host.emitProgress(42.0, "Copying files");
        await until(() => progressShown(page), (shown) => shown.percent === "42%", `${name}: progress`);
        // Everything the page shows from now on, as it changes.
        await page.evaluate(() => {
          window.seen = [];
          const look = () => {
            const fill = document.querySelector(".bar-fill");
            window.seen.push({
              at: performance.now(),
              percent: document.querySelector(".progress-percent")?.textContent ?? null,
              fill: fill ? fill.style.width : null,
              result: document.querySelector(".result") !== null,
            });
          };
          new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
        });
        call.resolve(null);
        await page.getByRole("heading", { name: heading }).waitFor();
        // A late event of the ended run moves nothing.
        host.emitProgress(52.0, "Copying files");
        const seen = await page.evaluate(() => window.seen);
        const firstResult = seen.findIndex((look) => look.result);
        const full = seen.findIndex((look) => look.percent === "100%" && look.fill === "100%");
        assert.ok(full >= 0 && full < firstResult, `${name}: the full bar came first: ${JSON.stringify(seen)}`);
        assert.ok(
          seen.slice(full, firstResult).every((look) => look.result || look.percent === "100%"),
          `${name}: the bar stayed full: ${JSON.stringify(seen)}`,
        );
        assert.ok(seen[firstResult].at - seen[full].at >= 200, `${name}: the fill had its transition's time`);
      });
    }
  });
});

describe("the bar's contrast", () => {
  it("shows the track on its background and the fill on the track at 3:1 or more, dark or light", async () => {
    for (const colorScheme of ["dark", "light"]) {
      await withSetup({}, async ({ host, page }) => {
        await page.emulateMedia({ colorScheme });
        await host.waitForEventStream(1);
        await page.getByRole("button", { name: "Install" }).click();
        await host.waitForCall("install");
        host.emitProgress(50.0, "Copying files");
        await until(() => progressShown(page), (shown) => shown.percent === "50%", `${colorScheme}: progress`);
        const colours = await page.locator(".bar").evaluate((bar) => {
          const opaque = (element) => {
            for (let at = element; at; at = at.parentElement) {
              const colour = getComputedStyle(at).backgroundColor;
              if (!/rgba\(.*, 0\)$|transparent/.test(colour)) return colour;
            }
            return "rgb(255, 255, 255)";
          };
          return {
            background: opaque(bar.parentElement),
            track: getComputedStyle(bar).backgroundColor,
            fill: getComputedStyle(bar.querySelector(".bar-fill")).backgroundColor,
          };
        });
        const track = contrast(colours.track, colours.background);
        const fill = contrast(colours.fill, colours.track);
        assert.ok(track >= 3, `${colorScheme}: the track reads at ${track.toFixed(2)}:1 (${JSON.stringify(colours)})`);
        assert.ok(fill >= 3, `${colorScheme}: the fill reads at ${fill.toFixed(2)}:1 (${JSON.stringify(colours)})`);
      });
    }
  });
});

describe("High Contrast", () => {
  for (const colorScheme of ["dark", "light"]) {
    it(`draws the folder icon in CanvasText with forced ${colorScheme} colours`, async () => {
      await withSetup({}, async ({ page }) => {
        await page.emulateMedia({ forcedColors: "active", colorScheme });
        const colours = await page.locator(".location-path .icon").evaluate((icon) => {
          const probe = document.createElement("span");
          probe.style.color = "CanvasText";
          document.body.append(probe);
          const canvasText = getComputedStyle(probe).color;
          probe.remove();
          return { canvasText, icon: getComputedStyle(icon).color };
        });
        assert.equal(colours.icon, colours.canvasText);
      });
    });

    it(`keeps ticks, the bar and the wordmark visible with forced ${colorScheme} colours`, async () => {
      const context = sampleContext({
        mode: "uninstall",
        installedVersion: "0.1.0",
        clips: CLIPS,
      });
      await withSetup({ context }, async ({ host, page }) => {
        await page.emulateMedia({ forcedColors: "active", colorScheme });
        const clips = page.getByRole("checkbox", { name: "Remove my clips" });
        await clips.check();
        assert.equal(
          await clips.evaluate((input) => getComputedStyle(input).appearance),
          "auto",
          "a system checkbox",
        );
        const wordmark = await wordmarkAsShown(page);
        assert.ok(
          contrast(wordmark.glyph, wordmark.disc) >= 3,
          `the play glyph on its disc: ${JSON.stringify(wordmark)}`,
        );
        assert.ok(
          contrast(wordmark.letter, wordmark.canvas) >= 3,
          `the letters on the page: ${JSON.stringify(wordmark)}`,
        );
        await page.getByRole("button", { name: "Uninstall" }).click();
        await host.waitForCall("uninstall");
        host.emitProgress(40.0, "Removing program files");
        await until(
          () =>
            page
              .locator(".bar-fill")
              .evaluate((fill) => fill.getBoundingClientRect().width),
          (width) => width > 100,
          "the fill grows to 40% of the track",
        );
        const bar = await page.locator(".bar").evaluate((track) => {
          const fill = track.querySelector(".bar-fill");
          return {
            track: getComputedStyle(track).borderTopStyle,
            fill: getComputedStyle(fill).backgroundColor,
            adjust: getComputedStyle(fill).forcedColorAdjust,
          };
        });
        assert.equal(bar.track, "solid", "the track is outlined");
        assert.equal(bar.adjust, "none");
        assert.notEqual(bar.fill, "rgba(0, 0, 0, 0)", "the fill has a colour");
      });
    });
  }
});

describe("High Contrast, a disabled option", () => {
  for (const colorScheme of ["dark", "light"]) {
    it(`draws "Remove my clips" without clips in GrayText with forced ${colorScheme} colours`, async () => {
      const context = sampleContext({ mode: "uninstall", installedVersion: "0.1.0", clips: null });
      await withSetup({ context }, async ({ page }) => {
        await page.emulateMedia({ forcedColors: "active", colorScheme });
        const colours = await page.locator(".option-disabled").evaluate((option) => {
          const probe = document.createElement("span");
          probe.style.color = "GrayText";
          document.body.append(probe);
          const grayText = getComputedStyle(probe).color;
          probe.remove();
          return {
            grayText,
            label: getComputedStyle(option.querySelector(".option-label")).color,
            box: getComputedStyle(option.querySelector("input")).appearance,
            disabled: option.querySelector("input").disabled,
          };
        });
        assert.equal(colours.label, colours.grayText);
        assert.equal(colours.box, "auto", "the system's own disabled box");
        assert.equal(colours.disabled, true);
      });
    });
  }
});

/**
 * The wordmark as drawn with its computed filter: the colours of the play glyph, its disc and
 * a letter's stroke, and the page's background behind it.
 */
function wordmarkAsShown(page) {
  return page.locator(".wordmark").evaluate(async (img) => {
    const scale = 4;
    const canvas = document.createElement("canvas");
    canvas.width = 110 * scale;
    canvas.height = 30 * scale;
    const draw = canvas.getContext("2d");
    const image = new Image();
    image.src = img.currentSrc;
    await image.decode();
    draw.filter = getComputedStyle(img).filter;
    draw.drawImage(image, 0, 0, canvas.width, canvas.height);
    const at = (x, y) => `rgb(${[...draw.getImageData(x * scale, y * scale, 1, 1).data.slice(0, 3)].join(", ")})`;
    // In the wordmark's own units: the glyph's middle, the disc left of the ring, the V's stroke.
    return { glyph: at(13.5, 15), disc: at(4, 15), letter: at(36.25, 15.25), canvas: getComputedStyle(document.body).backgroundColor };
  });
}

/** From a fresh install screen to its running, finished and failed screens. */
async function reachInstalling({ host, page }) {
  await page.getByRole("button", { name: "Install" }).click();
  await host.waitForCall("install");
  host.emitProgress(42.0, "Copying files");
  await until(
    () => progressShown(page),
    (shown) => shown.percent === "42%",
    "progress shown",
  );
}

async function reachInstalled({ host, page }) {
  await page.getByRole("button", { name: "Install" }).click();
  await answer(host, "install", 1, (call) => call.resolve(null));
  await page.getByRole("heading", { name: "Vorlen is installed" }).waitFor();
}

/** A failure as the setup words it: the step, the file and its holder, what to do, what changed. */
const HELD_FILE_ERROR =
  "Vorlen could not be replaced: C:\\Users\\ana\\AppData\\Local\\Vorlen\\vorlen.exe is in use by another program. " +
  "Close that program, then try again. (Access is denied. (os error 5)) Nothing was changed.";

async function reachInstallFailed({ host, page }) {
  await page.getByRole("button", { name: "Install" }).click();
  await answer(host, "install", 1, (call) => call.reject(HELD_FILE_ERROR));
  await page.getByRole("heading", { name: "Installation failed" }).waitFor();
}

async function seriousViolations(page) {
  await page.addScriptTag({ path: AXE });
  const violations = await page.evaluate(async () => {
    const result = await globalThis.axe.run(document, {
      resultTypes: ["violations"],
    });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => n.target.join(" ")),
    }));
  });
  return violations.filter(
    (v) => v.impact === "serious" || v.impact === "critical",
  );
}

describe("accessibility of every screen", () => {
  const uninstall = sampleContext({
    mode: "uninstall",
    installedVersion: "0.1.0",
    clips: CLIPS,
  });
  const screens = [
    {
      name: "start-up failure",
      host: { contextError: "unknown path" },
      reach: async () => {},
    },
    {
      name: "install with notices",
      host: {
        context: sampleContext({
          isVorlenRunning: true,
          isPayloadAvailable: false,
        }),
      },
    },
    { name: "install in a framed window", host: {}, page: { framed: true } },
    {
      name: "reinstall",
      host: { context: sampleContext({ installedVersion: "0.1.0" }) },
    },
    {
      name: "installing",
      host: {},
      reach: reachInstalling,
    },
    {
      name: "installed",
      host: {},
      reach: reachInstalled,
    },
    {
      name: "install failed",
      host: {},
      reach: reachInstallFailed,
    },
    {
      name: "uninstall with clips ticked",
      host: { context: uninstall },
      reach: async ({ page }) =>
        page.getByRole("checkbox", { name: "Remove my clips" }).check(),
    },
    {
      name: "uninstall without clips",
      host: { context: { ...uninstall, clips: null } },
    },
    {
      name: "uninstalled",
      host: { context: uninstall },
      reach: async ({ host, page }) => {
        await page.getByRole("button", { name: "Uninstall" }).click();
        await answer(host, "uninstall", 1, (call) => call.resolve(null));
        await page
          .getByRole("heading", { name: "Vorlen has been removed" })
          .waitFor();
      },
    },
    { name: "updating", host: { context: sampleContext({ mode: "update" }) } },
  ];
  for (const screen of screens) {
    it(`has no serious or critical violation: ${screen.name}`, async () => {
      await withSetup(
        screen.host,
        async (setup) => {
          await screen.reach?.(setup);
          await settle(setup.page);
          assert.deepEqual(await seriousViolations(setup.page), []);
          const headings = await setup.page.locator("h1").count();
          assert.equal(headings, 1, "one level-1 heading");
        },
        { bypassCSP: true, ...screen.page },
      );
    });
  }
});

describe("the README's pictures", () => {
  // As users see the page: in a window with a frame of its own, so without the page's title bar.
  const reinstall = sampleContext({
    installedVersion: "0.1.0",
    hasDesktopShortcut: true,
  });
  const uninstall = sampleContext({
    mode: "uninstall",
    installedVersion: "0.1.0",
    clips: { ...CLIPS, count: 37 },
  });
  const pictures = [
    {
      name: "install",
      host: { context: sampleContext({ isVorlenRunning: true }) },
    },
    { name: "reinstall", host: { context: reinstall } },
    {
      name: "running",
      host: {},
      reach: reachInstalling,
    },
    {
      name: "done",
      host: {},
      reach: reachInstalled,
    },
    {
      name: "failed",
      host: {},
      reach: reachInstallFailed,
    },
    {
      name: "uninstall",
      host: { context: uninstall },
      reach: async ({ page }) =>
        page.getByRole("checkbox", { name: "Remove my clips" }).check(),
    },
    {
      name: "update",
      host: {
        context: sampleContext({ mode: "update", installedVersion: "0.0.9" }),
      },
      reach: async ({ host, page }) => {
        await host.waitForCall("install");
        host.emitProgress(2.0, "Closing Vorlen");
        await until(
          () => progressShown(page),
          (shown) => shown.label === "Closing Vorlen",
          "waiting shown",
        );
      },
    },
    {
      name: "startup-failed",
      host: { contextError: "LOCALAPPDATA is not set." },
    },
  ];
  for (const picture of pictures) {
    it(`takes the picture of ${picture.name}`, async () => {
      await withSetup(
        picture.host,
        async (setup) => {
          await picture.reach?.(setup);
          assert.equal(await setup.page.locator(".titlebar").count(), 0);
          await screenshot(setup.page, picture.name);
        },
        { framed: true },
      );
    });
  }
});
