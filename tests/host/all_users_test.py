#!/usr/bin/env python3
"""The deployment for every user (--all-users), in order: the copy under Program Files, the
sign-in command under HKLM's Run key and the deployment's own entry; the sign-in command run for
a user without Vorlen installs, run again does nothing, updates an older Vorlen, and never
installs again once that user uninstalled Vorlen (until the user installs it again); a newer
deployment replaces the copy, an older one does not; removing the deployment leaves the user's
Vorlen.

Wine runs every program as an elevated administrator and has one user: the test's private
prefix, with no Vorlen in it, is the user who signs in for the first time, and the test runs the
Run value's command as Windows' sign-in would. Wine cannot show the system account, a real
sign-in of another user, or the rights of Program Files (tests below say so where they skip).

Usage: all_users_test.py <build folder> [unittest arguments]"""
import os
import shlex
import sys
import time
import unittest

import skipping  # beside this file
from wine_prefix import Prefix, error_line  # beside this file

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.abspath("out")
EXE = os.path.join(BUILD, "vorlen-setup.exe")
RUN_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Run"
DEPLOYMENT_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorlen Setup (for all users)"
USER_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorlen"
MARK_KEY = r"HKCU\Software\Tessane\Vorlen Setup"
COPY_WINDOWS = r"C:\Program Files\Vorlen Setup\vorlen-setup.exe"
SIGN_IN = f'"{COPY_WINDOWS}" --at-sign-in --no-desktop-shortcut'
SKIP_SAME = "Vorlen {} is installed for this user: nothing to do."
SKIP_UNINSTALLED = "This user uninstalled Vorlen: the sign-in run installs it no more."


def read(path):
    with open(path, "rb") as f:
        return f.read()


def version():
    with open(os.path.join(BUILD, "release-version.txt"), encoding="utf-8") as f:
        return f.read().strip()


