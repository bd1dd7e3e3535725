#!/usr/bin/env python3
"""The finishing window: the page's window closed (or an exit_setup) while a run is going shows a
small native window with a progress bar until the run ends, then the setup ends as the user's
Close does.
Runs the built setup under Wine on a virtual display, with a stand-in browser that the test ends.

Usage: finishing_test.py <build folder> [unittest arguments]. Needs Xvfb."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import skipping  # noqa: E402
from protocol_test import EXE, HELPERS, EventReader, command_line_processes  # noqa: E402
from runs_test import FAKE_BROWSER, INSTALL, RunsTestCase  # noqa: E402

WATCH = os.path.join(HELPERS, "window_watch.exe")
TITLE = "Vorlen Setup"
FINISHING = "Vorlen Setup is finishing\u2026"


def start_display():
    """A private Xvfb: its process and its display name."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,),
                            stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        return xvfb, ":" + f.readline().strip()


@unittest.skipUnless(shutil.which("Xvfb"), "Xvfb is not installed")
class FinishingWindow(RunsTestCase):
    @classmethod
    def setUpClass(cls):
        # Wine binds its wineserver to the display it started with: the display comes first.
        cls.xvfb, display = start_display()
        cls.saved_display = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = display
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.xvfb.kill()
        cls.xvfb.wait()
        if cls.saved_display is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = cls.saved_display

    def start_with_browser(self, extra_env=None):
        """A setup whose stand-in browser runs until the test ends it."""
        setup = self.start(browser=FAKE_BROWSER,
                           extra_env={"VORLEN_FAKE_BROWSER_MS": "-1", **(extra_env or {})})
        # The browser gets the framed form of the address: the token is what it surely shows.
        marker = setup.token
        deadline = time.time() + 30
        while time.time() < deadline and not command_line_processes(marker, "fake_browser.exe"):
            time.sleep(0.05)
        return setup, marker

    def end_browser(self, marker):
        """Ends the stand-in browser as a window closed by its frame would."""
        browsers = command_line_processes(marker, "fake_browser.exe")
        self.assertTrue(browsers, "the stand-in browser is not running")
        for pid in browsers:
            os.kill(pid, signal.SIGKILL)

    def start_watch(self, wait_ms, watch_ms, title=TITLE):
        """window_watch looking for the finishing window, once it looks; its output goes to a
        file."""
        output = tempfile.NamedTemporaryFile(dir=self.prefix.root, delete=False)
        self.addCleanup(output.close)
        watch = self.prefix.start(WATCH, title, str(wait_ms), str(watch_ms), stdout=output)
        self.addCleanup(lambda: watch.poll() is None and (watch.kill(), watch.wait()))
        deadline = time.time() + 30
        while time.time() < deadline and "watching" not in read(output.name):
            time.sleep(0.05)
        self.assertIn("watching", read(output.name), "window_watch did not start")
        return watch, output.name

    def test_shown_while_the_run_finishes_then_gone_and_the_setup_ends_with_0(self):
        self.start_vorlen()  # the install waits its 8 s grace for it
        setup, marker = self.start_with_browser()
        webview = self.make_webview_dir(setup)
        stream = EventReader(setup)
        self.addCleanup(stream.close)
        worker, result = self.call_in_background(setup, "install", INSTALL)
        self.assertTrue(stream.wait_for('"label":"Closing Vorlen"'))
        watch, watch_output = self.start_watch(60000, 60000)
        time.sleep(1)
        self.assertNotIn("title:", read(watch_output),
                         "the finishing window showed while the page's window was open")

        self.end_browser(marker)
        deadline = time.time() + 30
        while time.time() < deadline and "title:" not in read(watch_output):
            time.sleep(0.05)
        seen = read(watch_output)
        self.assertIn("title: " + TITLE, seen, "no finishing window after the window closed")
        self.assertTrue(worker.is_alive(), "the run had ended before the window was seen")
        self.assertIn(FINISHING, seen)

        watch.wait(60)
        worker.join(120)
        text = read(watch_output)
        self.assertEqual(watch.returncode, 0, "the finishing window stayed open:\n" + text)
        self.assertIn("gone", text)
        # Its one button works (it hides the window): no button that cannot be pressed.
        self.assertRegex(text, r"(?m)^child Button: &?Close$")
        self.assertNotIn("(disabled)", text)
        # The bar moves without a value while the run waits for Vorlen, then shows its percent
        # (the steps after the closing can end within one of the window's ticks; the window's own
        # test sees the percent follow the wait).
        lines = [line for line in text.splitlines() if line.startswith("bar ")]
        self.assertIn("bar moving", lines, "the bar stood still during the closing step:\n" + text)
        bars = [int(line.split()[1]) for line in lines[lines.index("bar moving") + 1:]]
        self.assertEqual(bars, sorted(bars), "the bar went back:\n" + text)
        self.assertTrue(all(1 <= bar <= 100 for bar in bars), "the bar left the run's progress:\n" + text)

        self.assertEqual(result["answer"][:2], (200, None))
        self.assertEqual(setup.wait(60), 0)
        self.assertTrue(self.program_is_the_payload(), "the install was cut")
        self.assert_cleaned_up(webview)

    def test_shown_after_exit_setup_during_a_run(self):
        # A page whose window goes during a run asks for exit_setup (as ./run's page does): the
        # run finishes first, and the finishing window shows it meanwhile.
        self.start_vorlen()  # the install waits its 8 s grace for it
        setup = self.start()
        webview = self.make_webview_dir(setup)
        stream = EventReader(setup)
        self.addCleanup(stream.close)
        worker, result = self.call_in_background(setup, "install", INSTALL)
        self.assertTrue(stream.wait_for('"label":"Closing Vorlen"'))
        watch, watch_output = self.start_watch(60000, 60000)
        self.assertEqual(setup.call("exit_setup", {})[:2], (200, None))
        deadline = time.time() + 30
        while time.time() < deadline and "title:" not in read(watch_output):
            time.sleep(0.05)
        seen = read(watch_output)
        self.assertIn("title: " + TITLE, seen, "no finishing window after exit_setup")
        self.assertTrue(worker.is_alive(), "the run had ended before the window was seen")
        self.assertIn(FINISHING, seen)
        watch.wait(60)
        worker.join(120)
        text = read(watch_output)
        self.assertEqual(watch.returncode, 0, "the finishing window stayed open:\n" + text)
        self.assertEqual(result["answer"][:2], (200, None))
        self.assertEqual(setup.wait(60), 0)
        self.assertTrue(self.program_is_the_payload(), "the install was cut")
        self.assert_cleaned_up(webview)

    def test_in_the_display_language(self):
        # Under Wine the display language follows LC_ALL, as the page's does.
        self.start_vorlen()
        setup, marker = self.start_with_browser({"LC_ALL": "de_DE.UTF-8", "LANG": "de_DE.UTF-8"})
        webview = self.make_webview_dir(setup)
        stream = EventReader(setup)
        self.addCleanup(stream.close)
        worker, result = self.call_in_background(setup, "install", INSTALL)
        self.assertTrue(stream.wait_for('"label":"Closing Vorlen"'))
        watch, watch_output = self.start_watch(60000, 60000, title="Vorlen-Setup")
        self.end_browser(marker)
        deadline = time.time() + 30
        while time.time() < deadline and "title:" not in read(watch_output):
            time.sleep(0.05)
        seen = read(watch_output)
        self.assertIn("title: Vorlen-Setup", seen, "no finishing window in German")
        self.assertIn("Das Vorlen-Setup wird abgeschlossen\u2026", seen)
        self.assertNotIn(FINISHING, seen)
        watch.wait(60)
        worker.join(120)
        self.assertEqual(result["answer"][:2], (200, None))
        self.assertEqual(setup.wait(60), 0)
        self.assert_cleaned_up(webview)

    def test_passive_shows_the_run_asks_nothing_and_closes_itself(self):
        self.start_vorlen()  # the install waits its 8 s grace for it: the window surely shows
        watch, watch_output = self.start_watch(60000, 90000)
        code, lines = self.prefix.run(EXE, "--passive", "--no-desktop-shortcut")
        # As a silent run, it started the Vorlen it had closed: the tests after this one install.
        self.addCleanup(self.prefix.wine, "taskkill", "/IM", "vorlen.exe", "/F")
        self.assertEqual(code, 0, lines)
        # The lines of a silent run.
        self.assertEqual(lines[0], "  2% Closing Vorlen", lines)
        self.assertEqual(lines[-1], "100% Done", lines)
        watch.wait(60)
        text = read(watch_output)
        self.assertEqual(watch.returncode, 0, "the window stayed open:\n" + text)
        self.assertIn("title: " + TITLE, text)
        # The steps of the run, as the silent run's lines name them, and a bar that follows it
        # (the last steps pass within one of the window's ticks, and it closes on the last).
        self.assertIn("child Static: Closing Vorlen", text)
        self.assertIn("child Static: Done", text)
        # A bar that moves while the closing step waits for Vorlen, then follows the run.
        self.assertIn("bar moving", text)
        bars = [int(line.split()[1]) for line in text.splitlines()
                if line.startswith("bar ") and line.split()[1].isdigit()]
        self.assertEqual(bars, sorted(bars), "the bar went back:\n" + text)
        self.assertTrue(self.program_is_the_payload())

        # Its exit codes are the silent run's.
        code, lines = self.prefix.run(EXE, "/PASSIVE", "--desktop-shortcut",
                                      "--no-desktop-shortcut")
        self.assertEqual(code, 160, lines)
        self.assertEqual(lines[0], "--desktop-shortcut and --no-desktop-shortcut cannot be given "
                                   "together")

    def test_not_shown_when_no_run_is_going(self):
        setup, marker = self.start_with_browser()
        webview = self.make_webview_dir(setup)
        watch, watch_output = self.start_watch(4000, 1000)
        self.end_browser(marker)
        self.assertEqual(setup.wait(60), 0)
        self.assertEqual(watch.wait(60), 1, "a finishing window showed:\n" + read(watch_output))
        self.assert_cleaned_up(webview)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


if __name__ == "__main__":
    skipping.main()
