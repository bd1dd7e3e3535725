#!/usr/bin/env python3
"""Whole runs of the built setup under Wine that must always finish: one run at a time in a
host and across setup processes, a window closed by its frame mid-run, a host whose page has
gone, the relocated uninstaller started from inside the install folder, waited for, with
the codes of done, cancelled and failed.

Usage: runs_test.py <build folder> [unittest arguments]"""
import os
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_test import (HELPERS, EventReader, HostTestCase, Setup,  # noqa: E402
                           command_lines, winpath)

BUSY = ("Another Vorlen Setup is already installing or removing Vorlen. "
        "Wait for it to finish, then try again.")
CLOSING = "Vorlen Setup is closing. Start it again to install or remove Vorlen."
FAKE_BROWSER = winpath(os.path.join(HELPERS, "fake_browser.exe"))
UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vorlen"
INSTALL = {"options": {"desktopShortcut": False}}
UNINSTALL = {"options": {"removeClips": False, "removeSettings": False}}


def read_text(path):
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8") as f:
        return f.read()


class RunsTestCase(HostTestCase):
    def windows_path(self, path):
        drive_c = os.path.join(self.prefix.path, "drive_c")
        return "C:\\" + os.path.relpath(path, drive_c).replace("/", "\\")

    def entry(self):
        """The uninstall entry's UninstallString, or None when there is no entry."""
        values = self.prefix.reg_query(UNINSTALL_KEY)
        if values is None:
            return None
        return values["UninstallString"][1] if "UninstallString" in values else None

    def call_in_background(self, setup, command, arguments):
        result = {}
        worker = threading.Thread(
            target=lambda: result.setdefault("answer", setup.call(command, arguments)))
        worker.start()
        return worker, result

    def make_webview_dir(self, setup):
        webview = os.path.join(self.prefix.temp, f"vorlen-setup-webview-{setup.pid()}")
        os.makedirs(webview, exist_ok=True)
        return webview

    def assert_cleaned_up(self, webview):
        """The cleanup that a Close schedules deletes the webview folder within seconds (the
        folder of this prefix: another prefix's cleanup may name the same process id)."""
        deadline = time.time() + 20
        while time.time() < deadline and os.path.exists(webview):
            time.sleep(0.2)
        self.assertFalse(os.path.exists(webview), "no cleanup deleted the webview folder")

    def program_is_the_payload(self):
        with open(os.path.join(self.prefix.install_dir, "vorlen.exe"), "rb") as f:
            written = f.read()
        with open(os.path.join(HELPERS, "sleeper.exe"), "rb") as f:
            sleeper = f.read()
        return written[:2] == b"MZ" and written != sleeper


class OneRunAtATime(RunsTestCase):
    def test_a_second_run_in_the_host_or_in_another_setup_is_refused(self):
        self.start_vorlen()  # the install waits for it to close: a run that takes seconds
        first = self.start()
        stream = EventReader(first)
        self.addCleanup(stream.close)
        worker, result = self.call_in_background(first, "install", INSTALL)
        self.assertTrue(stream.wait_for('"label":"Closing Vorlen"'))

        second = self.start()
        refusals = [("uninstall in the same host", first, "uninstall", UNINSTALL),
                    ("install in the same host", first, "install", INSTALL),
                    ("install in another setup", second, "install", INSTALL),
                    ("uninstall in another setup", second, "uninstall", UNINSTALL)]
        for name, setup, command, arguments in refusals:
            with self.subTest(name):
                status, value, _ = setup.call(command, arguments)
                self.assertEqual((status, value), (400, BUSY))
        self.assertTrue(worker.is_alive(), "the install ended before the refusals were checked")

        worker.join(120)
        self.assertEqual(result["answer"][:2], (200, None))
        # The state is the install's, whole: the entry names an uninstaller that exists.
        self.assertTrue(self.program_is_the_payload())
        uninstaller = os.path.join(self.prefix.install_dir, "uninstall.exe")
        self.assertTrue(os.path.isfile(uninstaller))
        self.assertIn(self.windows_path(uninstaller).lower(), (self.entry() or "").lower())
        # The lock is free again: the other setup may now uninstall.
        status, value, _ = second.call("uninstall", UNINSTALL)
        self.assertEqual((status, value), (200, None))
        self.assertFalse(os.path.exists(self.prefix.install_dir))
        self.assertIsNone(self.entry())

    def test_exit_setup_during_a_run_lets_it_finish_and_refuses_new_runs(self):
        self.start_vorlen()
        setup = self.start()
        webview = self.make_webview_dir(setup)
        stream = EventReader(setup)
        self.addCleanup(stream.close)
        worker, result = self.call_in_background(setup, "install", INSTALL)
        self.assertTrue(stream.wait_for('"label":"Closing Vorlen"'))
        status, value, _ = setup.call("exit_setup", "[]")  # never fails, whatever its arguments
        self.assertEqual((status, value), (200, None))
        status, value, _ = setup.call("uninstall", UNINSTALL)
        self.assertEqual((status, value), (400, CLOSING))
        self.assertTrue(worker.is_alive())
        worker.join(120)
        self.assertEqual(result["answer"][:2], (200, None))
        self.assertEqual(setup.wait(60), 0)
        self.assertTrue(self.program_is_the_payload())
        self.assertIsNotNone(self.entry())
        self.assert_cleaned_up(webview)


