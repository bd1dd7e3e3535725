#!/usr/bin/env python3
"""The Wine helper that every host test runs programs through: a program that Wine did not start
is never taken for a result (a missing key, a failed setup run), a start that fails once is tried
again, a run that does not end shows the prefix's processes and is ended, and a failing test
prints its setup runs' logs.

Usage: wine_prefix_test.py <build folder> [unittest arguments]. Fake starters in place of `wine`
make the start fail."""
import io
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import skipping  # noqa: E402
from protocol_test import Setup  # noqa: E402
from wine_prefix import (PrintsRunLogs, Prefix, WineDidNotStart, new_run_log,  # noqa: E402
                         wine_start_failed)

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.abspath("out")
HELPERS = os.path.join(BUILD, "tests")
MISSING_KEY = r"HKCU\Software\Vorlen Setup Test\No Such Key"
PRESENT_KEY = r"HKCU\Software\Wine"
WINE_TEXT = ("Application could not be started, or no application associated with the specified "
             "file.\nShellExecuteEx failed: File not found.")

# Starters in place of `wine`: each counts its starts in the file $STARTS.
STARTERS = {
    # Ends 1 at once with nothing written, as Wine does under load now and then.
    "silent": 'exit 1',
    # Wine's own text for a program it could not start.
    "wine's text": f"printf '%s\\n' '{WINE_TEXT}' >&2; exit 1",
    # Fails its first start only, then is the real Wine.
    "once": '[ "$(wc -l < "$STARTS")" -gt 1 ] && exec wine "$@"; exit 1',
}


class StartFailures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix(BUILD, "wine-prefix", display=False)
        cls.work = tempfile.mkdtemp(prefix="vorlen-starters-")

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def use_starter(self, name):
        """Makes the prefix start programs with the fake starter `name`; returns the file in
        which it counts its starts."""
        starts = os.path.join(self.work, name.replace("'", "") + ".starts")
        starter = starts[:-len(".starts")] + ".sh"
        with open(starter, "w") as f:
            f.write(f'#!/bin/sh\nSTARTS="{starts}"\necho started >> "$STARTS"\n'
                    f'{STARTERS[name]}\n')
        os.chmod(starter, 0o755)
        open(starts, "w").close()
        real = self.prefix.starter
        self.prefix.starter = starter
        self.addCleanup(setattr, self.prefix, "starter", real)
        return starts

    @staticmethod
    def count(starts):
        with open(starts) as f:
            return len(f.readlines())

    def test_a_program_that_wine_did_not_start_fails_the_test_after_one_retry(self):
        for name in ("silent", "wine's text"):
            checks = [("reg query", lambda: self.prefix.reg_query(MISSING_KEY)),
                      ("reg add", lambda: self.prefix.reg_add(MISSING_KEY, "x", "REG_SZ", "y")),
                      ("setup run", lambda: self.prefix.run("vorlen-setup.exe", "--silent")),
                      ("setup with its page", lambda: Setup(self.prefix).close())]
            if name == "wine's text":
                checks.append(("any program", lambda: self.prefix.wine("cmd", "/c", "exit 0")))
            for what, check in checks:
                with self.subTest(starter=name, run=what):
                    starts = self.use_starter(name)
                    with self.assertRaises(WineDidNotStart) as caught:
                        check()
                    self.assertTrue(str(caught.exception).startswith("Wine did not start "),
                                    caught.exception)
                    self.assertEqual(self.count(starts), 2, "one start and one retry")

    def test_a_start_that_fails_once_is_tried_again(self):
        starts = self.use_starter("once")
        self.assertIsNone(self.prefix.reg_query(MISSING_KEY))
        self.assertEqual(self.count(starts), 2)
        starts = self.use_starter("once")
        held = os.path.join(self.prefix.root, "held.txt")
        with open(held, "w") as f:
            f.write("held")
        holder = self.prefix.hold(held, os.path.join(HELPERS, "hold_file.exe"))
        holder.kill()
        holder.wait()
        self.assertEqual(self.count(starts), 2)
        starts = self.use_starter("once")
        self.assertIsNotNone(self.prefix.reg_query(PRESENT_KEY))
        self.assertEqual(self.count(starts), 2)

    def test_what_real_runs_end_with_is_their_result(self):
        self.assertIsNone(self.prefix.reg_query(MISSING_KEY))
        self.assertIsNotNone(self.prefix.reg_query(PRESENT_KEY))
        # A run that wrote its error line before ending with 1 is a result.
        code, lines = self.prefix.run("cmd", "/c", "echo it failed 1>&2 & exit /b 1", log=False)
        self.assertEqual((code, [line.strip() for line in lines]), (1, ["it failed"]))
        # A silent exit code other than 1, or a program that may end 1 silently, is a result too.
        self.assertEqual(self.prefix.wine("cmd", "/c", "exit 1")[0], 1)
        self.assertEqual(self.prefix.run("cmd", "/c", "exit 3", log=False)[0], 3)
        # The setup ends 1 with its line: a contradiction of switches is refused with 160.
        code, lines = self.prefix.run(os.path.join(BUILD, "vorlen-setup.exe"), "/S",
                                      "--desktop-shortcut", "--no-desktop-shortcut")
        self.assertEqual(code, 160, lines)
        self.assertTrue(lines, "the setup wrote its refusal")

    def test_a_run_that_does_not_end_shows_the_prefix_and_is_ended(self):
        sleeper = os.path.join(HELPERS, "sleeper.exe")
        with self.assertRaises(AssertionError) as caught:
            self.prefix.wine(sleeper, "-1", timeout=5)
        report = str(caught.exception)
        self.assertIn(f"{sleeper} -1 did not end within 5 s", report)
        self.assertIn("processes of the prefix", report)
        self.assertRegex(report, r"\n  \d+: .*sleeper\.exe -1")
        self.assertIn("standard error so far", report)
        self.assertFalse([line for line in self.prefix.processes().values()
                          if "sleeper" in line], "the hung run was not ended")
        # The prefix still works for the tests after it.
        self.assertEqual(self.prefix.wine("cmd", "/c", "exit 0")[0], 0)


