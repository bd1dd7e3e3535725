#!/usr/bin/env python3
"""Runs of the built setup that fail or are killed, under Wine, with files held open by a helper
program: a failed update leaves Vorlen byte for byte as it was and starts it again when the setup
ends, a killed run is completed by the next one with no backup left, and a killed uninstall always
leaves a working uninstaller behind its entry.

Usage: failed_runs_test.py <build folder> [unittest arguments]

Everything runs in a private copy of the build's Wine prefix, one scenario after the other."""
import glob
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from protocol_test import EventReader, Setup, command_line_processes  # beside this file
from silent_test import poll, processes_in, read, winpath
from wine_prefix import ExitCode, Prefix, error_line


def read_text(path):
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.abspath("out")
EXE = os.path.join(BUILD, "vorlen-setup.exe")
HELPERS = os.path.join(BUILD, "tests")
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorlen"


class PrivatePrefix(unittest.TestCase):
    """A private prefix and work folder for the class, setup copies and held files."""
    NAME = "failed-runs"

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix(BUILD, cls.NAME, display=False)
        cls.work = tempfile.mkdtemp(prefix=f"vorlen-{cls.NAME}-")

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

    def hold(self, path):
        """Starts the helper that holds `path` open without delete sharing; the caller ends it."""
        return self.prefix.hold(path, os.path.join(HELPERS, "hold_file.exe"))


