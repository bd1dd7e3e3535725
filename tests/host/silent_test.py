#!/usr/bin/env python3
"""Runs of the built setup program with no page (--silent) under Wine, as a package manager or
a deployment script starts them: exit codes, lines on standard error, and what each run leaves.
Last, the setup signed with a throwaway certificate: the signature verifies and the signed
program still installs.

Usage: silent_test.py <build folder> [unittest arguments]

Everything runs in a private copy of the build's Wine prefix, one scenario after the other."""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from wine_prefix import Prefix  # beside this file

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.abspath("out")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXE = os.path.join(BUILD, "vorlen-setup.exe")
HELPERS = os.path.join(BUILD, "tests")
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorlen"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
APPROVED_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
BUSY = ("Another Vorlen Setup is already installing or removing Vorlen. Wait for it to finish, "
        "then try again.")
INSTALL_TAIL = [" 82% Adding uninstaller", " 88% Creating shortcuts",
                " 95% Registering Vorlen with Windows", "100% Done"]


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def poll(check, timeout, step=0.25):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if check():
            return True
        time.sleep(step)
    return check()


class SilentRuns(unittest.TestCase):
    """One scenario in order: each test starts from what the one before left."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix(BUILD, "silent", display=False)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def expect_install_lines(self, lines):
        self.assertEqual(lines[0], "  2% Closing Vorlen", lines)
        self.assertIn(" 80% Copying files", lines)
        self.assertEqual(lines[-len(INSTALL_TAIL):], INSTALL_TAIL, lines)

    def expect_installed(self, desktop_link):
        p = self.prefix
        program = os.path.join(p.install_dir, "vorlen.exe")
        self.assertEqual(read(program), read(read(os.path.join(BUILD, "payload",
                                                                "program-path.txt")).decode()))
        self.assertTrue(os.path.exists(os.path.join(p.install_dir, "uninstall.exe")))
        self.assertFalse(os.path.exists(program + ".new"))
        self.assertTrue(os.path.exists(p.start_link))
        self.assertEqual(os.path.exists(p.desktop_link), desktop_link, "desktop shortcut")
        entry = p.reg_query(UNINSTALL_KEY)
        self.assertIsNotNone(entry, "the uninstall entry")
        uninstaller = p.windows(os.path.join(p.install_dir, "uninstall.exe"))
        self.assertEqual(entry["QuietUninstallString"],
                         ("REG_SZ", f'"{uninstaller}" --uninstall --silent'))

    def test_1_installs_and_keeps_the_desktop_shortcut_choice(self):
        p = self.prefix
        self.assertIsNone(p.reg_query(UNINSTALL_KEY), "precondition: nothing installed")
        cases = [
            ("fresh, --no-desktop-shortcut", ["--no-desktop-shortcut"], False),
            ("reinstall keeps no link", [], False),
            ("reinstall, --desktop-shortcut", ["--DESKTOP-SHORTCUT"], True),
            ("reinstall keeps the link", ["--unknown-switch"], True),
        ]
        for what, switches, desktop_link in cases:
            with self.subTest(what):
                code, lines = p.run(EXE, "--silent", *switches)
                self.assertEqual(code, 0, lines)
                self.expect_install_lines(lines)
                self.expect_installed(desktop_link)
        # No window, no page: a silent run never says where a page would be.
        self.assertFalse(any("listening on" in line for line in lines), lines)

    def test_2_update_closes_a_running_vorlen_and_removes_the_downloaded_setup(self):
        p = self.prefix
        program = os.path.join(p.install_dir, "vorlen.exe")
        # A Vorlen that never ends by itself: the update forces it after its grace period.
        shutil.copyfile(os.path.join(HELPERS, "sleeper.exe"), program)
        vorlen = p.start(p.windows(program), "-1")
        self.assertTrue(poll(lambda: vorlen.poll() is None, 5))
        time.sleep(1)
        downloaded = os.path.join(p.temp, "vorlen-setup-0.1.0.exe")
        shutil.copyfile(EXE, downloaded)
        code, lines = p.run(p.windows(downloaded), "--update", "--silent")
        self.assertEqual(code, 0, lines)
        self.expect_install_lines(lines)
        self.assertTrue(poll(lambda: vorlen.poll() is not None, 10), "Vorlen was not closed")
        self.expect_installed(True)
        self.assertTrue(poll(lambda: not os.path.exists(downloaded), 20),
                        "the cleanup after the update should delete the downloaded setup")

    def test_3_a_held_run_lock_gives_exit_code_1618_and_changes_nothing(self):
        p = self.prefix
        before = read(os.path.join(p.install_dir, "uninstall.exe"))
        os.remove(p.desktop_link)
        holder = p.start(winpath(os.path.join(HELPERS, "run_lock_holder.exe")),
                         "vorlen-silent-test-no-event", "60000")
        try:
            time.sleep(3)
            self.assertIsNone(holder.poll(), "the lock holder ended early")
            for args in (["--silent", "--desktop-shortcut"], ["--uninstall", "--silent"]):
                with self.subTest(" ".join(args)):
                    code, lines = p.run(EXE, *args)
                    # The wine command ends with the program's code as a Unix status: its low
                    # eight bits (1618 gives 82). Windows callers get the whole code, which the
                    # C++ silent-run tests check.
                    self.assertEqual(code, 1618 & 0xFF, lines)
                    self.assertEqual(lines, [BUSY])
        finally:
            holder.kill()
            holder.wait()
        self.assertFalse(os.path.exists(p.desktop_link), "a refused run made a shortcut")
        self.assertEqual(read(os.path.join(p.install_dir, "uninstall.exe")), before)
        self.assertIsNotNone(p.reg_query(UNINSTALL_KEY))

    def test_4_failing_runs_give_their_exit_codes_and_the_error_text(self):
        p = self.prefix
        code, lines = p.run(EXE, "/S", "--desktop-shortcut", "--no-desktop-shortcut")
        self.assertEqual((code, lines),
                         (160, ["--desktop-shortcut and --no-desktop-shortcut cannot be given "
                                "together"]))
        # A file held open without delete sharing inside the install folder stops the uninstall.
        held = os.path.join(p.install_dir, "held.txt")
        holder = p.start(winpath(os.path.join(HELPERS, "hold_file.exe")), p.windows(held), "-1",
                         "vorlen-silent-test-no-event")
        try:
            self.assertTrue(poll(lambda: os.path.exists(held), 10))
            time.sleep(1)
            code, lines = p.run(EXE, "--uninstall", "--silent")
        finally:
            holder.kill()
            holder.wait()
        self.assertEqual(code, 1, lines)
        self.assertEqual(lines[:3], ["  5% Closing Vorlen", " 20% Removing shortcuts",
                                     " 40% Removing program files"])
        self.assertRegex(lines[-1], r"held\.txt is in use by .*\(os error 32\)\) The shortcuts were "
                         r"put back\.$")
        self.assertIsNotNone(p.reg_query(UNINSTALL_KEY), "a failed uninstall keeps the entry")
        self.assertTrue(os.path.exists(p.start_link), "a failed uninstall puts the shortcut back")

    def test_5_quiet_uninstall_string_relocates_removes_and_cleans_up(self):
        p = self.prefix
        code, lines = p.run(EXE, "--silent")  # repairs what the failed uninstall removed
        self.assertEqual(code, 0, lines)
        program = p.windows(os.path.join(p.install_dir, "vorlen.exe"))
        p.reg_add(RUN_KEY, "Vorlen", "REG_SZ", f'"{program}" --minimized')
        p.reg_add(RUN_KEY, "OtherTool", "REG_SZ", "C:\\Tools\\other.exe")
        for name in ("Vorlen", "OtherTool"):
            p.reg_add(APPROVED_KEY, name, "REG_BINARY", "030000000000000000000000")
        os.makedirs(p.settings_dir, exist_ok=True)
        with open(os.path.join(p.settings_dir, "settings.json"), "w") as f:
            f.write("{}")
        old_copies = set(glob.glob(os.path.join(p.temp, "vorlen-uninstall-*.exe")))

        quiet = p.reg_query(UNINSTALL_KEY)["QuietUninstallString"][1]
        match = re.fullmatch(r'"([^"]+)"((?: \S+)*)', quiet)
        self.assertTrue(match, quiet)
        code, lines = p.run(match.group(1), *match.group(2).split(), "--remove-settings")
        # The uninstaller in the install folder hands over to its copy and ends at once.
        self.assertEqual(code, 0, lines)
        self.assertTrue(poll(lambda: not os.path.exists(p.install_dir), 30),
                        "the relocated copy should remove the install folder")
        self.assertTrue(poll(lambda: p.reg_query(UNINSTALL_KEY) is None, 10))
        self.assertTrue(poll(lambda: not os.path.exists(p.settings_dir), 10),
                         "--remove-settings should reach the relocated copy")
        self.assertFalse(os.path.exists(p.start_link))
        self.assertEqual(set(p.reg_query(RUN_KEY) or {}) & {"Vorlen", "OtherTool"}, {"OtherTool"})
        self.assertEqual(set(p.reg_query(APPROVED_KEY) or {}), {"OtherTool"})
        copies = lambda: set(glob.glob(os.path.join(p.temp, "vorlen-uninstall-*.exe"))) - old_copies
        self.assertTrue(poll(lambda: not copies(), 30),
                        f"the cleanup should delete the relocated copy: {copies()}")

    def test_6_failing_install_gives_exit_code_1_with_the_system_text(self):
        p = self.prefix
        # Something that is no folder where the install folder belongs.
        with open(p.install_dir, "w") as f:
            f.write("not a folder")
        try:
            code, lines = p.run(EXE, "--silent")
        finally:
            os.remove(p.install_dir)
        self.assertEqual(code, 1, lines)
        self.assertEqual(lines[0], "  2% Closing Vorlen")
        self.assertRegex(lines[-1], r"\(os error \d+\)\) Nothing was changed\.$")
        self.assertIsNone(p.reg_query(UNINSTALL_KEY))

    @unittest.skipUnless(shutil.which("osslsigncode") and shutil.which("openssl"),
                         "osslsigncode and openssl are needed (tools/install-deps)")
    def test_7_signed_setup_verifies_and_installs(self):
        p = self.prefix
        work = tempfile.mkdtemp(prefix="vorlen-signing-", dir=p.root)
        key, cert, pfx = (os.path.join(work, n) for n in ("key.pem", "cert.pem", "cert.pfx"))
        password = "throwaway " + os.urandom(6).hex()
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-days", "2", "-subj", "/CN=Tessane/O=Tessane",
                        "-addext", "extendedKeyUsage=codeSigning"], check=True,
                       capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx,
                        "-passout", "env:PFX_PASSWORD"], check=True, capture_output=True,
                       env=dict(os.environ, PFX_PASSWORD=password))
        signed = os.path.join(work, "vorlen-setup.exe")
        shutil.copyfile(EXE, signed)
        env = dict(os.environ, VORLEN_SIGN_PFX=pfx, VORLEN_SIGN_PASSWORD=password,
                   VORLEN_SIGN_CAFILE=cert)
        env.pop("VORLEN_SIGN_TIMESTAMP_URL", None)
        done = subprocess.run([os.path.join(SOURCE, "tools", "sign-setup"), signed], env=env,
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotIn(password, done.stdout + done.stderr, "the password was printed")
        self.assertNotEqual(read(signed), read(EXE))

        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed],
                                capture_output=True, text=True)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        self.assertIn("SHA256", verify.stdout)
        self.assertIn("Vorlen Setup", verify.stdout)
        self.assertIn("/CN=Tessane", verify.stdout)
        # One changed byte: the signature no longer matches.
        tampered = os.path.join(work, "tampered.exe")
        data = bytearray(read(signed))
        data[len(data) // 3] ^= 0x01
        with open(tampered, "wb") as f:
            f.write(data)
        refused = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", tampered],
                                 capture_output=True)
        self.assertNotEqual(refused.returncode, 0, "a tampered setup verified")

        code, lines = p.run(winpath(signed), "--silent")
        self.assertEqual(code, 0, lines)
        self.expect_install_lines(lines)
        self.expect_installed(True)  # a first install ticks the desktop shortcut
        self.assertEqual(read(os.path.join(p.install_dir, "uninstall.exe")), read(signed),
                         "the uninstaller is a copy of the signed setup")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
