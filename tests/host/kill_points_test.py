#!/usr/bin/env python3
"""Runs of the built setup killed at given points, under Wine, and the run after them: each
killed install, update and uninstall is put back or finished by the next run (from its record on
disk), so that after an install or an uninstall the state is exactly what that run leaves after
the killed run's "before" or its "after". Also: files that merely look like a run's leftovers are
the user's, the update's own file is removed only while it is still itself, the log is refused by
identity, a held uninstaller is named, and an uninstall that ends with 0 leaves no program bytes.

Usage: kill_points_test.py <build folder> [unittest arguments]

A kill point is the moment a line appears on standard error or a file appears on disk; the check
holds whatever the run did between that moment and the kill. Everything runs in a private copy
of the build's Wine prefix, one case after the other."""
import glob
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest

from failed_runs_test import EXE, HELPERS, UNINSTALL_KEY, PrivatePrefix  # beside this file
from silent_test import poll, processes_in, read

# What a user keeps in the install folder, some of it named as a run's leftovers would be.
EXTRAS = {os.path.join("resources", f"part{i}.bin"): b"part %d" % i for i in range(300)}
EXTRAS.update({"vorlen.old-9-9-9.exe": b"the user's", "Vorlen.older.exe": b"the user's",
               "vorlen-removed-1-1-1": b"the user's",
               os.path.join("vorlen-removed-mine", "clip.mp4"): b"the user's clip"})