class WindowClosedMidRun(RunsTestCase):
    def test_the_run_finishes_then_the_cleanup_of_a_close_is_scheduled(self):
        self.start_vorlen()  # the install waits its 8 s grace for it
        setup = self.start(browser=FAKE_BROWSER, extra_env={"VORLEN_FAKE_BROWSER_MS": "6000"})
        webview = self.make_webview_dir(setup)
        stream = EventReader(setup)
        self.addCleanup(stream.close)
        worker, result = self.call_in_background(setup, "install", INSTALL)
        self.assertTrue(stream.wait_for('"label":"Closing Vorlen"'))
        # The window's address (in its framed form) carries the session token.
        marker = setup.token
        self.assertTrue(command_lines(marker, "fake_browser.exe"),
                        "the window was not open when the install began")
        closed_mid_run = False
        while worker.is_alive():
            if not command_lines(marker, "fake_browser.exe"):
                closed_mid_run = True
                break
            time.sleep(0.1)
        self.assertTrue(closed_mid_run, "the window did not close while the install ran")
        worker.join(120)
        self.assertEqual(result["answer"][:2], (200, None))
        self.assertEqual(setup.wait(60), 0)
        self.assertTrue(self.program_is_the_payload(), "the install was cut")
        self.assertTrue(os.path.isfile(os.path.join(self.prefix.install_dir, "uninstall.exe")))
        self.assertIsNotNone(self.entry())
        self.assert_cleaned_up(webview)


class WithoutAPage(RunsTestCase):
    def test_the_host_ends_once_its_page_has_gone_for_thirty_seconds(self):
        setup = self.start()
        webview = self.make_webview_dir(setup)
        stream = EventReader(setup)
        self.assertTrue(stream.wait_for(": connected"))
        # A reload: the stream goes and comes back at once; the host stays.
        stream.close()
        stream = EventReader(setup)
        self.assertTrue(stream.wait_for(": connected"))
        time.sleep(3)
        stream.close()
        gone = time.monotonic()
        self.assertIsNone(setup.wait(25), "the host ended before its page had been gone 30 s")
        self.assertEqual(setup.wait(30), 0)
        self.assertLess(time.monotonic() - gone, 50)
        self.assert_cleaned_up(webview)

    def test_idle_connections_without_the_token_do_not_crowd_out_the_page(self):
        setup = self.start()
        idle = [socket.create_connection(("127.0.0.1", setup.port)) for _ in range(70)]
        try:
            time.sleep(0.5)
            status, context, _ = setup.call("setup_context")
            self.assertEqual(status, 200)
            self.assertEqual(context["mode"], "install")
        finally:
            for sock in idle:
                sock.close()


