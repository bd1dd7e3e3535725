// Browser tests of the setup page against the stand-in host: every screen and state, the title bar,
// the host protocol as the page speaks it, and the page-wide behaviour of a setup window.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import {
  DIST,
  answer,
  footerButtons,
  openSetup,
  streamReady,
  styleOf,
  titleBarClose,
  sharedBrowser,
  until,
} from "./harness.mjs";
import { sampleContext } from "./stand-in-host.mjs";

const CLOSE_RED = "rgb(196, 43, 28)";
const WHITE = "rgb(255, 255, 255)";
const INSTALL_DIR = "C:\\Users\\ana\\AppData\\Local\\Programs\\Vorlen";
const CLIPS_FOLDER = "C:\\Users\\ana\\Videos\\Vorlen";
const BUSY_TEXT =
  "Another Vorlen Setup is already installing or removing Vorlen. Wait for it to finish, then try again.";

const { browser, withSetup } = sharedBrowser();

function text(page, selector) {
  return page.locator(selector).first().innerText();
}

async function progressShown(page) {
  return page.locator(".progress-view").evaluate((view) => {
    const bar = view.querySelector("[role=progressbar]");
    const fill = view.querySelector(".bar-fill");
    return {
      title: view.querySelector("h1").textContent,
      label: view.querySelector(".progress-label").textContent,
      percent: view.querySelector(".progress-percent").textContent,
      value: bar.getAttribute("aria-valuenow"),
      width: fill.style.width,
      animation: getComputedStyle(fill).animationName,
    };
  });
}

async function waitForProgress(page, expected) {
  return until(
    () => progressShown(page),
    (shown) =>
      Object.entries(expected).every(([key, value]) => shown[key] === value),
    `progress view showing ${JSON.stringify(expected)}`,
  );
}

async function waitForHoverColours(page, locator, expected, what) {
  await locator.hover();
  return until(
    () =>
      locator.evaluate((element) => {
        const style = getComputedStyle(element);
        return { background: style.backgroundColor, color: style.color };
      }),
    (colours) =>
      colours.background === expected.background &&
      colours.color === expected.color,
    what,
  );
}

async function resultPanel(page) {
  return page.locator(".result").evaluate((panel) => ({
    tone: panel.classList.contains("result-success") ? "success" : "error",
    title: panel.querySelector("h1").textContent,
    description: panel.querySelector(".result-description").textContent,
  }));
}

describe("start-up", () => {
  it("shows only a spinner until the context arrives, then the install screen", async () => {
    await withSetup(
      { held: ["setup_context"] },
      async ({ host, page }) => {
        const call = await host.waitForCall("setup_context");
        await page.getByRole("status", { name: "Loading" }).waitFor();
        assert.equal(
          await page.locator(".frame").count(),
          0,
          "no frame while loading",
        );
        assert.equal(
          await page.locator("button").count(),
          0,
          "no buttons while loading",
        );
        call.resolve(sampleContext());
        await page.getByRole("heading", { name: "Install Vorlen" }).waitFor();
        assert.equal(await page.locator(".spinner").count(), 0);
        assert.deepEqual(
          host.commandNames().filter((name) => name === "setup_context"),
          ["setup_context"],
        );
      },
      { waitForScreen: false },
    );
  });

  it("sends the session token with every command and keeps it out of the address", async () => {
    await withSetup({}, async ({ host, page }) => {
      await page.getByRole("button", { name: "Minimize" }).click();
      await host.waitForCall("plugin:window|minimize");
      for (const call of host.calls) {
        assert.equal(
          call.headers["x-setup-token"],
          host.token,
          `${call.command} carries the token`,
        );
        assert.match(call.headers["content-type"], /^application\/json/);
      }
      assert.equal(await page.evaluate(() => location.hash), "");
      assert.equal(
        page.url().includes(host.token),
        false,
        "the token is not in the visible address",
      );
    });
  });

  const failures = [
    [
      "a command error text",
      (call) => call.reject("LOCALAPPDATA is not set."),
      "LOCALAPPDATA is not set.",
    ],
    [
      "an error object",
      (call) => call.respond(400, { message: "no access" }),
      "no access",
    ],
    [
      "an error of another shape",
      (call) => call.respond(400, 7),
      "Something went wrong.",
    ],
    [
      "a refused request",
      (call) => call.respond(500, "boom"),
      "The setup program refused the request (HTTP 500).",
    ],
  ];
  for (const [name, fail, shown] of failures) {
    it(`shows "Setup could not start" for ${name}`, async () => {
      await withSetup(
        { held: ["setup_context"] },
        async ({ host, page }) => {
          await answer(host, "setup_context", 1, fail);
          await page.locator(".result").waitFor();
          assert.deepEqual(await resultPanel(page), {
            tone: "error",
            title: "Setup could not start",
            description: shown,
          });
          assert.equal(await text(page, ".subtitle"), "Setup");
          assert.deepEqual(await footerButtons(page), [
            { text: "Close", disabled: false },
          ]);
          assert.equal(await titleBarClose(page).isEnabled(), true);
        },
        { waitForScreen: false },
      );
    });
  }

  it("leaves setup from the start-up failure's Close button", async () => {
    await withSetup(
      { contextError: "unknown path" },
      async ({ host, page }) => {
        await page
          .locator(".footer")
          .getByRole("button", { name: "Close" })
          .click();
        await host.waitForCall("exit_setup");
      },
    );
  });
});