class KillPoints(PrivatePrefix):
    NAME = "kill-points"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.prefix
        code, lines = p.run(EXE, "--silent", "--desktop-shortcut")
        if code != 0:
            cls.tearDownClass()
            raise AssertionError(f"the first install failed: {lines}")
        cls.program_bytes = read(os.path.join(p.install_dir, "vorlen.exe"))
        cls.records = os.path.join(os.path.dirname(p.install_dir), "Vorlen Setup")

    def fresh_install(self):
        """Vorlen installed with both shortcuts and the user's extras, nothing else."""
        p = self.prefix
        code, lines = p.run(self.setup_copy(), "--uninstall", "--silent")
        self.assertEqual(code, 0, lines)
        self.install()
        for name, data in EXTRAS.items():
            path = os.path.join(p.install_dir, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def start(self, *args):
        p = self.prefix
        return subprocess.Popen(["wine", *args], env=p.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def run_and_kill(self, args, line=None, appears=None):
        """Starts the setup and kills it when `line` appears on its standard error, or when a
        path matching the pattern `appears` exists; True when it was killed before its end."""
        run = self.start(*args)
        try:
            if line:
                for text in run.stderr:
                    if line.encode() in text:
                        run.kill()
                        break
            else:
                while run.poll() is None and not glob.glob(appears):
                    time.sleep(0.001)
                run.kill()
            return run.wait() < 0
        finally:
            run.stderr.close()

    def extras_found(self):
        p = self.prefix
        return {name: read(os.path.join(p.install_dir, name)) for name in EXTRAS
                if os.path.isfile(os.path.join(p.install_dir, name))}

    def left_over(self):
        """What no run should leave: records, staging folders, backups, partial copies."""
        p = self.prefix
        names = set(os.listdir(p.install_dir)) if os.path.isdir(p.install_dir) else set()
        ours = {"vorlen.exe", "uninstall.exe", "resources", "vorlen-removed-mine"}
        ours.update(n for n in EXTRAS if os.sep not in n)
        return sorted(names - ours) + (os.listdir(self.records)
                                       if os.path.isdir(self.records) else [])

    def expect_installed_after(self, killed_uninstall):
        p = self.prefix
        self.assertEqual(read(os.path.join(p.install_dir, "vorlen.exe")), self.program_bytes)
        self.assertEqual(read(os.path.join(p.install_dir, "uninstall.exe")), read(EXE))
        self.assertIsNotNone(p.reg_query(UNINSTALL_KEY))
        self.assertTrue(os.path.exists(p.start_link), "the Start-menu shortcut is gone")
        self.assertTrue(os.path.exists(p.desktop_link), "the desktop shortcut is gone")
        found = self.extras_found()
        # Before the killed run, all of them; after a finished uninstall, none: never a part.
        if killed_uninstall and not found:
            return "after"
        self.assertEqual(found, EXTRAS, f"{len(found)} of {len(EXTRAS)} of the user's files")
        return "before"

    def expect_uninstalled(self):
        p = self.prefix
        self.assertFalse(os.path.exists(p.install_dir), "the install folder stayed")
        self.assertIsNone(p.reg_query(UNINSTALL_KEY))
        self.assertFalse(os.path.exists(p.start_link))
        self.assertFalse(os.path.exists(p.desktop_link))

    def test_1_each_kill_point_then_an_install_or_an_uninstall(self):
        p = self.prefix
        staging = os.path.join(p.install_dir, "vorlen-removed-*")
        install_lines = ["Closing Vorlen", "Copying files", "Adding uninstaller",
                         "Creating shortcuts", "Registering", "Done"]
        points = [("install", ("--silent",), {"line": l}) for l in install_lines]
        points += [("update", ("--update", "--silent"), {"line": l}) for l in install_lines]
        points += [("uninstall", ("--uninstall", "--silent"), {"line": l}) for l in
                   ["Closing Vorlen", "Removing shortcuts", "Removing program files", "Done"]]
        points += [("uninstall", ("--uninstall", "--silent"), {"appears": staging}),
                   ("uninstall", ("--uninstall", "--silent"),
                    {"appears": os.path.join(staging, "resources", "part150.bin")}),
                   ("uninstall", ("--uninstall", "--silent"),
                    {"appears": os.path.join(staging, "vorlen.exe")})]
        seen = {}
        for mode, args, point in points:
            for next_run in ("install", "uninstall"):
                with self.subTest(mode=mode, point=point, next_run=next_run):
                    self.fresh_install()
                    killed = self.run_and_kill([self.setup_copy(), *args], **point)
                    entry = p.reg_query(UNINSTALL_KEY)
                    if entry is not None and os.path.isdir(p.install_dir):
                        self.assertEqual(read(os.path.join(p.install_dir, "uninstall.exe")),
                                         read(EXE), "the entry names a missing uninstaller")
                    if next_run == "install":
                        code, lines = p.run(EXE, "--silent")
                        self.assertEqual(code, 0, lines)
                        state = self.expect_installed_after(mode == "uninstall")
                    else:
                        code, lines = p.run(self.setup_copy(), "--uninstall", "--silent")
                        self.assertEqual(code, 0, lines)
                        self.expect_uninstalled()
                        state = "gone"
                    self.assertEqual(self.left_over(), [])
                    recovered = [l for l in lines if l.startswith("An earlier run")]
                    self.assertLessEqual(len(recovered), 1, lines)
                    seen[(mode, str(point), next_run)] = (killed, state, recovered)
        # The table hit the runs part way: most kills came before their run's end.
        self.assertGreater(sum(1 for killed, _, _ in seen.values() if killed), len(seen) // 2,
                           seen)
        self.assertTrue(any(r for _, _, r in seen.values()), "no run was ever recovered")

    def test_2_the_staging_order_keeps_an_entry_whose_uninstaller_exists(self):
        """Held, the uninstaller's move waits: the run is then between its last two moves."""
        p = self.prefix
        self.fresh_install()
        uninstaller = os.path.join(p.install_dir, "uninstall.exe")
        holder = self.hold(uninstaller)
        try:
            run = self.start(self.setup_copy(), "--uninstall", "--silent")
            staged = os.path.join(p.install_dir, "vorlen-removed-*", "vorlen.exe")
            while run.poll() is None and not glob.glob(staged):
                time.sleep(0.001)
            run.kill()
            run.wait()
            run.stderr.close()
        finally:
            holder.kill()
            holder.wait()
        self.assertTrue(glob.glob(staged), "vorlen.exe was not staged before the uninstaller")
        self.assertEqual(read(uninstaller), read(EXE), "the uninstaller went before vorlen.exe")
        code, lines = p.run(EXE, "--silent")
        self.assertEqual(code, 0, lines)
        self.assertIn("An earlier run of Vorlen Setup was interrupted; what it changed was put "
                      "back.", lines)
        self.assertEqual(self.expect_installed_after(False), "before")

    def test_3_the_updates_file_written_anew_at_its_path_survives_the_cleanup(self):
        p = self.prefix
        update = os.path.join(self.work, "vorlen-update.exe")
        with open(update, "wb") as f:
            f.write(read(EXE))
        code, lines = p.run(update, "--update", "--silent")
        self.assertEqual(code, 0, lines)
        # A new download to the same name, at once.
        with open(update, "wb") as f:
            f.write(b"MZ the next download")
        cleanups = lambda: [c for c in processes_in(p).values() if "ping -n" in c]
        self.assertTrue(poll(lambda: not cleanups(), 60), "the cleanup never ended")
        self.assertTrue(os.path.exists(update), "the cleanup deleted the new download")
        self.assertEqual(read(update), b"MZ the next download")
        self.assertEqual(glob.glob(os.path.join(self.work, "vorlen-update.exe.*")), [],
                         "the update's own file stayed")

    def test_4_every_spelling_of_a_file_in_the_install_folder_is_refused_as_a_log(self):
        p = self.prefix
        self.fresh_install()
        program = p.windows(os.path.join(p.install_dir, "vorlen.exe"))
        unix_view = "Z:" + os.path.join(p.install_dir, "vorlen.exe").replace("/", "\\")
        spellings = ["\\\\?\\" + program, "\\\\.\\" + program, unix_view,
                     "\\\\?\\" + p.windows(os.path.join(p.install_dir, "notes.log")),
                     "\\\\?\\" + p.windows(p.desktop_link)]
        for log in spellings:
            with self.subTest(log=log):
                code, lines = p.run(EXE, "--silent", "--log", log)
                self.assertEqual(code, 0, lines)
                self.assertTrue(any(l.startswith("The log file " + log + " is ") and
                                    l.endswith("; the run goes on without it.") for l in lines),
                                lines)
                self.assertEqual(lines[-1], "100% Done")
                self.assertEqual(read(os.path.join(p.install_dir, "vorlen.exe")),
                                 self.program_bytes)
                self.assertEqual(read(os.path.join(p.install_dir, "uninstall.exe")), read(EXE))
                self.assertNotIn(b"Vorlen Setup", read(p.desktop_link))
                self.assertFalse(os.path.exists(os.path.join(p.install_dir, "notes.log")))
        with self.subTest("the uninstall"):
            code, lines = p.run(self.setup_copy(), "--uninstall", "--silent", "--log",
                                "\\\\?\\" + p.windows(os.path.join(p.install_dir, "u.log")))
            self.assertEqual(code, 0, lines)
            self.assertEqual(lines[-1], "100% Done")
            self.expect_uninstalled()

    def quiet_uninstall(self):
        """Runs the entry's QuietUninstallString as a deployment tool does."""
        quiet = self.prefix.reg_query(UNINSTALL_KEY)["QuietUninstallString"][1]
        match = re.fullmatch(r'"([^"]+)"((?: \S+)*)', quiet)
        self.assertTrue(match, quiet)
        return self.prefix.run(match.group(1), *match.group(2).split())

    def program_bytes_left(self):
        """Files anywhere under the install folder that hold the program's bytes."""
        p = self.prefix
        found = []
        for root, _, names in os.walk(p.install_dir):
            found += [os.path.join(root, n) for n in names
                      if read(os.path.join(root, n)) == self.program_bytes]
        return found

    def test_5_an_uninstall_that_ends_with_0_leaves_no_program_bytes(self):
        p = self.prefix
        for how in ("direct", "quiet"):
            with self.subTest(how=how):
                self.fresh_install()
                if how == "direct":
                    code, lines = p.run(self.setup_copy(), "--uninstall", "--silent")
                else:
                    code, lines = self.quiet_uninstall()
                self.assertEqual(code, 0, lines)
                self.assertEqual(lines[-1], "100% Done")
                self.assertEqual(self.program_bytes_left(), [])
                self.assertIsNone(p.reg_query(UNINSTALL_KEY))

    def hold_for_reading(self, path):
        """The helper holding `path` as a scanner does: read, without delete sharing."""
        p = self.prefix
        marker = os.path.join(p.root, "held-for-reading")
        holder = p.start(os.path.join(HELPERS, "hold_file.exe"), p.windows(path), "-1",
                         "vorlen-test-no-event", "Z:" + marker.replace("/", "\\"), "read")
        self.assertTrue(poll(lambda: os.path.exists(marker) or holder.poll() is not None, 60,
                             0.02) and holder.poll() is None, f"{path} could not be held")
        os.remove(marker)
        return holder

    def test_6_a_held_uninstaller_is_named_and_goes_with_the_cleanup(self):
        """Held by another program once the quiet uninstall has started: a Vorlen that ignores
        the request to close keeps the run in its closing step meanwhile."""
        p = self.prefix
        self.fresh_install()
        program = os.path.join(p.install_dir, "vorlen.exe")
        uninstaller = os.path.join(p.install_dir, "uninstall.exe")
        shutil.copy(os.path.join(HELPERS, "sleeper.exe"), program)
        vorlen = p.start(program, "-1")
        self.assertTrue(poll(lambda: any("vorlen.exe" in c for c in processes_in(p).values()),
                             60, 0.05), "the stand-in Vorlen did not start")
        quiet = p.reg_query(UNINSTALL_KEY)["QuietUninstallString"][1]
        match = re.fullmatch(r'"([^"]+)"((?: \S+)*)', quiet)
        run = self.start(match.group(1), *match.group(2).split())
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(
            l.decode("utf-8", "replace").rstrip() for l in run.stderr))
        holder = None
        try:
            first = run.stderr.readline().decode()
            lines.append(first.rstrip())
            self.assertIn("Closing Vorlen", first)
            holder = self.hold_for_reading(uninstaller)
            reader.start()
            code = run.wait(timeout=120)
        finally:
            if holder:
                holder.kill()
                holder.wait()
            vorlen.kill()
            vorlen.wait()
            if run.poll() is None:
                run.kill()
                run.wait()
        reader.join(timeout=60)
        run.stderr.close()
        self.assertEqual(code, 0, lines)
        self.assertIn("100% Done", lines)
        self.assertIn(f"The uninstaller {p.windows(uninstaller)} is in use; it is deleted after "
                      "the setup ends.", lines)
        self.assertIsNone(p.reg_query(UNINSTALL_KEY))
        self.assertTrue(poll(lambda: not os.path.exists(p.install_dir), 60),
                        "the held uninstaller stayed")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
