#!/usr/bin/env python3
"""Each run of the built setup is all or nothing, under Wine: an uninstall that fails at a held
file keeps Vorlen whole whatever the file's name, a held shortcut goes with the cleanup after
the setup, one run's cleanup deletes nothing of the next run, the log never stops the run, and a
killed uninstall is completed by the next run.

Usage: transaction_test.py <build folder> [unittest arguments]

Everything runs in a private copy of the build's Wine prefix, one scenario after the other."""
import glob
import os
import re
import sys
import time
import unittest

from failed_runs_test import EXE, UNINSTALL_KEY, PrivatePrefix  # beside this file
from silent_test import poll, read
from wine_prefix import error_line  # beside this file


class Transactions(PrivatePrefix):
    NAME = "transaction"

    def kept(self):
        """What must stay together after a failed run: program, uninstaller, shortcuts, entry."""
        p = self.prefix
        files = [os.path.join(p.install_dir, "vorlen.exe"),
                 os.path.join(p.install_dir, "uninstall.exe"), p.start_link, p.desktop_link]
        return ([read(f) if os.path.exists(f) else None for f in files],
                p.reg_query(UNINSTALL_KEY))

    def leftovers(self):
        """Backups and staging folders of runs in the install folder."""
        p = self.prefix
        return sorted(glob.glob(os.path.join(p.install_dir, "*.old*.exe")) +
                      glob.glob(os.path.join(p.install_dir, "vorlen-removed-*")))

    def quiet_uninstall(self, *extra):
        """Runs the uninstall entry's QuietUninstallString as a deployment tool does."""
        quiet = self.prefix.reg_query(UNINSTALL_KEY)["QuietUninstallString"][1]
        match = re.fullmatch(r'"([^"]+)"((?: \S+)*)', quiet)
        self.assertTrue(match, quiet)
        return self.prefix.run(match.group(1), *match.group(2).split(), *extra)

    def test_1_a_held_file_before_or_after_the_program_keeps_vorlen_whole(self):
        p = self.prefix
        self.install()
        for name in ("aaa-notes.txt", "vorlen.log", "zz-notes.txt", "vorlen.old.exe",
                     os.path.join("resources", "data.bin")):
            with self.subTest(name=name):
                held = os.path.join(p.install_dir, name)
                os.makedirs(os.path.dirname(held), exist_ok=True)
                with open(held, "wb") as f:
                    f.write(b"held")
                before = self.kept()
                holder = self.hold(held)
                try:
                    code, lines = p.run(self.setup_copy(), "--uninstall", "--silent")
                finally:
                    holder.kill()
                    holder.wait()
                self.assertEqual(code, 1, lines)
                self.assertEqual(lines[:3], ["  5% Closing Vorlen", " 20% Removing shortcuts",
                                             " 40% Removing program files"])
                self.assertTrue(error_line(lines).startswith(
                    "Vorlen could not be removed: " + p.windows(held) + " is in use by "), lines)
                self.assertTrue(error_line(lines).endswith(" The shortcuts were put back."), lines)
                self.assertEqual(self.kept(), before, "Vorlen did not stay whole")
                self.assertEqual(read(held), b"held")
                self.assertEqual(self.leftovers(),
                                 [held] if name == "vorlen.old.exe" else [])
                os.remove(held)

    def test_2_the_log_never_stops_the_run(self):
        p = self.prefix
        self.install()
        program = os.path.join(p.install_dir, "vorlen.exe")
        program_bytes = read(program)
        with self.subTest("the log on the program"):
            code, lines = p.run(EXE, "--silent", "--log", p.windows(program))
            self.assertEqual(code, 0, lines)
            self.assertIn(f"The log file {p.windows(program)} is inside the install folder, "
                          "which the setup replaces or removes; the run goes on without it.",
                          lines)
            self.assertEqual(read(program), program_bytes, "log lines went into the program")
        with self.subTest("another switch after --log"):
            code, lines = p.run(EXE, "--log", "--silent")
            self.assertEqual(code, 0, lines)
            self.assertIn("--log needs a file name; no log is written.", lines)
        with self.subTest("the quiet uninstall with its log in the install folder"):
            log = os.path.join(p.install_dir, "uninstall.log")
            code, lines = self.quiet_uninstall("--log", p.windows(log))
            self.assertEqual(code, 0, lines)
            self.assertIn(" 40% Removing program files", lines)
            self.assertIsNone(p.reg_query(UNINSTALL_KEY))
            self.assertFalse(os.path.exists(program))

    def test_3_a_held_shortcut_goes_with_the_cleanup(self):
        p = self.prefix
        self.install()
        holder = self.hold(p.desktop_link)
        try:
            code, lines = p.run(self.setup_copy(), "--uninstall", "--silent")
        finally:
            holder.kill()
            holder.wait()
        self.assertEqual(code, 0, lines)
        self.assertEqual(lines[-1], "100% Done")
        self.assertIn(f"The shortcut {p.windows(p.desktop_link)} is in use; it is deleted after "
                      "the setup ends.", lines)
        self.assertIsNone(p.reg_query(UNINSTALL_KEY))
        # The cleanup's second pass comes about 8 s after the setup ended.
        self.assertTrue(poll(lambda: not os.path.exists(p.desktop_link), 60),
                        "the held shortcut stayed")

    def test_4_a_cleanup_deletes_nothing_of_the_next_run(self):
        p = self.prefix
        program = os.path.join(p.install_dir, "vorlen.exe")
        uninstaller = os.path.join(p.install_dir, "uninstall.exe")
        for offset in (0.5, 1.5, 2.5, 3.5):
            with self.subTest(offset=offset):
                self.install()
                with open(program, "ab") as f:
                    f.write(b"older build")
                before = self.kept()
                # A failed update whose backup (another name of the held program) waits for the
                # cleanup after it.
                holder = self.hold(program)
                try:
                    code, lines = p.run(self.setup_copy(), "--update", "--silent")
                finally:
                    holder.kill()
                    holder.wait()
                self.assertEqual(code, 1, lines)
                ended = time.time()
                # Then, within the cleanup's delay, a reinstall that fails after it replaced the
                # program: it must put its own backup back.
                holder = self.hold(uninstaller)
                try:
                    time.sleep(max(0.0, ended + offset - time.time()))
                    code, lines = p.run(EXE, "--silent")
                finally:
                    holder.kill()
                    holder.wait()
                self.assertEqual(code, 1, lines)
                self.assertTrue(error_line(lines).endswith(" Nothing was changed."), lines)
                self.assertEqual(self.kept(), before, "the reinstall did not put Vorlen back")

    def test_5_a_killed_uninstall_is_completed_by_the_next_run(self):
        p = self.prefix
        uninstaller = os.path.join(p.install_dir, "uninstall.exe")
        for delay, next_run in [(d / 10, ("--uninstall", "--silent")) for d in range(2, 9)] + \
                               [(d / 10, ("--silent",)) for d in range(2, 9)]:
            with self.subTest(delay=delay, next_run=next_run):
                self.install()
                resources = os.path.join(p.install_dir, "resources")
                os.makedirs(resources, exist_ok=True)
                for i in range(200):
                    with open(os.path.join(resources, f"part{i}.bin"), "wb") as f:
                        f.write(b"x" * 4096)
                run = p.start_setup(self.setup_copy(), "--uninstall", "--silent")
                time.sleep(delay)
                run.kill()
                run.wait()
                if p.reg_query(UNINSTALL_KEY) is not None:
                    self.assertEqual(read(uninstaller), read(EXE),
                                     "the entry names a missing or partial uninstaller")
                code, lines = p.run(self.setup_copy(), *next_run)
                self.assertEqual(code, 0, lines)
                if "--uninstall" in next_run:
                    self.assertFalse(os.path.exists(p.install_dir), "the install folder stayed")
                    self.assertIsNone(p.reg_query(UNINSTALL_KEY))
                    self.assertFalse(os.path.exists(p.start_link))
                else:
                    self.assertEqual(self.leftovers(), [])
                    self.assertEqual(read(uninstaller), read(EXE))
                    self.assertIsNotNone(p.reg_query(UNINSTALL_KEY))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
