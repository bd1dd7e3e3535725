#!/usr/bin/env python3
"""The build's payload step on copies of the built setup: the stream goes right after the raw
data of the program's sections and replaces one appended before; a program it cannot place the
stream after is refused. A setup file cut short inside its stream still starts: its page is told
that the program is missing, and a silent install fails with the damaged-file text and writes
nothing.

Usage: append_payload_test.py <build folder>"""
import os
import runpy
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import skipping  # beside this file
from wine_prefix import Prefix, error_line  # beside this file

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.abspath("out")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(SOURCE, "tools", "append-payload.py")
SETUP = os.path.join(BUILD, "vorlen-setup.exe")


@unittest.skipUnless(os.path.exists(SETUP), f"needs the built setup ({SETUP})")
class AppendPayload(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.program = os.path.join(folder.name, "setup.exe")
        shutil.copy(SETUP, self.program)
        self.stream = os.path.join(folder.name, "stream")
        self.end = runpy.run_path(SCRIPT)["end_of_sections"](open(SETUP, "rb").read())

    def append(self, data):
        with open(self.stream, "wb") as f:
            f.write(data)
        return subprocess.run([sys.executable, SCRIPT, self.program, self.stream],
                              stderr=subprocess.PIPE, text=True)

    def read(self):
        with open(self.program, "rb") as f:
            return f.read()

    def test_the_stream_follows_the_sections_and_replaces_an_earlier_one(self):
        with open(SETUP, "rb") as f:
            image = f.read()[:self.end]
        for stream in (b"first stream " * 100, b"second"):
            with self.subTest(stream=stream[:12]):
                self.assertEqual(self.append(stream).returncode, 0)
                self.assertEqual(self.read(), image + stream)

    def test_a_program_it_cannot_place_the_stream_after_is_refused(self):
        original = self.read()
        pe = struct.unpack_from("<I", original, 0x3C)[0]
        with_symbols = bytearray(original)
        struct.pack_into("<I", with_symbols, pe + 12, 1234)
        cases = [
            ("not a program", b"plain text, no MZ header" * 10, "no MZ header"),
            ("cut inside its sections", original[:self.end - 100], "shorter than its sections"),
            ("a symbol table after its sections", bytes(with_symbols), "symbol table"),
        ]
        for what, program, message in cases:
            with self.subTest(what):
                with open(self.program, "wb") as f:
                    f.write(program)
                run = self.append(b"stream")
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(message, run.stderr)
                self.assertEqual(self.read(), program)


@unittest.skipUnless(os.path.exists(SETUP), f"needs the built setup ({SETUP})")
class CutDownload(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix(BUILD, "cut", display=False)
        cls.cut = os.path.join(cls.prefix.root, "vorlen-setup.exe")
        with open(SETUP, "rb") as f:
            whole = f.read()
        with open(cls.cut, "wb") as f:
            f.write(whole[:-100])

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def test_the_page_is_told_and_a_silent_install_writes_nothing(self):
        from protocol_test import Setup  # beside this file; reads the build folder argument
        setup = Setup(self.prefix, program=self.cut)
        try:
            self.assertIsNotNone(setup.address, setup.stderr_text())
            status, context, _ = setup.call("setup_context")
            self.assertEqual(status, 200)
            self.assertIs(context["isPayloadAvailable"], False)
        finally:
            setup.close()
        code, lines = self.prefix.run(self.cut, "--silent")
        self.assertEqual(code, 1)
        self.assertEqual(error_line(lines), "This setup file is damaged. Download Vorlen Setup "
                                            "again. Nothing was changed.")
        self.assertFalse(os.path.exists(os.path.join(self.prefix.install_dir, "vorlen.exe")))


if __name__ == "__main__":
    skipping.main()
