#!/usr/bin/env python3
"""The log of every run without --log: "Vorlen Setup.log" in the user's temporary folder, named
by a failed silent run's last line and by the page's setup_context, kept below its limit by
dropping its oldest runs, and a file of that name that is no log of ours left as it is.

Usage: default_log_test.py <build folder> [unittest arguments]"""
import os
import sys
import unittest

import skipping  # beside this file
from protocol_test import Setup  # beside this file
from wine_prefix import Prefix, error_line  # beside this file

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.abspath("out")
EXE = os.path.join(BUILD, "vorlen-setup.exe")
LIMIT = 1024 * 1024  # DEFAULT_LOG_LIMIT


def read_text(path):
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        return f.read()


def logged_run(number, size):
    """A run as the log holds it, of about `size` bytes."""
    stamp = "2027-01-04 09:00:00.000 "
    text = stamp + f"Vorlen Setup 0.1.0 started: install, silent; run {number}\r\n"
    step = stamp + " 80% Copying files\r\n"
    text += step * (size // len(step))
    return text + stamp + "exit code 0\r\n"


class DefaultLog(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix(BUILD, "default-log", display=False)
        cls.log = os.path.join(cls.prefix.temp, "Vorlen Setup.log")

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def windows_log(self):
        return self.prefix.windows(self.log)

    def test_1_every_run_appends_and_a_failed_one_names_it_last(self):
        p = self.prefix
        code, lines = p.run(EXE, "--silent", "--no-desktop-shortcut", log=False)
        self.assertEqual(code, 0, lines)
        self.assertEqual(lines[-1], "100% Done", "a run that succeeds names no log")
        first = read_text(self.log)
        self.assertRegex(first.splitlines()[0], r"^\S+ \S+ Vorlen Setup \S+ started: install, "
                                                r"silent; arguments: --silent")
        self.assertTrue(first.endswith(" exit code 0\r\n"), first[-200:])

        code, lines = p.run(EXE, "--silent", "--desktop-shortcut", "--no-desktop-shortcut",
                            log=False)
        self.assertEqual(code, 160, lines)
        self.assertEqual(error_line(lines), "--desktop-shortcut and --no-desktop-shortcut cannot "
                         "be given together")
        self.assertEqual(lines[-1], "The log of this run is in " + self.windows_log())
        both = read_text(self.log)
        self.assertTrue(both.startswith(first), "the second run did not append")
        self.assertIn("cannot be given together\r\n", both[len(first):])
        self.assertTrue(both.endswith(" exit code 160\r\n"))

        # --log writes where it says, and the default log is left alone.
        other = os.path.join(p.root, "asked.log")
        code, lines = p.run(EXE, "--silent", "--desktop-shortcut", "--no-desktop-shortcut",
                            "--log", "Z:" + other.replace("/", "\\"))
        self.assertEqual(code, 160, lines)
        self.assertEqual(lines[-1], "The log of this run is in Z:" + other.replace("/", "\\"))
        self.assertEqual(read_text(self.log), both)
        self.assertIn("exit code 160", read_text(other))

    def test_2_the_page_is_told_the_log(self):
        # (The test helper gives every setup with the page a log of its own.)
        setup = Setup(self.prefix, program=EXE)
        try:
            self.assertTrue(setup.address, setup.stderr_text())
            status, context, _ = setup.call("setup_context")
            self.assertEqual(status, 200, context)
            self.assertEqual(context["logPath"], setup.log)
            setup.call("exit_setup")
            setup.wait()
        finally:
            setup.close()

    def test_3_a_log_over_its_limit_drops_its_oldest_runs(self):
        runs = [logged_run(n, 64 * 1024) for n in range(1, 21)]
        with open(self.log, "w", encoding="utf-8", newline="") as f:
            f.write("".join(runs))
        self.assertGreater(os.path.getsize(self.log), LIMIT)
        code, lines = self.prefix.run(EXE, "--silent", "--desktop-shortcut",
                                      "--no-desktop-shortcut", log=False)
        self.assertEqual(code, 160, lines)
        text = read_text(self.log)
        self.assertLess(len(text.encode()), LIMIT // 2 + 4096)
        # (Checked without assertIn, which would print the whole log.)
        self.assertFalse("run 1\r\n" in text, "the oldest run was kept")
        self.assertTrue("run 20\r\n" in text, "the newest run was dropped")
        self.assertRegex(text.splitlines()[0], r"Vorlen Setup 0\.1\.0 started: install, silent; "
                                               r"run \d+$")
        self.assertTrue(text.endswith(" exit code 160\r\n"), text[-300:])

    def test_4_a_file_of_that_name_that_is_no_log_of_ours_is_left_as_it_is(self):
        foreign = b"someone else's notes\r\n" + b"x" * LIMIT
        with open(self.log, "wb") as f:
            f.write(foreign)
        code, lines = self.prefix.run(EXE, "--silent", "--desktop-shortcut",
                                      "--no-desktop-shortcut", log=False)
        self.assertEqual(code, 160, lines)
        with open(self.log, "rb") as f:
            self.assertTrue(f.read().startswith(foreign), "a file that is not ours was rewritten")


if __name__ == "__main__":
    skipping.main()