class RunLogs(unittest.TestCase):
    def test_a_failing_test_prints_the_logs_of_its_runs_and_a_passing_one_does_not(self):
        folder = tempfile.mkdtemp(prefix="vorlen-run-logs-")
        self.addCleanup(shutil.rmtree, folder, True)

        def make_log(text):
            with open(new_run_log(folder), "w") as f:
                f.write(text + "\n")

        class Inner(unittest.TestCase):
            def test_fails(self):
                make_log("the failing run's line")
                self.fail("on purpose")

            def test_passes(self):
                make_log("the passing run's line")

        for name, expected, absent in [("test_fails", "the failing run's line", None),
                                       ("test_passes", None, "the passing run's line")]:
            with self.subTest(name):
                stream = io.StringIO()
                unittest.TextTestRunner(stream=stream, resultclass=PrintsRunLogs).run(Inner(name))
                if expected:
                    self.assertIn(f"{expected}\n--- end of log ---", stream.getvalue())
                if absent:
                    self.assertNotIn(absent, stream.getvalue())
        self.assertIs(unittest.TextTestRunner().resultclass, PrintsRunLogs,
                      "unittest.main's runner prints the logs")


class StartFailureRule(unittest.TestCase):
    def test_the_rule(self):
        cases = [
            # (exit code, output, errors, speaks on failure, a start failure)
            (0, "", "", True, False),
            (1, "", "", True, True),
            (1, "", " \n", True, True),
            (1, "", "", False, False),
            (1, "", "Vorlen could not be installed: ...", True, False),
            (1, "reg: Unable to find the specified registry key\n", "", True, False),
            (1, "", WINE_TEXT, False, True),
            (53, "", "wine: could not load kernel32.dll, status c0000135", False, True),
            (3, "", "", False, False),
            (3, "", "", True, False),
        ]
        for code, output, errors, speaks, expected in cases:
            with self.subTest(code=code, output=output, errors=errors, speaks=speaks):
                self.assertEqual(wine_start_failed(code, output, errors, speaks), expected)


if __name__ == "__main__":
    skipping.main()