describe("install screen", () => {
  const cases = [
    {
      name: "a first install",
      context: { installedVersion: null, hasDesktopShortcut: false },
      title: "Install Vorlen",
      description:
        "Instant replay for your games. Setup takes a few seconds and needs no administrator rights.",
      button: "Install",
      shortcut: true,
    },
    {
      name: "a reinstall with a desktop shortcut",
      context: { installedVersion: "0.1.0", hasDesktopShortcut: true },
      title: "Reinstall Vorlen 0.1.0",
      description:
        "This version is already installed. Reinstalling repairs the program files. Your clips and settings stay.",
      button: "Reinstall",
      shortcut: true,
    },
    {
      name: "a reinstall without a desktop shortcut",
      context: { installedVersion: "0.1.0", hasDesktopShortcut: false },
      title: "Reinstall Vorlen 0.1.0",
      description:
        "This version is already installed. Reinstalling repairs the program files. Your clips and settings stay.",
      button: "Reinstall",
      shortcut: false,
    },
    {
      name: "an update from another version",
      context: { installedVersion: "0.0.9", hasDesktopShortcut: false },
      title: "Update Vorlen to 0.1.0",
      description:
        "You have version 0.0.9. Your clips and settings stay as they are.",
      button: "Update",
      shortcut: false,
    },
    {
      name: "a downgrade from a newer version",
      context: {
        installedVersion: "9.9.9",
        installedIsNewer: true,
        hasDesktopShortcut: true,
      },
      title: "Install Vorlen 0.1.0",
      description: "Replacing Vorlen 9.9.9 with the older 0.1.0.",
      button: "Install",
      shortcut: true,
      // The safe choice first: the warning, and Cancel has the focus.
      notices: [["notice notice-warning", "To keep Vorlen 9.9.9, choose Cancel."]],
      focused: "Cancel",
    },
  ];
  for (const c of cases) {
    it(`shows ${c.name}`, async () => {
      await withSetup(
        { context: sampleContext(c.context) },
        async ({ page }) => {
          assert.equal(await text(page, ".subtitle"), "Setup · version 0.1.0");
          assert.equal(await text(page, ".intro h1"), c.title);
          assert.equal(await text(page, ".intro p"), c.description);
          assert.deepEqual(await footerButtons(page), [
            { text: "Cancel", disabled: false },
            { text: c.button, disabled: false },
          ]);
          assert.equal(
            await text(page, ".location .card-caption"),
            "Install location",
          );
          assert.equal(await text(page, ".location .path"), INSTALL_DIR);
          const shortcut = page.getByRole("checkbox", {
            name: "Create a desktop shortcut",
          });
          assert.equal(await shortcut.isChecked(), c.shortcut);
          assert.equal(
            await page.locator("#desktop-shortcut-description").innerText(),
            "Vorlen is always added to the Start menu.",
          );
          assert.deepEqual(
            await page
              .locator(".notice")
              .evaluateAll((notices) => notices.map((n) => [n.className, n.textContent])),
            c.notices ?? [],
          );
          assert.equal(
            await page.evaluate(() => document.activeElement?.textContent),
            c.focused ?? c.button,
            "the first focus",
          );
        },
      );
    });
  }

  it("keeps a newer Vorlen when Enter is pressed over it", async () => {
    const context = sampleContext({ installedVersion: "9.9.9", installedIsNewer: true, isVorlenRunning: true });
    await withSetup({ context }, async ({ host, page }) => {
      await streamReady(host);
      assert.deepEqual(
        await page.locator(".notice").allTextContents(),
        [
          "To keep Vorlen 9.9.9, choose Cancel.",
          "Vorlen is running and will be closed during setup. The current replay buffer is lost.",
        ],
        "the downgrade's warning first",
      );
      await page.keyboard.press("Enter");
      await host.waitForCall("exit_setup");
      assert.equal(host.commandNames().includes("install"), false, "Enter does not downgrade");
    });
  });

  it("goes back to an older version only when Install is pressed", async () => {
    const context = sampleContext({
      installedVersion: "9.9.9",
      installedIsNewer: true,
      hasDesktopShortcut: true,
    });
    await withSetup({ context }, async ({ host, page }) => {
      await streamReady(host);
      await page.getByRole("button", { name: "Minimize" }).click();
      await host.waitForCall("plugin:window|minimize");
      assert.deepEqual(
        host.calls.filter((call) => call.command === "install"),
        [],
        "nothing runs before the button is pressed",
      );
      await page.getByRole("button", { name: "Install" }).click();
      const install = await host.waitForCall("install");
      // The user's answer goes with the run: the host refuses a downgrade without it.
      assert.deepEqual(install.args, { options: { desktopShortcut: true, allowDowngrade: true } });
      await waitForProgress(page, { title: "Installing Vorlen", percent: "0%" });
    });
  });

  it("warns that a running Vorlen will be closed", async () => {
    await withSetup(
      { context: sampleContext({ isVorlenRunning: true }) },
      async ({ page }) => {
        assert.deepEqual(
          await page
            .locator(".notice")
            .evaluateAll((notices) =>
              notices.map((n) => [n.className, n.textContent]),
            ),
          [
            [
              "notice notice-warning",
              "Vorlen is running and will be closed during setup. The current replay buffer is lost.",
            ],
          ],
        );
        assert.equal(
          await page.getByRole("button", { name: "Install" }).isEnabled(),
          true,
        );
      },
    );
  });

  // Nothing can be installed, so nothing will be closed either: no notice says so.
  for (const isVorlenRunning of [false, true]) {
  it(`refuses to install from an incomplete setup file${isVorlenRunning ? " while Vorlen runs" : ""}`, async () => {
    await withSetup(
      { context: sampleContext({ isPayloadAvailable: false, isVorlenRunning }) },
      async ({ host, page }) => {
        assert.deepEqual(
          await page
            .locator(".notice")
            .evaluateAll((notices) =>
              notices.map((n) => [n.className, n.textContent]),
            ),
          [
            [
              "notice notice-error",
              "This setup file is incomplete. Download Vorlen Setup again.",
            ],
          ],
        );
        const install = page.getByRole("button", { name: "Install" });
        assert.equal(await install.isDisabled(), true);
        await install.click({ force: true });
        await page.waitForTimeout(200);
        assert.equal(
          host.commandNames().includes("install"),
          false,
          "a disabled button starts nothing",
        );
      },
    );
  });
  }

  it("cuts a long install folder to one line instead of widening the page", async () => {
    const installDir = `C:\\Users\\${"a".repeat(180)}\\AppData\\Local\\Programs\\Vorlen`;
    await withSetup(
      { context: sampleContext({ installDir, isVorlenRunning: true }) },
      async ({ page }) => {
        assert.equal(
          await page.locator(".location .path").textContent(),
          installDir,
        );
        assert.equal(
          await page.locator(".location .path").getAttribute("title"),
          installDir,
          "the whole path on hover",
        );
        const sizes = await page.evaluate(() => {
          const body = document.querySelector(".body");
          return {
            page: [
              document.documentElement.scrollWidth,
              document.documentElement.clientWidth,
            ],
            body: [body.scrollWidth, body.clientWidth],
            overflowY: getComputedStyle(body).overflowY,
          };
        });
        assert.ok(
          sizes.page[0] <= sizes.page[1],
          `page is not wider than the window: ${sizes.page}`,
        );
        assert.ok(
          sizes.body[0] <= sizes.body[1],
          `body is not wider than the window: ${sizes.body}`,
        );
        assert.equal(sizes.overflowY, "auto");
        await page.mouse.move(280, 250);
        await page.mouse.wheel(0, 400);
        await page.waitForTimeout(100);
        const scrolled = await page.evaluate(
          () => document.scrollingElement.scrollTop,
        );
        assert.equal(scrolled, 0, "the page itself never scrolls");
        assert.equal(await page.locator(".footer").isVisible(), true);
      },
    );
  });

  it("installs with the chosen shortcut option, shows progress, then finishes by launching Vorlen", async () => {
    await withSetup({}, async ({ host, page }) => {
      await streamReady(host);
      await page
        .getByRole("checkbox", { name: "Create a desktop shortcut" })
        .uncheck();
      await page.getByRole("button", { name: "Install" }).click();
      const install = await host.waitForCall("install");
      assert.deepEqual(install.args, { options: { desktopShortcut: false } });

      await waitForProgress(page, {
        title: "Installing Vorlen",
        label: "Preparing",
        percent: "0%",
      });
      assert.deepEqual(await footerButtons(page), [
        { text: "Installing…", disabled: true },
      ]);
      assert.equal(await titleBarClose(page).isDisabled(), true);
      assert.equal(
        await page.locator(".frame").getAttribute("aria-busy"),
        "true",
      );

      host.emitProgress(42.0, "Copying files");
      const copying = await waitForProgress(page, {
        label: "Copying files",
        percent: "42%",
        value: "42",
      });
      assert.equal(copying.width, "42%");
      assert.equal(
        copying.animation,
        "vorlen-stripes",
        "the bar moves while work is left",
      );
      assert.deepEqual(
        await styleOf(page, ".bar", ["height", "border-radius"]),
        { height: "8px", "border-radius": "12px" },
      );
      assert.equal(
        (await styleOf(page, ".bar-fill", ["transition-duration"]))[
          "transition-duration"
        ],
        "0.2s",
        "value changes are eased over 200 ms",
      );

      host.emitProgress(99.6, "Registering");
      const nearly = await waitForProgress(page, {
        label: "Registering",
        percent: "100%",
      });
      assert.equal(nearly.value, "99.6");
      assert.equal(nearly.width, "99.6%");
      assert.equal(nearly.animation, "none", "the bar stops at a rounded 100%");

      install.resolve(null);
      await page
        .getByRole("heading", { name: "Vorlen is installed" })
        .waitFor();
      assert.deepEqual(await resultPanel(page), {
        tone: "success",
        title: "Vorlen is installed",
        description: "Find it in the Start menu, or let it start now.",
      });
      assert.equal(
        await page
          .getByRole("checkbox", { name: "Launch Vorlen now" })
          .isChecked(),
        true,
      );
      assert.deepEqual(await footerButtons(page), [
        { text: "Finish", disabled: false },
      ]);
      assert.equal(await titleBarClose(page).isEnabled(), true);
      const badge = await page.locator(".result-badge").evaluate((element) => {
        const box = element.getBoundingClientRect();
        const style = getComputedStyle(element);
        return [box.width, box.height, style.borderRadius, style.color];
      });
      assert.deepEqual(
        badge,
        [44, 44, "12px", "rgb(32, 201, 151)"],
        "a teal 44 px badge with 12 px corners",
      );

      await page.getByRole("button", { name: "Finish" }).click();
      await host.waitForCall("exit_setup");
      const tail = host
        .commandNames()
        .filter((name) => !name.startsWith("plugin:"));
      assert.deepEqual(tail.slice(-3), [
        "install",
        "launch_vorlen",
        "exit_setup",
      ]);
      assert.equal(
        host.commandNames().filter((name) => name === "install").length,
        1,
      );
    });
  });

  const finishCases = [
    {
      name: "without launching when the box is cleared",
      untick: true,
      launchError: undefined,
      expected: ["exit_setup"],
    },
    {
      name: "and leaves even when Vorlen cannot be started",
      untick: false,
      launchError: "The system cannot find the file specified. (os error 2)",
      expected: ["launch_vorlen", "exit_setup"],
    },
  ];
  for (const c of finishCases) {
    it(`finishes ${c.name}`, async () => {
      await withSetup(
        { launchError: c.launchError },
        async ({ host, page }) => {
          await page.getByRole("button", { name: "Install" }).click();
          await answer(host, "install", 1, (call) => call.resolve(null));
          const launch = page.getByRole("checkbox", {
            name: "Launch Vorlen now",
          });
          if (c.untick) await launch.uncheck();
          await page.getByRole("button", { name: "Finish" }).click();
          await host.waitForCall("exit_setup");
          const after = host.commandNames();
          assert.deepEqual(
            after.slice(after.indexOf("install") + 1),
            c.expected,
          );
          assert.equal(
            await page.locator(".result-error").count(),
            0,
            "a failed launch shows no error",
          );
        },
      );
    });
  }

  it("shows a failed install with its error and tries again with the same options", async () => {
    await withSetup(
      {
        context: sampleContext({
          installedVersion: "0.1.0",
          hasDesktopShortcut: true,
        }),
      },
      async ({ host, page }) => {
        await streamReady(host);
        await page.getByRole("button", { name: "Reinstall" }).click();
        const first = await host.waitForCall("install");
        host.emitProgress(10.0, "Copying files");
        await waitForProgress(page, { percent: "10%" });
        first.reject("Access is denied. (os error 5)");
        await page
          .getByRole("heading", { name: "Installation failed" })
          .waitFor();
        assert.deepEqual(await resultPanel(page), {
          tone: "error",
          title: "Installation failed",
          description: "Access is denied. (os error 5)",
        });
        assert.deepEqual(await footerButtons(page), [
          { text: "Close", disabled: false },
          { text: "Try again", disabled: false },
        ]);
        assert.equal(await titleBarClose(page).isEnabled(), true);

        await page.getByRole("button", { name: "Try again" }).click();
        const second = await host.waitForCall("install", 2);
        assert.deepEqual(second.args, first.args);
        assert.deepEqual(first.args, { options: { desktopShortcut: true } });
        await waitForProgress(page, {
          title: "Installing Vorlen",
          label: "Preparing",
          percent: "0%",
        });
        second.resolve(null);
        await page
          .getByRole("heading", { name: "Vorlen is installed" })
          .waitFor();
      },
    );
  });

  it("leaves setup from a failed install's Close button", async () => {
    await withSetup({}, async ({ host, page }) => {
      await page.getByRole("button", { name: "Install" }).click();
      await answer(host, "install", 1, (call) => call.reject("disk full"));
      await page
        .locator(".footer")
        .getByRole("button", { name: "Close" })
        .click();
      await host.waitForCall("exit_setup");
    });
  });

  it("makes the main button the default, so Enter installs and then tries again", async () => {
    await withSetup({}, async ({ host, page }) => {
      assert.equal(
        await page.evaluate(() => document.activeElement?.textContent),
        "Install",
      );
      await page.keyboard.press("Enter");
      await answer(host, "install", 1, (call) => call.reject("disk full"));
      await page
        .getByRole("heading", { name: "Installation failed" })
        .waitFor();
      assert.equal(
        await page.evaluate(() => document.activeElement?.className),
        "result result-error",
        "the result has the focus",
      );
      await page.keyboard.press("Enter");
      await answer(host, "install", 2, (call) => call.resolve(null));
      await page
        .getByRole("heading", { name: "Vorlen is installed" })
        .waitFor();
      await page.getByRole("checkbox", { name: "Launch Vorlen now" }).uncheck();
      assert.equal(
        await page
          .getByRole("checkbox", { name: "Launch Vorlen now" })
          .isChecked(),
        false,
      );
    });
  });

  it("leaves setup from Cancel without installing", async () => {
    await withSetup({}, async ({ host, page }) => {
      await page.getByRole("button", { name: "Cancel" }).click();
      await host.waitForCall("exit_setup");
      assert.equal(host.commandNames().includes("install"), false);
    });
  });
});