class RelocatedUninstaller(RunsTestCase):
    def install_then_start_the_uninstaller(self, name):
        """Installs, then starts uninstall.exe as the list of installed programs does (its
        working folder the install folder); the waiting first process, the copy's host, the
        fake browser's log."""
        installer = self.start()
        status, value, _ = installer.call("install", INSTALL)
        self.assertEqual((status, value), (200, None))
        self.assertEqual(installer.call("exit_setup")[:2], (200, None))
        self.assertEqual(installer.wait(), 0)

        log = os.path.join(self.prefix.root, f"relocated-browser-{name}.log")
        folder = self.prefix.install_dir
        url_file = os.path.join(self.prefix.root, f"relocated-url-{name}.txt")
        env = dict(self.prefix.env, VORLEN_SETUP_BROWSER=FAKE_BROWSER,
                   VORLEN_FAKE_BROWSER_MS="-1", VORLEN_FAKE_BROWSER_LOG=winpath(log),
                   VORLEN_SETUP_URL_FILE=winpath(url_file))
        first = self.prefix.start_setup(os.path.join(folder, "uninstall.exe"), "--uninstall",
                                        cwd=folder, env=env)
        self.addCleanup(lambda: first.poll() is None and (first.kill(), first.wait()))
        copy = Setup.__new__(Setup)
        deadline = time.time() + 60
        while time.time() < deadline and not os.path.exists(url_file):
            time.sleep(0.05)
        with open(url_file) as f:
            copy.address = f.read()
        copy.origin, copy.token = copy.address.split("/#", 1)
        copy.port = int(copy.origin.rsplit(":", 1)[1])
        copy.host = f"127.0.0.1:{copy.port}"
        # The first process waits for its copy, as winget --interactive and the installed-apps
        # list expect of an uninstaller.
        self.assertIsNone(first.poll(), "the uninstaller did not wait for its copy")
        return first, copy, log

    # The wine command gives the low eight bits of a code (1602 arrives as 66); a Windows caller
    # gets the whole code.
    def test_done_the_uninstaller_ends_with_0_and_its_folder_goes(self):
        first, copy, log = self.install_then_start_the_uninstaller("done")
        folder = self.prefix.install_dir
        status, value, _ = copy.call("uninstall", UNINSTALL)
        self.assertEqual((status, value), (200, None))
        self.assertIsNone(self.entry())
        self.assertFalse(os.path.exists(os.path.join(folder, "vorlen.exe")))
        # The copy (and so what it starts) works in the temporary folder.
        deadline = time.time() + 30
        while time.time() < deadline and "cwd: " not in read_text(log):
            time.sleep(0.05)
        working = read_text(log).split("cwd: ", 1)[1].strip()
        self.assertEqual(working.rstrip("\\").lower(),
                         self.windows_path(self.prefix.temp).rstrip("\\").lower())

        self.assertEqual(copy.call("exit_setup")[:2], (200, None))
        self.assertEqual(first.wait(60), 0)
        # The waiting uninstaller's own file and its folder go with the cleanup once it ended.
        deadline = time.time() + 30
        while time.time() < deadline and os.path.exists(folder):
            time.sleep(0.2)
        self.assertFalse(os.path.exists(folder), "the cleanup left the install folder")

    def test_closed_without_uninstalling_the_uninstaller_ends_with_1602(self):
        first, copy, _ = self.install_then_start_the_uninstaller("cancelled")
        self.assertEqual(copy.call("setup_context")[0], 200)
        self.assertEqual(copy.call("exit_setup")[:2], (200, None))
        self.assertEqual(first.wait(60), 1602 & 0xFF)
        self.assertIsNotNone(self.entry())
        self.assertTrue(os.path.exists(os.path.join(self.prefix.install_dir, "uninstall.exe")))

    def test_a_failed_uninstall_then_closed_ends_with_1(self):
        first, copy, _ = self.install_then_start_the_uninstaller("failed")
        program = os.path.join(self.prefix.install_dir, "vorlen.exe")
        holder = self.prefix.hold(program, os.path.join(HELPERS, "hold_file.exe"))
        try:
            status, _, _ = copy.call("uninstall", UNINSTALL)
        finally:
            holder.kill()
            holder.wait()
        self.assertEqual(status, 400)
        self.assertEqual(copy.call("exit_setup")[:2], (200, None))
        self.assertEqual(first.wait(60), 1)
        self.assertIsNotNone(self.entry())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
