#!/usr/bin/env python3
"""A damaged setup file, cut short or with bytes changed inside its program's stream, under Wine
with a stand-in Vorlen running from the install folder: every run refuses before it closes
anything or changes anything (install and update, silent and through the page), with the
damaged-file text and its key, so that the page says it in its own language; the stand-in is
still running afterwards.

Usage: damaged_setup_test.py <build folder> [unittest arguments]"""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_test import HELPERS, EventReader, Setup  # noqa: E402
from silent_test import poll, processes_in, read  # noqa: E402
from wine_prefix import Prefix, error_line  # noqa: E402

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.abspath("out")
EXE = os.path.join(BUILD, "vorlen-setup.exe")
STREAM = os.path.join(BUILD, "payload", "vorlen.exe.deflate")
DAMAGED = "This setup file is damaged. Download Vorlen Setup again. Nothing was changed."
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorlen"


DAMAGES = ("cut short", "bytes changed")


def damaged_copy(folder, damage):
    """A new copy of the setup file (an update deletes its own file when it ends), cut short
    inside its program's stream or with one byte of that stream changed."""
    whole = bytearray(read(EXE))
    stream_length = os.path.getsize(STREAM)
    middle = len(whole) - stream_length + stream_length // 2
    if damage == "cut short":
        del whole[middle:]
    else:
        whole[middle] ^= 0x5A
    path = tempfile.mktemp(prefix="vorlen-setup-", suffix=".exe", dir=folder)
    with open(path, "wb") as f:
        f.write(bytes(whole))
    return path


class DamagedSetupFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix(BUILD, "damaged-setup", display=False)
        cls.work = tempfile.mkdtemp(prefix="vorlen-damaged-setup-")
        code, lines = cls.prefix.run(EXE, "--silent")
        if code != 0:
            cls.tearDownClass()
            raise AssertionError(f"the first install failed: {lines}")

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        """A stand-in Vorlen (no window: only forcing could end it) running from the install
        folder, and what the folder and the entry hold before the run."""
        p = self.prefix
        self.program = os.path.join(p.install_dir, "vorlen.exe")
        shutil.copy(os.path.join(HELPERS, "sleeper.exe"), self.program)
        self.before = self.state()
        self.vorlen = p.start(p.windows(self.program), "-1")
        self.addCleanup(lambda: (self.vorlen.kill(), self.vorlen.wait()))
        self.assertTrue(poll(lambda: self.running(), 30), "the stand-in Vorlen did not start")

    def running(self):
        return [pid for pid, line in processes_in(self.prefix).items()
                if "\\vorlen\\vorlen.exe" in line.lower()]

    def state(self):
        p = self.prefix
        files = {name: read(os.path.join(p.install_dir, name))
                 for name in sorted(os.listdir(p.install_dir))}
        return files, p.reg_query(UNINSTALL_KEY)

    def assert_nothing_changed(self, what):
        self.assertTrue(self.running(), f"{what}: the stand-in Vorlen was closed")
        self.assertIsNone(self.vorlen.poll(), f"{what}: the stand-in Vorlen ended")
        self.assertEqual(self.state(), self.before, f"{what}: the install changed")

    def test_a_silent_run_refuses_with_the_damaged_file_text_and_exit_code_1(self):
        for name in DAMAGES:
            for mode in ([], ["--update"]):
                what = f"{name} {' '.join(mode)}"
                with self.subTest(what):
                    copy = damaged_copy(self.work, name)
                    code, lines = self.prefix.run(copy, *mode, "--silent")
                    self.assertEqual(code, 1, lines)
                    self.assertEqual(error_line(lines), DAMAGED, lines)
                    self.assertNotIn("  2% Closing Vorlen", lines)
                    self.assert_nothing_changed(what)

    def test_the_pages_run_refuses_with_the_damaged_file_key(self):
        for name in DAMAGES:
            for mode in ([], ["--update"]):
                what = f"{name} {' '.join(mode)}"
                with self.subTest(what):
                    setup = Setup(self.prefix, mode, program=damaged_copy(self.work, name))
                    self.addCleanup(setup.close)
                    self.assertTrue(setup.address, setup.stderr_text())
                    stream = EventReader(setup)
                    self.addCleanup(stream.close)
                    self.assertTrue(stream.wait_for(": connected"))
                    status, context, _ = setup.call("setup_context")
                    self.assertEqual(status, 200, context)
                    # A file cut short is known at once; changed bytes only by decoding them.
                    self.assertEqual(context["isPayloadAvailable"], name != "cut short")
                    status, answer, _ = setup.call("install", {"options": {"desktopShortcut": False}})
                    self.assertEqual((status, answer), (400, DAMAGED))
                    self.assertTrue(stream.wait_for("setup://outcome"), stream.text())
                    outcome = json.loads([data for event, data in stream.events()
                                          if event == "setup://outcome"][-1])
                    # The page shows it by its key, in its language.
                    self.assertEqual(outcome["kind"], "damagedPayload", outcome)
                    self.assertEqual(outcome["details"]["lead"], "damagedPayload", outcome)
                    self.assertEqual(outcome["details"]["changed"], [], outcome)
                    steps = [json.loads(data).get("step") for event, data in stream.events()
                             if event == "setup://progress"]
                    self.assertNotIn("closing", steps)
                    self.assertEqual(setup.call("exit_setup")[:2], (200, None))
                    self.assertEqual(setup.wait(60), 0)
                    self.assert_nothing_changed(what)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