describe("uninstall screen", () => {
  const uninstallContext = (overrides = {}) =>
    sampleContext({
      mode: "uninstall",
      installedVersion: "0.0.7",
      clips: {
        folder: CLIPS_FOLDER,
        count: 37,
        bytes: Math.round(4.2 * 1024 ** 3),
      },
      ...overrides,
    });

  const subtitles = [
    [
      "the installed version",
      { installedVersion: "0.0.7" },
      "Uninstall · version 0.0.7",
    ],
    [
      "this setup's version when nothing is registered",
      { installedVersion: null },
      "Uninstall · version 0.1.0",
    ],
  ];
  for (const [name, overrides, expected] of subtitles) {
    it(`names ${name} in the subtitle`, async () => {
      await withSetup(
        { context: uninstallContext(overrides) },
        async ({ page }) => {
          assert.equal(await text(page, ".subtitle"), expected);
        },
      );
    });
  }

  it("describes the clips and marks their removal as final when ticked", async () => {
    await withSetup({ context: uninstallContext() }, async ({ page }) => {
      assert.equal(await text(page, ".intro h1"), "Uninstall Vorlen");
      assert.equal(
        await text(page, ".intro p"),
        "Removes Vorlen, its shortcuts and the replay buffer from this PC. Choose what happens to your own files.",
      );
      const clips = page.getByRole("checkbox", { name: "Remove my clips" });
      const settings = page.getByRole("checkbox", {
        name: "Remove my settings",
      });
      assert.equal(await clips.isChecked(), false);
      assert.equal(await clips.isEnabled(), true);
      assert.equal(await settings.isChecked(), false);
      const sentence = `Deletes 37 clips (4.2\u00a0GB) from ${CLIPS_FOLDER}. Other files in that folder are kept.`;
      assert.equal(
        await page.locator("#remove-clips-description").innerText(),
        sentence,
      );
      assert.equal(
        await page.locator("#remove-settings-description").innerText(),
        "Hotkey, capture and audio settings. Keep them if you plan to install Vorlen again.",
      );
      assert.deepEqual(await footerButtons(page), [
        { text: "Cancel", disabled: false },
        { text: "Uninstall", disabled: false },
      ]);
      const labelColour = () =>
        styleOf(page, "#remove-clips-label", ["color"]).then(
          (style) => style.color,
        );
      assert.notEqual(await labelColour(), "rgb(250, 82, 82)");

      await clips.check();
      assert.equal(
        await page.locator("#remove-clips-description").innerText(),
        `${sentence} This cannot be undone.`,
      );
      await until(
        labelColour,
        (colour) => colour === "rgb(250, 82, 82)",
        "Remove my clips turns red when ticked",
      );
    });
  });

  it("describes a single clip in the singular", async () => {
    await withSetup(
      {
        context: uninstallContext({
          clips: { folder: CLIPS_FOLDER, count: 1, bytes: 1536 },
        }),
      },
      async ({ page }) => {
        assert.equal(
          await page.locator("#remove-clips-description").innerText(),
          `Deletes 1 clip (1.5\u00a0KB) from ${CLIPS_FOLDER}. Other files in that folder are kept.`,
        );
      },
    );
  });

  const noClips = [
    ["no clips summary", null],
    ["a summary of no clips", { folder: CLIPS_FOLDER, count: 0, bytes: 0 }],
  ];
  for (const [name, clipsSummary] of noClips) {
    it(`disables "Remove my clips" for ${name}`, async () => {
      await withSetup(
        { context: uninstallContext({ clips: clipsSummary }) },
        async ({ host, page }) => {
          const clips = page.getByRole("checkbox", { name: "Remove my clips" });
          assert.equal(await clips.isDisabled(), true);
          assert.equal(
            await page.locator("#remove-clips-description").innerText(),
            "No Vorlen clips were found.",
          );
          await page.getByRole("button", { name: "Uninstall" }).click();
          const call = await host.waitForCall("uninstall");
          assert.deepEqual(call.args, {
            options: { removeClips: false, removeSettings: false },
          });
        },
      );
    });
  }

  const runs = [
    {
      removeClips: false,
      removeSettings: false,
      kept: "Vorlen was removed. We kept your clips and your settings.",
    },
    {
      removeClips: true,
      removeSettings: true,
      kept: "Vorlen, your clips and your settings were removed.",
    },
    {
      removeClips: false,
      removeSettings: true,
      kept: "Vorlen was removed. We kept your clips.",
    },
  ];
  for (const run of runs) {
    it(`uninstalls with removeClips ${run.removeClips} and removeSettings ${run.removeSettings}`, async () => {
      await withSetup(
        { context: uninstallContext() },
        async ({ host, page }) => {
          await streamReady(host);
          if (run.removeClips)
            await page
              .getByRole("checkbox", { name: "Remove my clips" })
              .check();
          if (run.removeSettings)
            await page
              .getByRole("checkbox", { name: "Remove my settings" })
              .check();
          await page.getByRole("button", { name: "Uninstall" }).click();
          const call = await host.waitForCall("uninstall");
          assert.deepEqual(call.args, {
            options: {
              removeClips: run.removeClips,
              removeSettings: run.removeSettings,
            },
          });

          await waitForProgress(page, {
            title: "Uninstalling Vorlen",
            label: "Preparing",
            percent: "0%",
          });
          assert.deepEqual(await footerButtons(page), [
            { text: "Uninstalling…", disabled: true },
          ]);
          assert.equal(await titleBarClose(page).isDisabled(), true);
          host.emitProgress(60.0, "Removing shortcuts");
          await waitForProgress(page, {
            label: "Removing shortcuts",
            percent: "60%",
          });

          call.resolve(null);
          await page
            .getByRole("heading", { name: "Vorlen has been removed" })
            .waitFor();
          assert.deepEqual(await resultPanel(page), {
            tone: "success",
            title: "Vorlen has been removed",
            description: run.kept,
          });
          assert.deepEqual(await footerButtons(page), [
            { text: "Close", disabled: false },
          ]);
          await page
            .locator(".footer")
            .getByRole("button", { name: "Close" })
            .click();
          await host.waitForCall("exit_setup");
        },
      );
    });
  }

  it("shows an unfinished uninstall and tries again with the same options", async () => {
    await withSetup({ context: uninstallContext() }, async ({ host, page }) => {
      await page.getByRole("checkbox", { name: "Remove my settings" }).check();
      await page.getByRole("button", { name: "Uninstall" }).click();
      await answer(host, "uninstall", 1, (call) =>
        call.reject("Vorlen could not be closed."),
      );
      await page
        .getByRole("heading", { name: "Uninstall did not finish" })
        .waitFor();
      assert.deepEqual(await resultPanel(page), {
        tone: "error",
        title: "Uninstall did not finish",
        description: "Vorlen could not be closed.",
      });
      assert.deepEqual(await footerButtons(page), [
        { text: "Close", disabled: false },
        { text: "Try again", disabled: false },
      ]);
      await page.getByRole("button", { name: "Try again" }).click();
      const second = await host.waitForCall("uninstall", 2);
      assert.deepEqual(second.args, {
        options: { removeClips: false, removeSettings: true },
      });
      second.resolve(null);
      await page
        .getByRole("heading", { name: "Vorlen has been removed" })
        .waitFor();
      assert.equal(
        await text(page, ".result-description"),
        "Vorlen was removed. We kept your clips.",
      );
    });
  });
});

