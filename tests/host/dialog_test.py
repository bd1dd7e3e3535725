#!/usr/bin/env python3
"""The dialog shown when no browser can show the page, under Wine on a virtual display.

Usage: dialog_test.py <build folder>. Needs Xvfb; runs in a private copy of the build's prefix
with its own wineserver (Wine binds a wineserver to the display it started with)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import skipping  # beside this file
from wine_prefix import (copy_prefix, new_run_log, project_prefix,  # beside this file
                         wine_starter)

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.abspath("out")
EXE = os.path.join(BUILD, "vorlen-setup.exe")
PROBE = os.path.join(BUILD, "tests", "window_probe.exe")


@unittest.skipUnless(shutil.which("Xvfb"), "Xvfb is not installed")
class NoBrowserDialog(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vorlen-dialog-test-")
        prefix = os.path.join(self.root, "prefix")
        shared = project_prefix(BUILD)
        copy_prefix(shared, prefix)
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                      "1024x768x24", "-nolisten", "tcp"],
                                     pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            display = f.readline().strip()
        # English unless a test says otherwise: Wine's display language follows LC_ALL.
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", DISPLAY=":" + display,
                        WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d",
                        LC_ALL="C.UTF-8")
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)

    def tearDown(self):
        subprocess.run(["wineserver", "-k"], env=self.env)
        self.xvfb.kill()
        self.xvfb.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def show_dialog(self, title, extra_env=None):
        """Starts the setup with a browser that does not exist; the dialog's text as the probe
        read it, the setup and the file of its standard error."""
        env = dict(self.env, VORLEN_SETUP_BROWSER="Z:\\no\\such\\browser.exe", **(extra_env or {}))
        # A file, not a pipe: Wine's desktop process, started with the first window, inherits
        # the standard handles and would keep a pipe open after the setup has ended.
        stderr_path = os.path.join(self.root, "stderr.txt")
        stderr_file = open(stderr_path, "wb")
        self.addCleanup(stderr_file.close)
        log = "Z:" + new_run_log(self.root).replace("/", "\\")
        setup = subprocess.Popen([wine_starter(), EXE, "--log", log], env=env, stdout=subprocess.DEVNULL,
                                 stderr=stderr_file)
        self.addCleanup(lambda: setup.poll() is None and (setup.kill(), setup.wait()))
        probe = subprocess.run([wine_starter(), PROBE, title, "60000"], env=self.env,
                               stdout=subprocess.PIPE, timeout=120)
        text = probe.stdout.decode("utf-8", "replace")
        self.assertEqual(probe.returncode, 0, "dialog not found or not cancellable:\n" + text)
        return text, setup, stderr_path

    def test_dialog_in_the_display_language(self):
        # Under Wine the display language follows LC_ALL of the wine command.
        text, setup, stderr_path = self.show_dialog("Fehler", {"LC_ALL": "de_DE.UTF-8"})
        self.assertIn("title: Fehler", text)
        self.assertIn("Es wurde kein Webbrowser gefunden, der das Vorlen-Setup anzeigen kann.", text)
        self.assertIn("https://www.microsoft.com/edge/download", text)
        self.assertNotIn("Could not find a web browser", text)
        self.assertNotEqual(setup.wait(timeout=60), 0)
        with open(stderr_path, "rb") as f:
            stderr = f.read().decode("utf-8", "replace")
        self.assertIn("failed to run Vorlen Setup: could not start the browser ", stderr,
                      "the standard-error lines stay English")

    def test_dialog_then_failed_start(self):
        text, setup, stderr_path = self.show_dialog("Error")
        self.assertIn("title: Error", text)
        self.assertIn("Could not find a web browser to show Vorlen Setup.", text)
        self.assertIn("Make sure it is installed or download it from", text)
        self.assertIn("https://www.microsoft.com/edge/download", text)
        self.assertIn("You may have it installed on another user account, but it is not "
                      "available for this one.", text)
        self.assertIn(": OK", text)
        # Windows closes this cancellable dialog (TDF_ALLOW_DIALOG_CANCELLATION) on Esc, which
        # is IDCANCEL. Wine 8 ignores a posted IDCANCEL and WM_CLOSE and closes it only by its
        # button, so here the probe may have had to click OK.
        self.assertRegex(text, r"closed by: (IDCANCEL|WM_CLOSE|OK)")
        self.assertNotEqual(setup.wait(timeout=60), 0)
        with open(stderr_path, "rb") as f:
            stderr = f.read().decode("utf-8", "replace")
        self.assertIn("failed to run Vorlen Setup: could not start the browser "
                      "Z:\\no\\such\\browser.exe: ", stderr)


if __name__ == "__main__":
    skipping.main()
