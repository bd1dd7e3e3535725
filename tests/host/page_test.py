#!/usr/bin/env python3
"""The real page from the real host in headless Chromium: no policy or script error on the way
to the install screen, and Cancel ends the setup with exit code 0.

Usage: page_test.py <build folder>. Skipped without chromium or the page's node packages."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import skipping  # beside this file
from wine_prefix import new_run_log, project_prefix, wine_starter  # beside this file

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.abspath("out")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXE = os.path.join(BUILD, "vorlen-setup.exe")
PLAYWRIGHT = os.path.join(SOURCE, "ui", "node_modules", "playwright-core", "index.mjs")
CHROMIUM = os.environ.get("VORLEN_TEST_CHROMIUM") or shutil.which("chromium")


@unittest.skipUnless(CHROMIUM and os.path.exists(PLAYWRIGHT) and shutil.which("node"),
                     "needs chromium, node and the page's packages (ui/node_modules)")
class PageThroughTheHost(unittest.TestCase):
    def test_install_screen_then_cancel(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder, True)
        url_file = os.path.join(folder, "url.txt")
        env = dict(os.environ, VORLEN_SETUP_BROWSER="none", WINEDEBUG="-all",
                   VORLEN_SETUP_URL_FILE="Z:" + url_file.replace("/", "\\"))
        env["WINEPREFIX"] = project_prefix(BUILD)
        log = "Z:" + new_run_log(folder).replace("/", "\\")
        setup = subprocess.Popen([wine_starter(), EXE, "--log", log], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: setup.poll() is None and (setup.kill(), setup.wait()))
        deadline = time.time() + 60
        while not os.path.exists(url_file) and time.time() < deadline:
            time.sleep(0.05)
        with open(url_file) as f:
            address = f.read()
        smoke = subprocess.run(
            ["node", os.path.join(os.path.dirname(__file__), "page_smoke.mjs"), address,
             PLAYWRIGHT, CHROMIUM], stdout=subprocess.PIPE, timeout=120)
        self.assertEqual(smoke.returncode, 0, smoke.stdout.decode())
        self.assertEqual(setup.wait(30), 0)


if __name__ == "__main__":
    skipping.main()
