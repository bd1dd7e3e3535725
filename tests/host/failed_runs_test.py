#!/usr/bin/env python3
"""Runs of the built setup that fail or are killed, under Wine, with files held open by a helper
program: a failed update leaves Vorlen byte for byte as it was, a killed run is completed by the
next one with no backup left, and a killed uninstall always leaves a working uninstaller behind
its entry.

Usage: failed_runs_test.py <build folder> [unittest arguments]

Everything runs in a private copy of the build's Wine prefix, one scenario after the other."""
import glob
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from wine_prefix import Prefix  # beside this file

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.abspath("out")
EXE = os.path.join(BUILD, "vorlen-setup.exe")
HELPERS = os.path.join(BUILD, "tests")
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorlen"


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def poll(check, timeout, step=0.1):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if check():
            return True
        time.sleep(step)
    return check()


class FailedRuns(unittest.TestCase):
    """One scenario in order: each test starts from what the one before left."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix(BUILD, "failed-runs", display=False)
        cls.work = tempfile.mkdtemp(prefix="vorlen-failed-runs-")

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setup_copy(self):
        """A copy of the setup: an update deletes its own file when it ends."""
        copy = os.path.join(self.work, f"vorlen-setup-{random.randrange(1 << 30)}.exe")
        shutil.copy(EXE, copy)
        return copy

    def install(self):
        code, lines = self.prefix.run(EXE, "--silent", "--desktop-shortcut")
        self.assertEqual(code, 0, lines)

    def state(self):
        """The install folder's files with their bytes, and the entry's values."""
        p = self.prefix
        files = {}
        if os.path.isdir(p.install_dir):
            for name in os.listdir(p.install_dir):
                files[name] = read(os.path.join(p.install_dir, name))
        return files, p.reg_query(UNINSTALL_KEY)

    def hold(self, path):
        """Starts the helper that holds `path` open without delete sharing; the caller ends it."""
        p = self.prefix
        holder = p.start(winpath(os.path.join(HELPERS, "hold_file.exe")), p.windows(path), "-1",
                         "vorlen-failed-runs-no-event")
        time.sleep(1.5)  # the helper opens the file at once; give Wine its start-up
        return holder

    def backups(self):
        p = self.prefix
        return sorted(glob.glob(os.path.join(p.install_dir, "*.old.exe")) +
                      glob.glob(os.path.join(p.install_dir, "*.new")))

    def test_1_update_with_a_held_uninstaller_leaves_vorlen_as_it_was(self):
        p = self.prefix
        self.install()
        # An older version's program and entry, as an update finds them.
        with open(os.path.join(p.install_dir, "vorlen.exe"), "ab") as f:
            f.write(b"older build")
        p.reg_add(UNINSTALL_KEY, "DisplayVersion", "REG_SZ", "0.0.9")
        before = self.state()
        uninstaller = os.path.join(p.install_dir, "uninstall.exe")
        holder = self.hold(uninstaller)
        try:
            code, lines = p.run(self.setup_copy(), "--update", "--silent")
        finally:
            holder.kill()
            holder.wait()
        self.assertEqual(code, 1, lines)
        self.assertIn(" 82% Adding uninstaller", lines)
        self.assertTrue(lines[-1].startswith(
            "The uninstaller could not be replaced: " + p.windows(uninstaller) +
            " is in use by another program. Close that program, then try again. ("), lines[-1])
        self.assertTrue(lines[-1].endswith(" Nothing was changed."), lines[-1])
        after = self.state()
        # The backup of the held file may wait for the cleanup after the setup.
        after[0].pop("uninstall.old.exe", None)
        self.assertEqual(after, before, "the program, uninstaller or entry changed")

    def test_2_a_killed_run_is_completed_by_the_next_one_without_backups(self):
        p = self.prefix
        for delay in (0.4, 0.8, 1.2, 1.6, 2.0, 2.5):
            with self.subTest(delay=delay):
                run = p.start(EXE, "--silent")
                time.sleep(delay)
                run.kill()
                run.wait()
                program = os.path.join(p.install_dir, "vorlen.exe")
                self.assertTrue(os.path.exists(program), "vorlen.exe is missing after a kill")
                self.install()
                self.assertEqual(self.backups(), [], "a backup or partial copy is left")
                entry = p.reg_query(UNINSTALL_KEY)
                self.assertIsNotNone(entry)

    def test_3_a_killed_uninstall_leaves_a_working_uninstaller_behind_its_entry(self):
        p = self.prefix
        uninstaller = os.path.join(p.install_dir, "uninstall.exe")
        program = os.path.join(p.install_dir, "vorlen.exe")
        rounds = 0
        inside = 0  # kills that came while the program files were being removed
        # With vorlen.exe held the removal waits for it a while: kills land inside the removal.
        kills = [(True, d / 10) for d in range(1, 9)] + [(False, d / 20) for d in range(1, 9)]
        for held, delay in kills:
            with self.subTest(held=held, delay=delay):
                self.install()
                os.makedirs(os.path.join(p.install_dir, "resources"), exist_ok=True)
                for i in range(200):
                    with open(os.path.join(p.install_dir, "resources", f"part{i}.bin"), "wb") as f:
                        f.write(b"x" * 4096)
                holder = self.hold(program) if held else None
                try:
                    # Started from outside the install folder, so it removes by itself (no copy).
                    run = p.start(self.setup_copy(), "--uninstall", "--silent")
                    time.sleep(delay)
                    run.kill()
                    run.wait()
                finally:
                    if holder:
                        holder.kill()
                        holder.wait()
                resources = os.path.join(p.install_dir, "resources")
                if p.reg_query(UNINSTALL_KEY) is not None:
                    rounds += 1
                    if not os.path.isdir(resources) or len(os.listdir(resources)) < 200:
                        inside += 1
                    self.assertEqual(read(uninstaller), read(EXE),
                                     "the entry names a missing or partial uninstaller")
        self.assertGreater(rounds, 0, "no kill came before the entry was removed")
        self.assertGreater(inside, 0, "no kill came while the program files were being removed")

    def test_4_a_failed_uninstall_keeps_both_shortcuts_and_the_uninstaller(self):
        p = self.prefix
        self.install()
        program = os.path.join(p.install_dir, "vorlen.exe")
        desktop_before = read(p.desktop_link)
        holder = self.hold(program)
        try:
            code, lines = p.run(self.setup_copy(), "--uninstall", "--silent")
        finally:
            holder.kill()
            holder.wait()
        self.assertEqual(code, 1, lines)
        self.assertTrue(lines[-1].startswith("Vorlen could not be removed: " + p.windows(program) +
                                             " is in use by another program."), lines[-1])
        self.assertTrue(lines[-1].endswith(" The shortcuts were put back."), lines[-1])
        self.assertTrue(os.path.exists(p.start_link))
        self.assertEqual(read(p.desktop_link), desktop_before)
        self.assertEqual(read(os.path.join(p.install_dir, "uninstall.exe")), read(EXE))
        self.assertIsNotNone(p.reg_query(UNINSTALL_KEY))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