class FailedRuns(PrivatePrefix):
    """One scenario in order: each test starts from what the one before left."""

    def state(self):
        """The install folder's files with their bytes, and the entry's values."""
        p = self.prefix
        files = {}
        if os.path.isdir(p.install_dir):
            for name in os.listdir(p.install_dir):
                files[name] = read(os.path.join(p.install_dir, name))
        return files, p.reg_query(UNINSTALL_KEY)

    def backups(self):
        p = self.prefix
        return sorted(glob.glob(os.path.join(p.install_dir, "*.old*.exe")) +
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
        error = error_line(lines)
        self.assertTrue(error.startswith(
            "The uninstaller could not be replaced: " + p.windows(uninstaller) +
            " is in use by another program. Close that program, then try again. ("), error)
        self.assertTrue(error.endswith(" Nothing was changed."), error)
        after = self.state()
        # The backup of the held file (named for its run) may wait for the cleanup after the setup.
        for name in [n for n in after[0] if n.startswith("uninstall.old-") and n.endswith(".exe")]:
            after[0].pop(name)
        self.assertEqual(after, before, "the program, uninstaller or entry changed")

    def test_2_a_killed_run_is_completed_by_the_next_one_without_backups(self):
        p = self.prefix
        for delay in (0.4, 0.8, 1.2, 1.6, 2.0, 2.5):
            with self.subTest(delay=delay):
                run = p.start_setup(EXE, "--silent")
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
                    run = p.start_setup(self.setup_copy(), "--uninstall", "--silent")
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
        error = error_line(lines)
        self.assertTrue(error.startswith("Vorlen could not be removed: " + p.windows(program) +
                                             " is in use by another program."), error_line(lines))
        self.assertTrue(error_line(lines).endswith(" The shortcuts were put back."), error_line(lines))
        self.assertTrue(os.path.exists(p.start_link))
        self.assertEqual(read(p.desktop_link), desktop_before)
        self.assertEqual(read(os.path.join(p.install_dir, "uninstall.exe")), read(EXE))
        self.assertIsNotNone(p.reg_query(UNINSTALL_KEY))


class VorlenRunsAgain(PrivatePrefix):
    """A failed update (Vorlen started it and exited) starts the installed Vorlen again when the
    setup ends, once, whichever way it ends: the browser's window closed by its frame, the page's
    own Close, the end of a silent run. The installed program is a stand-in that logs each start."""
    NAME = "vorlen-again"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        code, lines = cls.prefix.run(EXE, "--silent")
        if code != 0:
            cls.tearDownClass()
            raise AssertionError(f"the first install failed: {lines}")

    def setUp(self):
        p = self.prefix
        self.program = os.path.join(p.install_dir, "vorlen.exe")
        shutil.copy(os.path.join(HELPERS, "fake_browser.exe"), self.program)
        p.reg_add(UNINSTALL_KEY, "DisplayVersion", "REG_SZ", "0.0.9")
        # The backup of the held uninstaller that the test before left to its cleanup: a second
        # update would stop at it before the step that this class makes fail.
        for leftover in glob.glob(os.path.join(p.install_dir, "*.old*.exe")):
            os.remove(leftover)
        self.log = os.path.join(self.work, f"started-{random.randrange(1 << 30)}.log")
        # Every program of the prefix that the setup starts (its browser, Vorlen) inherits these.
        p.env["VORLEN_FAKE_BROWSER_LOG"] = winpath(self.log)
        p.env["VORLEN_FAKE_BROWSER_MS"] = "-1"
        self.addCleanup(self.end_started_vorlen)
        holder = self.hold(os.path.join(p.install_dir, "uninstall.exe"))
        self.addCleanup(lambda: (holder.kill(), holder.wait()))

    def vorlen_starts(self):
        """How often the installed program has started (the browser's lines are others)."""
        if not os.path.exists(self.log):
            return 0
        with open(self.log, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        started = '"' + self.prefix.windows(self.program).lower() + '"'
        return sum(1 for line in lines if line.strip().lower() == started)

    def assert_started_once(self):
        self.assertTrue(poll(lambda: self.vorlen_starts() > 0, 20), "Vorlen was not started again")
        time.sleep(1.5)
        self.assertEqual(self.vorlen_starts(), 1, "Vorlen was started more than once")

    def end_started_vorlen(self):
        """Ends the started stand-in (it runs for ever) before the next test writes its file."""
        def started():
            return [line for line in processes_in(self.prefix).values()
                    if "\\vorlen\\vorlen.exe" in line.lower()]
        # A second or third taskkill for one that a first could not end (seen once under Wine).
        for _ in range(3):
            if not started():
                return
            self.prefix.wine("taskkill", "/im", "vorlen.exe", "/f")
            if poll(lambda: not started(), 5):
                return
        self.fail(f"the started Vorlen did not end: {started()}")

    def fail_update(self, setup):
        """The page's update, which fails at the held uninstaller."""
        status, value, _ = setup.call("install", {"options": {"desktopShortcut": False}})
        self.assertEqual(status, 400, value)
        self.assertTrue(value.startswith("The uninstaller could not be replaced: "), value)

    def test_the_window_closed_by_its_frame_after_a_failed_update(self):
        setup = Setup(self.prefix, ["--update"], program=self.setup_copy(),
                      browser=winpath(os.path.join(HELPERS, "fake_browser.exe")))
        self.addCleanup(setup.close)
        self.assertTrue(setup.address, setup.stderr_text())
        self.fail_update(setup)
        time.sleep(1)
        self.assertEqual(self.vorlen_starts(), 0, "Vorlen was started before the window closed")
        browsers = command_line_processes(setup.token, "fake_browser.exe")
        self.assertEqual(len(browsers), 1, browsers)
        for pid in browsers:
            os.kill(pid, signal.SIGKILL)
        self.assertEqual(setup.wait(60), 0)
        self.assert_started_once()

    def test_the_pages_close_after_a_failed_update_starts_vorlen_itself(self):
        setup = Setup(self.prefix, ["--update"], program=self.setup_copy())
        self.addCleanup(setup.close)
        self.assertTrue(setup.address, setup.stderr_text())
        self.fail_update(setup)
        # What the failure screen's Close does: launch_vorlen, then exit_setup.
        self.assertEqual(setup.call("launch_vorlen")[:2], (200, None))
        self.assertEqual(setup.call("exit_setup")[:2], (200, None))
        self.assertEqual(setup.wait(60), 0)
        self.assert_started_once()

    def test_the_pages_close_after_a_failed_update_is_exit_setup_alone(self):
        setup = Setup(self.prefix, ["--update"], program=self.setup_copy())
        self.addCleanup(setup.close)
        self.assertTrue(setup.address, setup.stderr_text())
        self.fail_update(setup)
        # The failure screen's Close: the host starts Vorlen again from what its run found.
        self.assertEqual(setup.call("exit_setup")[:2], (200, None))
        self.assertEqual(setup.wait(60), 0)
        self.assert_started_once()

    def test_a_failed_silent_update(self):
        code, lines = self.prefix.run(self.setup_copy(), "--update", "--silent")
        self.assertEqual(code, 1, lines)
        self.assertTrue(error_line(lines).startswith("The uninstaller could not be replaced: "), lines)
        self.assert_started_once()

    def test_a_failed_silent_reinstall_that_closed_a_running_vorlen(self):
        p = self.prefix
        # A Vorlen that runs when the setup starts and ends by itself, within the grace period,
        # once the setup is closing it (the test makes the marker then); its own start goes to a
        # log of its own.
        running_log = self.log + ".running"
        end_marker = self.log + ".end"
        running = p.start(self.program,
                          env=dict(p.env, VORLEN_FAKE_BROWSER_END_MARKER=winpath(end_marker),
                                   VORLEN_FAKE_BROWSER_LOG=winpath(running_log)))
        self.addCleanup(lambda: (running.kill(), running.wait()))
        self.assertTrue(poll(lambda: os.path.exists(running_log), 10), "Vorlen did not start")
        errors_path = self.log + ".setup-errors"
        with open(errors_path, "wb") as errors:
            setup = p.start_setup(EXE, "--silent", stderr=errors)
        self.addCleanup(lambda: setup.poll() is None and (setup.kill(), setup.wait()))
        self.assertTrue(poll(lambda: "Closing Vorlen" in read_text(errors_path), 60),
                        "the setup did not start closing Vorlen")
        with open(end_marker, "w"):
            pass
        code = ExitCode(setup.wait(120))
        p.expect_started(code, read_text(errors_path))
        lines = [line for line in read_text(errors_path).splitlines() if line.strip()]
        self.assertEqual(code, 1, lines)
        self.assertEqual(lines[0], "  2% Closing Vorlen")
        self.assertTrue(error_line(lines).startswith("The uninstaller could not be replaced: "), lines)
        self.assertEqual(running.wait(10), 0, "the running Vorlen did not end by itself")
        self.assert_started_once()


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
class SilentUpdateOverARunningVorlen(unittest.TestCase):
    """A background update (--update --silent, as Vorlen starts it) that closes the running
    sample Vorlen leaves it running again at its end, as Windows does for a program it closed for
    an update. The sample has windows, so the prefix gets a display of its own."""

    @classmethod
    def setUpClass(cls):
        # Wine binds its wineserver to the display it started with: the display comes first.
        cls.xvfb, display = start_display()
        cls.saved_display = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = display
        cls.prefix = Prefix(BUILD, "vorlen-update-again")
        cls.work = tempfile.mkdtemp(prefix="vorlen-update-again-")

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.xvfb.kill()
        cls.xvfb.wait()
        if cls.saved_display is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = cls.saved_display

    def running_vorlen(self):
        return sorted(pid for pid, line in processes_in(self.prefix).items()
                      if "\\vorlen\\vorlen.exe" in line.lower())

    def end_vorlen(self):
        for _ in range(3):
            if not self.running_vorlen():
                return
            self.prefix.wine("taskkill", "/im", "vorlen.exe", "/f")
            if poll(lambda: not self.running_vorlen(), 5):
                return

    def test_a_silent_update_over_a_running_vorlen_ends_with_vorlen_running_again(self):
        p = self.prefix
        code, lines = p.run(EXE, "--silent")
        self.assertEqual(code, 0, lines)
        program = os.path.join(p.install_dir, "vorlen.exe")
        started = p.start(p.windows(program))
        self.addCleanup(lambda: started.wait(30))
        self.addCleanup(self.end_vorlen)
        self.assertTrue(poll(lambda: self.running_vorlen(), 30), "the sample Vorlen did not start")
        before = self.running_vorlen()
        copy = os.path.join(self.work, "vorlen-setup-update.exe")
        shutil.copy(EXE, copy)
        code, lines = p.run(copy, "--update", "--silent")
        self.assertEqual(code, 0, lines)
        self.assertEqual(lines[0], "  2% Closing Vorlen")
        self.assertEqual(lines[-1], "100% Done")
        # The one it closed has ended; the one it started runs the new program.
        self.assertTrue(poll(lambda: self.running_vorlen() and
                             not set(before) & set(self.running_vorlen()), 30),
                        f"Vorlen is not running again: before {before}, now {self.running_vorlen()}")
        self.assertEqual(len(self.running_vorlen()), 1, "Vorlen was started more than once")

    def installed_with_update_file(self, name):
        """Vorlen installed and not running (ended again after each test), and a copy of the
        setup named `name` to update it with; the copy's path."""
        code, lines = self.prefix.run(EXE, "--silent")
        self.assertEqual(code, 0, lines)
        self.end_vorlen()
        self.addCleanup(self.end_vorlen)
        copy = os.path.join(self.work, name)
        shutil.copy(EXE, copy)
        return copy

    def test_the_window_gone_during_a_page_update_that_succeeds_leaves_vorlen_running_once(self):
        """Vorlen starts the update and exits; the page's window is closed by its frame while the
        update runs. The update succeeds, and the setup starts the new Vorlen once as it ends."""
        p = self.prefix
        copy = self.installed_with_update_file("vorlen-setup-page-update.exe")
        setup = Setup(p, ["--update"], program=copy,
                      browser=winpath(os.path.join(HELPERS, "fake_browser.exe")),
                      extra_env={"VORLEN_FAKE_BROWSER_MS": "-1"})
        self.addCleanup(setup.close)
        self.assertTrue(setup.address, setup.stderr_text())
        stream = EventReader(setup)
        self.addCleanup(stream.close)
        self.assertTrue(stream.wait_for(": connected"))
        answer = {}
        worker = threading.Thread(target=lambda: answer.update(
            reply=setup.call("install", {"options": {"desktopShortcut": False}})))
        worker.start()
        self.assertTrue(stream.wait_for('"step":"closing"'), stream.text())
        browsers = command_line_processes(setup.token, "fake_browser.exe")
        self.assertEqual(len(browsers), 1, browsers)
        for pid in browsers:
            os.kill(pid, signal.SIGKILL)
        worker.join(120)
        self.assertEqual(answer["reply"][:2], (200, None), answer)
        self.assertEqual(setup.wait(60), 0, setup.stderr_text())
        # The setup has ended: whatever it started, it started before.
        self.assertTrue(poll(lambda: self.running_vorlen(), 30),
                        "Vorlen is not running after the update")
        self.assertEqual(len(self.running_vorlen()), 1, "Vorlen was started more than once")

    def test_a_page_update_that_succeeds_starts_vorlen_before_the_page_leaves(self):
        """Vorlen starts the update and exits; the update succeeds and the page is still there:
        the new Vorlen is already running, once, and nothing the page then does starts another."""
        p = self.prefix
        copy = self.installed_with_update_file("vorlen-setup-page-update-early.exe")
        setup = Setup(p, ["--update"], program=copy)
        self.addCleanup(setup.close)
        self.assertTrue(setup.address, setup.stderr_text())
        # A connected page: the setup waits for its Close.
        stream = EventReader(setup)
        self.addCleanup(stream.close)
        self.assertTrue(stream.wait_for(": connected"))
        status, value, _ = setup.call("install", {"options": {"desktopShortcut": False}})
        self.assertEqual(status, 200, value)
        self.assertTrue(poll(lambda: self.running_vorlen(), 20),
                        "Vorlen was not started while the page was still there")
        self.assertIsNone(setup.proc.poll(), "the setup ended before its Close")
        # The page's own start, as an older page asked for it, and then its Close.
        self.assertEqual(setup.call("launch_vorlen")[:2], (200, None))
        self.assertEqual(setup.call("exit_setup")[:2], (200, None))
        self.assertEqual(setup.wait(60), 0, setup.stderr_text())
        self.assertEqual(len(self.running_vorlen()), 1, "Vorlen was started more than once")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