describe("closing a running Vorlen", () => {
  const notice = (page) => page.locator(".closing-notice").allTextContents();
  const FORCING = "Vorlen did not close in time and is being ended now.";

  // Every text a status region takes, in order: what a screen reader says politely.
  const recordAnnouncements = (page) =>
    page.evaluate(() => {
      window.announced = [];
      const said = new Map();
      new MutationObserver(() => {
        for (const region of document.querySelectorAll("[role=status]")) {
          const text = region.textContent.trim();
          if (text && said.get(region) !== text) window.announced.push(text);
          said.set(region, text);
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
  const announced = (page) => page.evaluate(() => window.announced);

  it("announces once that Vorlen will be closed, and once when it is forced", async () => {
    const context = sampleContext({ mode: "uninstall", installedVersion: "0.0.7", isVorlenRunning: true });
    await withSetup({ context }, async ({ host, page }) => {
      await streamReady(host);
      await recordAnnouncements(page);
      await page.getByRole("button", { name: "Uninstall" }).click();
      const call = await host.waitForCall("uninstall");
      host.emitProgress(5.0, "Closing Vorlen");
      await until(() => notice(page), (texts) => texts[0] === FORCING, "the forcing", 6000);
      host.emitProgress(20.0, "Removing shortcuts");
      await waitForProgress(page, { label: "Removing shortcuts", percent: "20%" });
      await until(() => announced(page), (texts) => texts.length >= 3, "the next step said");
      assert.deepEqual(await announced(page), [
        "Vorlen will be closed in 3\u00a0s",
        FORCING,
        "Removing shortcuts, 20%",
      ]);
      call.resolve(null);
    });
  });

  it("says it asks Vorlen to close, then counts down the last two seconds of the grace period", async () => {
    const context = sampleContext({
      mode: "uninstall",
      installedVersion: "0.0.7",
      isVorlenRunning: true,
    });
    await withSetup({ context }, async ({ host, page }) => {
      await streamReady(host);
      await page.getByRole("button", { name: "Uninstall" }).click();
      const call = await host.waitForCall("uninstall");
      await waitForProgress(page, { label: "Preparing" });
      assert.deepEqual(
        await notice(page),
        [],
        "nothing said before the closing step",
      );

      const arrived = Date.now();
      host.emitProgress(5.0, "Closing Vorlen");
      await waitForProgress(page, { label: "Closing Vorlen", percent: "" });
      await until(
        () => notice(page),
        (texts) => texts[0] === "Asking Vorlen to close…",
        "the asking text",
      );
      assert.ok(Date.now() - arrived < 900, "asking shown at once");
      const style = await page
        .locator(".closing-notice")
        .evaluate((element) => element.classList.contains("dimmed"));
      assert.equal(style, true, "in the secondary text style");
      // The uninstall waits 3 s: the count-down starts 2 s before the forcing.
      await until(
        () => notice(page),
        (texts) => texts[0] === "Vorlen will be closed in 2\u00a0s",
        "the count-down",
      );
      assert.ok(Date.now() - arrived >= 950, "count-down not before its time");
      await until(
        () => notice(page),
        (texts) => texts[0] === "Vorlen will be closed in 1\u00a0s",
        "the count-down at 1 s",
      );
      // At the deadline the host forces Vorlen and waits for it: no "in 0 s" meanwhile, and not
      // the step's own label again.
      await until(
        () => notice(page),
        (texts) => texts[0] === FORCING,
        "the forcing at the deadline",
      );
      assert.ok(Date.now() - arrived >= 2950, "forcing not before the deadline");

      host.emitProgress(20.0, "Removing shortcuts");
      await waitForProgress(page, {
        label: "Removing shortcuts",
        percent: "20%",
      });
      assert.deepEqual(await notice(page), [], "gone after the closing step");
      call.resolve(null);
      await page
        .getByRole("heading", { name: "Vorlen has been removed" })
        .waitFor();
    });
  });

  it("says nothing of closing when Vorlen is not running", async () => {
    await withSetup(
      { context: sampleContext({ isVorlenRunning: false }) },
      async ({ host, page }) => {
        await streamReady(host);
        await page.getByRole("button", { name: "Install" }).click();
        const call = await host.waitForCall("install");
        host.emitProgress(2.0, "Closing Vorlen");
        await waitForProgress(page, { label: "Closing Vorlen", percent: "" });
        await page.waitForTimeout(300);
        assert.deepEqual(await notice(page), []);
        call.resolve(null);
      },
    );
  });
});

describe("update screen", () => {
  // The desktop choice is the host's (desktopShortcut), whatever the page could read beside it.
  for (const [hasDesktopShortcut, desktopShortcut] of [
    [true, true],
    [false, false],
    [false, true],
  ]) {
    it(`updates at once with the host's desktopShortcut ${desktopShortcut} (a shortcut there: ${hasDesktopShortcut}), then leaves for the host to start Vorlen`, async () => {
      const context = sampleContext({
        mode: "update",
        installedVersion: "0.0.9",
        hasDesktopShortcut,
        desktopShortcut,
      });
      await withSetup({ context }, async ({ host, page }) => {
        const install = await host.waitForCall("install");
        assert.deepEqual(install.args, { options: { desktopShortcut } });
        assert.equal(await text(page, ".subtitle"), "Updating 0.0.9 → 0.1.0");
        await waitForProgress(page, { title: "Updating Vorlen to 0.1.0", percent: "0%" });
        assert.deepEqual(await footerButtons(page), [{ text: "Updating…", disabled: true }]);
        assert.equal(await titleBarClose(page).isDisabled(), true);
        await streamReady(host);
        host.emitProgress(2.0, "Closing Vorlen");
        await waitForProgress(page, { label: "Closing Vorlen", percent: "" });

        install.resolve(null);
        await host.waitForCall("exit_setup");
        const names = host
          .commandNames()
          .filter((name) => !name.startsWith("plugin:"));
        // The host starts Vorlen once the setup closes, however the page went: never the page.
        assert.deepEqual(names, ["setup_context", "install", "exit_setup"]);
        assert.deepEqual(
          await footerButtons(page),
          [{ text: "Updating…", disabled: true }],
          "still busy while leaving",
        );
        assert.equal(await titleBarClose(page).isDisabled(), true);
      });
    });
  }

  // Over a newer Vorlen the update asks the install screen's question, and runs only once the
  // user has answered it; the safe button has the focus, so Enter goes back to nothing.
  it("asks before going back to an older version and runs nothing until Install is pressed", async () => {
    const context = sampleContext({
      mode: "update",
      installedVersion: "9.9.9",
      installedIsNewer: true,
      hasDesktopShortcut: true,
    });
    await withSetup({ context }, async ({ host, page }) => {
      await page.locator(".intro h1").waitFor();
      assert.equal(await text(page, ".intro h1"), "Install Vorlen 0.1.0");
      assert.equal(await text(page, ".intro p"), "Replacing Vorlen 9.9.9 with the older 0.1.0.");
      assert.deepEqual(await footerButtons(page), [
        { text: "Cancel", disabled: false },
        { text: "Install", disabled: false },
      ]);
      assert.equal(
        await page.evaluate(() => document.activeElement?.textContent),
        "Cancel",
        "the safe button has the focus",
      );
      await streamReady(host);
      await page.getByRole("button", { name: "Minimize" }).click();
      await host.waitForCall("plugin:window|minimize");
      assert.deepEqual(
        host.calls.filter((call) => call.command === "install"),
        [],
        "nothing runs before the user answers",
      );
      await page.getByRole("button", { name: "Install" }).click();
      const install = await host.waitForCall("install");
      assert.deepEqual(install.args, { options: { desktopShortcut: true, allowDowngrade: true } });
      await waitForProgress(page, { title: "Updating Vorlen to 0.1.0", percent: "0%" });
    });
  });

  it("leaves without running when the question is answered with Enter on the focused Cancel", async () => {
    const context = sampleContext({
      mode: "update",
      installedVersion: "9.9.9",
      installedIsNewer: true,
    });
    await withSetup({ context }, async ({ host, page }) => {
      await page.locator(".intro h1").waitFor();
      await page.keyboard.press("Enter");
      await host.waitForCall("exit_setup");
      assert.deepEqual(
        host.commandNames().filter((name) => !name.startsWith("plugin:")),
        ["setup_context", "exit_setup"],
      );
    });
  });

  it("runs even from an incomplete setup file and offers to try again after a failure", async () => {
    const context = sampleContext({
      mode: "update",
      installedVersion: "0.0.9",
      isPayloadAvailable: false,
    });
    await withSetup(
      { context, launchError: "Access is denied. (os error 5)" },
      async ({ host, page }) => {
        await answer(host, "install", 1, (call) =>
          call.reject("The setup file is incomplete."),
        );
        await page.getByRole("heading", { name: "Update failed" }).waitFor();
        assert.deepEqual(await resultPanel(page), {
          tone: "error",
          title: "Update failed",
          description: "The setup file is incomplete.",
        });
        assert.deepEqual(await footerButtons(page), [
          { text: "Close", disabled: false },
          { text: "Try again", disabled: false },
        ]);
        assert.equal(await titleBarClose(page).isEnabled(), true);
        assert.equal(
          host.commandNames().includes("launch_vorlen"),
          false,
          "nothing is started after a failure",
        );

        await page.getByRole("button", { name: "Try again" }).click();
        const second = await host.waitForCall("install", 2);
        assert.deepEqual(second.args, { options: { desktopShortcut: false } });
        await waitForProgress(page, {
          title: "Updating Vorlen to 0.1.0",
          label: "Preparing",
          percent: "0%",
        });
        second.resolve(null);
        await host.waitForCall("exit_setup");
        const names = host
          .commandNames()
          .filter((name) => !name.startsWith("plugin:"));
        assert.deepEqual(names, ["setup_context", "install", "install", "exit_setup"]);
      },
    );
  });

  it("copies the failure's details to the clipboard as one plain block", async () => {
    const error =
      "The uninstaller could not be replaced: C:\\Users\\ana\\AppData\\Local\\Programs\\Vorlen\\uninstall.exe is in use by another program. " +
      "Close that program, then try again. (Access is denied. (os error 5)) Nothing was changed.";
    const context = sampleContext({
      mode: "update",
      installedVersion: "0.0.9",
      windowsVersion: "10.0",
      windowsBuild: "22631.4317",
      logPath: "C:\\logs\\setup.log",
    });
    await withSetup(
      { context },
      async ({ host, page }) => {
        await page
          .context()
          .grantPermissions(["clipboard-read", "clipboard-write"], {
            origin: host.origin,
          });
        const call = await host.waitForCall("install");
        await streamReady(host);
        host.emitProgress(82.0, "Adding uninstaller");
        await waitForProgress(page, { percent: "82%" });
        call.reject(error);
        await page.getByRole("heading", { name: "Update failed" }).waitFor();
        const before = Date.now();
        await page.getByRole("button", { name: "Copy details" }).click();
        await page
          .getByRole("status")
          .filter({ hasText: "Copied to the clipboard." })
          .waitFor();
        const copied = await page.evaluate(() =>
          navigator.clipboard.readText(),
        );
        const lines = copied.split("\n");
        // No failed step: the last progress label is no step of the failure.
        assert.deepEqual(lines.slice(0, -1), [
          "Vorlen Setup 0.1.0",
          "Mode: update",
          "Kind: failed",
          "Language: en",
          "Windows: 10.0 build 22631.4317",
          "Log: C:\\logs\\setup.log",
          `Error: ${error}`,
          `Install folder: ${INSTALL_DIR}`,
        ]);
        const last = lines.at(-1);
        assert.match(last, /^Time: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
        const time = Date.parse(last.slice("Time: ".length));
        assert.ok(time >= before - 1000 && time <= Date.now() + 1000, `the time of the copy, not ${last}`);
        assert.equal(
          host.commandNames().includes("exit_setup"),
          false,
          "copying leaves the screen as it is",
        );
      },
    );
  });

  // A held uninstall.exe fails a reinstall while the bar still shows the closing step: the copy
  // names the step that failed, from the outcome's parts, not the last progress label.
  it("copies the failed step, not the last progress, into the details", async () => {
    const error = "The installed Vorlen could not be backed up: C:\\V\\uninstall.exe is in use by another program.";
    const details = {
      step: "backup",
      reason: "inUse",
      lead: "whyInUseOther",
      file: "C:\\V\\uninstall.exe",
      system: "Access is denied. (os error 5)",
      changed: [],
    };
    await withSetup(
      { context: sampleContext({ installedVersion: "0.1.0", isVorlenRunning: true }) },
      async ({ host, page }) => {
        await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.origin });
        await page.getByRole("button", { name: "Reinstall", exact: true }).click();
        const call = await host.waitForCall("install");
        await streamReady(host);
        host.emitProgress(2.0, "Closing Vorlen");
        await waitForProgress(page, { label: "Closing Vorlen" });
        call.reject(error, { details });
        await page.getByRole("heading", { name: "Installation failed" }).waitFor();
        await page.getByRole("button", { name: "Copy details" }).click();
        await page.getByRole("status").filter({ hasText: "Copied to the clipboard." }).waitFor();
        const lines = (await page.evaluate(() => navigator.clipboard.readText())).split("\n");
        assert.deepEqual(lines.slice(1, 6), [
          "Mode: install",
          "Kind: stepFailed",
          "Step: The installed Vorlen could not be backed up",
          "Reason: inUse",
          "Language: en",
        ]);
        assert.ok(lines.includes(`Error: ${error}`), lines.join("\n"));
      },
    );
  });

  // A refusal is no failed step: the details say what refused the run, in the page's language
  // of the moment, with the host's English text whole.
  it("copies what refused a run, and no step, for another setup at work", async () => {
    await withSetup(
      { context: sampleContext({ language: "de" }) },
      async ({ host, page }) => {
        await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.origin });
        await streamReady(host);
        await page.getByRole("button", { name: "Installieren" }).click();
        const call = await host.waitForCall("install");
        call.reject(BUSY_TEXT, { busy: true });
        await page.locator(".result-info").waitFor();
        await page.getByRole("button", { name: "Details kopieren" }).click();
        await page.locator(".copy-details [role=status]").filter({ hasText: /./ }).waitFor();
        const lines = (await page.evaluate(() => navigator.clipboard.readText())).split("\n");
        assert.deepEqual(lines.slice(1, 5), [
          "Mode: install",
          "Kind: busy",
          "Refused by: another Vorlen Setup running in this session",
          "Language: de",
        ]);
        assert.ok(lines.includes(`Error: ${BUSY_TEXT}`), lines.join("\n"));
        assert.equal(lines.filter((line) => /^(Step|Reason):/.test(line)).length, 0, lines.join("\n"));
      },
    );
  });

  // Whatever the failed run, and however its screen is closed, the page's Close is exit_setup
  // alone: the host starts Vorlen again where its rule says so (after a failed update, or a run
  // that closed a running Vorlen), from what the run's closing step found.
  const closings = [
    {
      name: "failed update, Close",
      context: { mode: "update" },
      title: "Update failed",
      close: "button",
    },
    {
      name: "failed update, Esc",
      context: { mode: "update" },
      title: "Update failed",
      close: "Escape",
    },
    {
      name: "failed update, title bar",
      context: { mode: "update" },
      title: "Update failed",
      close: "titlebar",
    },
    {
      name: "failed install that closed Vorlen",
      context: { isVorlenRunning: true, installedVersion: "0.1.0" },
      title: "Installation failed",
      start: "Reinstall",
      close: "button",
    },
    {
      name: "failed first install",
      context: {},
      title: "Installation failed",
      start: "Install",
      close: "button",
    },
    {
      name: "failed uninstall with Vorlen running",
      context: {
        mode: "uninstall",
        installedVersion: "0.1.0",
        isVorlenRunning: true,
      },
      title: "Uninstall did not finish",
      start: "Uninstall",
      command: "uninstall",
      close: "button",
    },
  ];
  for (const c of closings) {
    it(`closing the failed screen: ${c.name}`, async () => {
      await withSetup(
        { context: sampleContext(c.context) },
        async ({ host, page }) => {
          if (c.start)
            await page
              .getByRole("button", { name: c.start, exact: true })
              .click();
          await answer(host, c.command ?? "install", 1, (call) =>
            call.reject("Access is denied. (os error 5)"),
          );
          await page.getByRole("heading", { name: c.title }).waitFor();
          if (c.close === "Escape") await page.keyboard.press("Escape");
          else if (c.close === "titlebar") await titleBarClose(page).click();
          else
            await page
              .locator(".footer")
              .getByRole("button", { name: "Close" })
              .click();
          await host.waitForCall("exit_setup");
          const names = host
            .commandNames()
            .filter(
              (name) => name === "launch_vorlen" || name === "exit_setup",
            );
          assert.deepEqual(names, ["exit_setup"]);
        },
      );
    });
  }

  it("leaves from a failed update's Close button", async () => {
    await withSetup(
      { context: sampleContext({ mode: "update" }) },
      async ({ host, page }) => {
        await answer(host, "install", 1, (call) => call.reject("no space"));
        await page
          .locator(".footer")
          .getByRole("button", { name: "Close" })
          .click();
        await host.waitForCall("exit_setup");
        assert.equal(
          host.commandNames().filter((name) => name === "install").length,
          1,
        );
      },
    );
  });
});

describe("title bar", () => {
  it("is 36 px high with 46 px buttons", async () => {
    await withSetup({}, async ({ page }) => {
      const boxes = await page
        .locator(".titlebar, .titlebar button")
        .evaluateAll((elements) =>
          elements.map((element) => {
            const box = element.getBoundingClientRect();
            return [
              element.getAttribute("aria-label") ?? "bar",
              box.width,
              box.height,
            ];
          }),
        );
      assert.deepEqual(boxes, [
        ["bar", 560, 36],
        ["Minimize", 46, 36],
        ["Close", 46, 36],
      ]);
    });
  });

  it("minimises, drags and toggles maximisation through the host, and Close leaves setup", async () => {
    await withSetup({}, async ({ host, page }) => {
      await page.getByRole("button", { name: "Minimize" }).click();
      await host.waitForCall("plugin:window|minimize");

      await page.mouse.move(200, 18);
      await page.mouse.down();
      await page.mouse.up();
      await host.waitForCall("plugin:window|start_dragging");
      await page.locator(".titlebar-drag").dblclick();
      await host.waitForCall("plugin:window|toggle_maximize");

      await page
        .locator(".header .subtitle")
        .dispatchEvent("mousedown", { button: 0, detail: 1 });
      await host.waitForCall("plugin:window|start_dragging", 3);
      const dragsBefore = host
        .commandNames()
        .filter((name) => name === "plugin:window|start_dragging").length;
      await page.getByRole("button", { name: "Cancel" }).hover();
      await page.mouse.down();
      await page.mouse.up();
      await page
        .getByRole("checkbox", { name: "Create a desktop shortcut" })
        .click();
      await page.waitForTimeout(150);
      assert.equal(
        host
          .commandNames()
          .filter((name) => name === "plugin:window|start_dragging").length,
        dragsBefore,
        "pressing a control does not start a drag",
      );

      for (const call of host.calls.filter((c) =>
        c.command.startsWith("plugin:"),
      )) {
        assert.deepEqual(call.args, {});
      }
      await titleBarClose(page).click();
      await host.waitForCall("exit_setup");
    });
  });

  it("shows the hover colours, and none on a disabled Close", async () => {
    await withSetup({}, async ({ host, page }) => {
      await waitForHoverColours(
        page,
        titleBarClose(page),
        { background: CLOSE_RED, color: WHITE },
        "Close turns red with a white cross on hover",
      );
      await waitForHoverColours(
        page,
        page.getByRole("button", { name: "Minimize" }),
        { background: "rgb(59, 59, 59)", color: "rgb(201, 201, 201)" },
        "Minimize takes the hover colours",
      );
      await page.getByRole("button", { name: "Install" }).click();
      await host.waitForCall("install");
      const close = titleBarClose(page);
      await until(
        () => close.isDisabled(),
        (disabled) => disabled,
        "Close is disabled while busy",
      );
      await close.hover({ force: true });
      await page.waitForTimeout(250);
      const background = await close.evaluate(
        (element) => getComputedStyle(element).backgroundColor,
      );
      assert.equal(
        background,
        "rgba(0, 0, 0, 0)",
        "a disabled Close shows no hover colour",
      );
    });
  });
});

describe("page behaviour", () => {
  it("suppresses the context menu everywhere", async () => {
    await withSetup({}, async ({ page }) => {
      const selectors = [
        "body",
        ".titlebar-drag",
        ".header",
        ".intro h1",
        ".location .path",
        ".footer button",
        "input",
      ];
      for (const selector of selectors) {
        const prevented = await page
          .locator(selector)
          .first()
          .evaluate((element) => {
            const event = new MouseEvent("contextmenu", {
              bubbles: true,
              cancelable: true,
              button: 2,
            });
            element.dispatchEvent(event);
            return event.defaultPrevented;
          });
        assert.equal(prevented, true, `context menu suppressed on ${selector}`);
      }
    });
  });

  it("blocks browser shortcuts and file drops that would reload or leave the page", async () => {
    await withSetup({}, async ({ page }) => {
      const prevented = await page.evaluate(() => {
        const keys = [
          { key: "F5" },
          { key: "r", ctrlKey: true },
          { key: "R", ctrlKey: true, shiftKey: true },
          { key: "p", ctrlKey: true },
          { key: "f", ctrlKey: true },
          { key: "=", ctrlKey: true },
          { key: "ArrowLeft", altKey: true },
        ];
        const results = keys.map((init) => {
          const event = new KeyboardEvent("keydown", {
            bubbles: true,
            cancelable: true,
            ...init,
          });
          document.body.dispatchEvent(event);
          return [init.key, event.defaultPrevented];
        });
        const tab = new KeyboardEvent("keydown", {
          bubbles: true,
          cancelable: true,
          key: "Tab",
        });
        document.body.dispatchEvent(tab);
        results.push(["Tab", tab.defaultPrevented]);
        const drop = new DragEvent("drop", { bubbles: true, cancelable: true });
        document.body.dispatchEvent(drop);
        results.push(["drop", drop.defaultPrevented]);
        return results;
      });
      assert.deepEqual(prevented, [
        ["F5", true],
        ["r", true],
        ["R", true],
        ["p", true],
        ["f", true],
        ["=", true],
        ["ArrowLeft", true],
        ["Tab", false],
        ["drop", true],
      ]);
    });
  });

  it("uses the dark theme tokens, no text selection and tabular figures", async () => {
    await withSetup({}, async ({ page }) => {
      const tokens = await page.evaluate(() => {
        const style = getComputedStyle(document.documentElement);
        const names = [
          "surface",
          "elevated",
          "hover",
          "border",
          "border-strong",
          "primary-light",
          "success",
          "warning",
          "error",
          "window-close",
          "transition",
        ];
        return Object.fromEntries(
          names.map((name) => [
            name,
            style.getPropertyValue(`--vorlen-${name}`).trim(),
          ]),
        );
      });
      assert.deepEqual(tokens, {
        surface: "#1f1f1f",
        elevated: "#2e2e2e",
        hover: "#3b3b3b",
        border: "#363636",
        "border-strong": "#424242",
        "primary-light": "#0c3256",
        success: "#20c997",
        warning: "#fab005",
        error: "#fa5252",
        "window-close": "#c42b1c",
        transition: "160ms cubic-bezier(0.2, 0, 0, 1)",
      });
      const body = await styleOf(page, "body", [
        "background-color",
        "color",
        "user-select",
        "font-variant-numeric",
        "overflow",
        "color-scheme",
      ]);
      assert.deepEqual(body, {
        "background-color": "rgb(36, 36, 36)",
        color: "rgb(201, 201, 201)",
        "user-select": "none",
        "font-variant-numeric": "tabular-nums",
        overflow: "hidden",
        "color-scheme": "dark",
      });
      assert.deepEqual(
        await styleOf(page, ".footer", [
          "background-color",
          "border-top",
          "justify-content",
        ]),
        {
          "background-color": "rgb(31, 31, 31)",
          "border-top": "1px solid rgb(54, 54, 54)",
          "justify-content": "flex-end",
        },
      );
      assert.equal(
        (await styleOf(page, "body", ["font-family"]))["font-family"],
        '"Segoe UI Variable Text", "Segoe UI", Inter, system-ui, -apple-system, sans-serif',
      );
      const spacing = [
        "padding-top",
        "padding-right",
        "padding-bottom",
        "padding-left",
      ];
      assert.deepEqual(Object.values(await styleOf(page, ".header", spacing)), [
        "0px",
        "32px",
        "16px",
        "32px",
      ]);
      assert.deepEqual(Object.values(await styleOf(page, ".body", spacing)), [
        "8px",
        "32px",
        "8px",
        "32px",
      ]);
      assert.deepEqual(Object.values(await styleOf(page, ".footer", spacing)), [
        "16px",
        "32px",
        "16px",
        "32px",
      ]);
      assert.deepEqual(
        await styleOf(page, ".intro h1", [
          "font-size",
          "font-weight",
          "line-height",
        ]),
        {
          "font-size": "20px",
          "font-weight": "600",
          "line-height": "26px",
        },
      );
      assert.deepEqual(
        await styleOf(page, ".footer .button", [
          "border-radius",
          "font-weight",
          "font-size",
        ]),
        {
          "border-radius": "8px",
          "font-weight": "500",
          "font-size": "13px",
        },
      );
      for (const card of [".location", ".option.card"]) {
        assert.deepEqual(
          await styleOf(page, card, [
            "border-radius",
            "background-color",
            "border-top-color",
          ]),
          {
            "border-radius": "10px",
            "background-color": "rgb(31, 31, 31)",
            "border-top-color": "rgb(54, 54, 54)",
          },
          `${card} is a bordered card`,
        );
      }
      assert.equal(
        (await styleOf(page, ".subtitle", ["text-overflow"]))["text-overflow"],
        "ellipsis",
      );
      assert.equal(
        (await styleOf(page, ".titlebar-button", ["color"])).color,
        "rgb(139, 139, 139)",
        "dimmed icons",
      );
      const wordmark = await page
        .getByRole("img", { name: "Vorlen" })
        .evaluate((img) => ({
          height: img.getBoundingClientRect().height,
          loaded: img.complete && img.naturalWidth > 0,
          src: new URL(img.src).pathname,
        }));
      assert.equal(wordmark.height, 30);
      assert.equal(wordmark.loaded, true);
      assert.match(wordmark.src, /^\/assets\/vorlen-wordmark-[\w-]+\.svg$/);
    });
  });

  it("is dark before its script runs", async () => {
    const setup = await openSetup(browser(), {}, { waitForScreen: false });
    try {
      await setup.page.route(/\/assets\/index-.*\.(js|css)$/, (route) =>
        route.abort(),
      );
      await setup.page.reload();
      const look = await setup.page.evaluate(() => ({
        scheme: getComputedStyle(document.documentElement).colorScheme,
        background: getComputedStyle(document.documentElement).backgroundColor,
        body: getComputedStyle(document.body).backgroundColor,
        frame: document.querySelector(".frame") !== null,
      }));
      assert.deepEqual(look, {
        scheme: "dark",
        background: "rgb(36, 36, 36)",
        body: "rgb(36, 36, 36)",
        frame: false,
      });
    } finally {
      await setup.close();
    }
  });

  it("holds the progress bar still when the system asks for reduced motion", async () => {
    await withSetup(
      { context: sampleContext({ mode: "update" }) },
      async ({ page }) => {
        await page.locator(".bar-fill").waitFor({ state: "attached" });
        const style = await styleOf(page, ".bar-fill", [
          "animation-iteration-count",
          "transition-duration",
        ]);
        assert.deepEqual(style, {
          "animation-iteration-count": "1",
          "transition-duration": "1e-05s",
        });
      },
      { reducedMotion: "reduce" },
    );
  });
});

describe("host protocol", () => {
  it("opens the event stream with the token and reconnects when it drops", async () => {
    await withSetup(
      { context: sampleContext({ mode: "update" }) },
      async ({ host, page }) => {
        await host.waitForEventStream(1);
        assert.equal(host.eventRequests[0].url, `/events?token=${host.token}`);
        host.emitProgress(10.0, "Copying files");
        await waitForProgress(page, { label: "Copying files", percent: "10%" });

        host.dropEventStreams();
        await host.waitForEventStream(2, 8000);
        host.emitProgress(82.0, "Copying the uninstaller");
        await waitForProgress(page, {
          label: "Copying the uninstaller",
          percent: "82%",
        });

        // A refused stream ends the browser's own retries; the page must open a new one itself.
        host.refuseEventStreams(2);
        host.dropEventStreams();
        await host.waitForEventStream(5, 10000);
        assert.equal(host.eventRequests.length, 5);
        host.emitProgress(95.0, "Registering");
        await waitForProgress(page, { label: "Registering", percent: "95%" });
      },
    );
  });

  it("builds exactly the four page files, with no inline script", () => {
    const html = readFileSync(join(DIST, "index.html"), "utf8");
    assert.doesNotMatch(
      html,
      /<script(?![^>]*\bsrc=)[^>]*>/i,
      "no inline script",
    );
    assert.match(
      html,
      /<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js"><\/script>/,
    );
    assert.match(
      html,
      /<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">/,
    );
    assert.match(
      html,
      /<html lang="en" style="color-scheme: dark; background: #242424">/,
    );
  });
});