class AllUsers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix(BUILD, "all-users", display=False)
        cls.copy = os.path.join(cls.prefix.path, "drive_c", "Program Files", "Vorlen Setup",
                                "vorlen-setup.exe")

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def sign_in(self):
        """Runs the Run value's command as a user's sign-in does; its code and lines."""
        command = self.prefix.reg_query(RUN_KEY)["Vorlen Setup"][1]
        words = shlex.split(command.replace("\\", "/"))
        return self.prefix.run(words[0].replace("/", "\\"), *words[1:], log=False)

    def program(self):
        return os.path.join(self.prefix.install_dir, "vorlen.exe")

    def test_1_the_deployment_writes_the_copy_the_sign_in_command_and_its_entry(self):
        p = self.prefix
        code, lines = p.run(EXE, "--all-users", "--no-desktop-shortcut")
        self.assertEqual(code, 0, lines)
        self.assertEqual(lines[-1], "Vorlen Setup is deployed for every user of this "
                                    "computer: each gets Vorlen at their next sign-in.")
        self.assertEqual(read(self.copy), read(EXE))
        self.assertEqual(p.reg_query(RUN_KEY)["Vorlen Setup"], ("REG_SZ", SIGN_IN))
        entry = p.reg_query(DEPLOYMENT_KEY)
        self.assertEqual(entry["DisplayName"], ("REG_SZ", "Vorlen Setup (for all users)"))
        self.assertEqual(entry["DisplayVersion"], ("REG_SZ", version()))
        self.assertEqual(entry["UninstallString"],
                         ("REG_SZ", f'"{COPY_WINDOWS}" --all-users --uninstall'))
        self.assertEqual(entry["QuietUninstallString"],
                         ("REG_SZ", f'"{COPY_WINDOWS}" --all-users --uninstall --silent'))
        self.assertNotIn("SystemComponent", entry, "the entry is for administrators to see")
        # Nothing for the user who deployed it.
        self.assertIsNone(p.reg_query(USER_KEY))
        self.assertFalse(os.path.exists(p.install_dir))
        # The alias, and contradicting switches.
        code, lines = p.run(EXE, "/ALLUSERS", "--desktop-shortcut", "--no-desktop-shortcut")
        self.assertEqual(code, 160, lines)
        self.assertEqual(p.reg_query(RUN_KEY)["Vorlen Setup"], ("REG_SZ", SIGN_IN))

    def test_2_the_sign_in_installs_for_a_user_without_vorlen_then_does_nothing(self):
        p = self.prefix
        code, lines = self.sign_in()
        self.assertEqual(code, 0, lines)
        self.assertEqual(lines[-1], "100% Done", lines)
        self.assertEqual(p.reg_query(USER_KEY)["DisplayVersion"], ("REG_SZ", version()))
        self.assertTrue(os.path.exists(self.program()))
        self.assertFalse(os.path.exists(p.desktop_link), "the deployment said no desktop shortcut")
        log = os.path.join(p.temp, "Vorlen Setup.log")
        with open(log, encoding="utf-8") as f:
            self.assertIn("arguments: --at-sign-in --no-desktop-shortcut", f.read())

        before = os.stat(self.program()).st_mtime_ns
        code, lines = self.sign_in()
        self.assertEqual((code, lines), (0, [SKIP_SAME.format(version())]))
        self.assertEqual(os.stat(self.program()).st_mtime_ns, before)

    def test_3_the_sign_in_updates_an_older_vorlen_and_leaves_a_newer_one(self):
        p = self.prefix
        for installed, updates in (("0.0.9", True), ("  v99.0.0.0", False)):
            with self.subTest(installed):
                p.reg_add(USER_KEY, "DisplayVersion", "REG_SZ", installed)
                code, lines = self.sign_in()
                self.assertEqual(code, 0, lines)
                if updates:
                    self.assertEqual(lines[-1], "100% Done", lines)
                    self.assertEqual(p.reg_query(USER_KEY)["DisplayVersion"],
                                     ("REG_SZ", version()))
                else:
                    self.assertEqual(lines, [SKIP_SAME.format(installed)])
        p.reg_add(USER_KEY, "DisplayVersion", "REG_SZ", version())

    def test_4_a_newer_deployment_replaces_the_copy_an_older_one_does_not(self):
        p = self.prefix
        with open(self.copy, "wb") as f:
            f.write(b"MZ the deployed copy")
        p.reg_add(DEPLOYMENT_KEY, "DisplayVersion", "REG_SZ", "99.0")
        code, lines = p.run(EXE, "--all-users", "--no-desktop-shortcut")
        # The wine command gives the low eight bits of 1638 (102); Windows callers get 1638.
        self.assertEqual(code, 1638 & 0xFF, lines)
        self.assertEqual(error_line(lines), "A newer Vorlen Setup (99.0) is deployed for every "
                                            "user. Nothing was changed.")
        self.assertEqual(read(self.copy), b"MZ the deployed copy")
        p.reg_add(DEPLOYMENT_KEY, "DisplayVersion", "REG_SZ", "0.0.1")
        code, lines = p.run(EXE, "--all-users", "--no-desktop-shortcut")
        self.assertEqual(code, 0, lines)
        self.assertEqual(read(self.copy), read(EXE))
        self.assertEqual(p.reg_query(DEPLOYMENT_KEY)["DisplayVersion"], ("REG_SZ", version()))

    def test_5_after_the_user_uninstalls_the_sign_in_installs_no_more(self):
        p = self.prefix
        quiet = p.reg_query(USER_KEY)["QuietUninstallString"][1]
        words = shlex.split(quiet.replace("\\", "/"))
        code, lines = p.run(words[0].replace("/", "\\"), *words[1:])
        self.assertEqual(code, 0, lines)
        self.assertIsNone(p.reg_query(USER_KEY))
        self.assertIsNotNone(p.reg_query(MARK_KEY), "the uninstall left no mark")
        for _ in range(2):
            code, lines = self.sign_in()
            self.assertEqual((code, lines), (0, [SKIP_UNINSTALLED]))
            self.assertIsNone(p.reg_query(USER_KEY))
            self.assertFalse(os.path.exists(self.program()))

        # The user's own install clears the mark: the sign-in keeps Vorlen up to date again.
        code, lines = p.run(EXE, "--silent", "--no-desktop-shortcut")
        self.assertEqual(code, 0, lines)
        self.assertIsNone(p.reg_query(MARK_KEY))
        code, lines = self.sign_in()
        self.assertEqual((code, lines), (0, [SKIP_SAME.format(version())]))

    def test_6_removing_the_deployment_leaves_the_users_vorlen(self):
        p = self.prefix
        quiet = p.reg_query(DEPLOYMENT_KEY)["QuietUninstallString"][1]
        words = shlex.split(quiet.replace("\\", "/"))
        code, lines = p.run(words[0].replace("/", "\\"), *words[1:])
        self.assertEqual(code, 0, lines)
        self.assertEqual(lines[-1], "Vorlen Setup is no longer deployed for every user; each "
                                    "user's Vorlen stays installed.")
        self.assertNotIn("Vorlen Setup", p.reg_query(RUN_KEY) or {})
        self.assertIsNone(p.reg_query(DEPLOYMENT_KEY))
        # The copy ran the removal: the cleanup deletes it, then its folder, once it has ended.
        deadline = time.time() + 30
        while time.time() < deadline and os.path.exists(os.path.dirname(self.copy)):
            time.sleep(0.2)
        self.assertFalse(os.path.exists(os.path.dirname(self.copy)), "the copy stayed")
        self.assertEqual(p.reg_query(USER_KEY)["DisplayVersion"], ("REG_SZ", version()))
        self.assertTrue(os.path.exists(self.program()))
        # A user's uninstall without a deployment leaves no mark.
        code, lines = p.run(os.path.join(p.install_dir, "uninstall.exe"), "--uninstall",
                            "--silent")
        self.assertEqual(code, 0, lines)
        self.assertIsNone(p.reg_query(MARK_KEY))

    @unittest.skip("Wine runs every program as an elevated administrator: on Windows, "
                   "--all-users from a prompt without elevation changes nothing and ends with "
                   "740 and the text of ELEVATION_REQUIRED_TEXT")
    def test_7_without_administrator_rights_it_is_refused(self):
        code, lines = self.prefix.run(EXE, "--all-users")
        self.assertEqual(code, 740 & 0xFF, lines)
        self.assertEqual(error_line(lines), "Vorlen Setup needs administrator rights to install or "
                         "remove Vorlen for every user of this computer. Run it from an elevated "
                         "prompt, or as the system account.")


if __name__ == "__main__":
    skipping.main()
