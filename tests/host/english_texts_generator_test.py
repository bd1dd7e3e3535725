#!/usr/bin/env python3
"""The generator of the setup's English texts (tools/gen-english-texts.py) on small tables: it
takes every form of entry the page's English table uses, and refuses, with the entry's line, any
entry it cannot read, so that no text goes missing from the program unseen.

Usage: english_texts_generator_test.py [<build folder>]"""
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(SOURCE, "tools", "gen-english-texts.py")

HEAD = "// English.\nexport const en = {\n  windowTitle: \"Vorlen Setup\",\n"
NEEDED = (
    '  nothingChanged: "Nothing was changed.",\n'
    '  changed: "Changed: {items}.",\n'
    '  itemSeparator: "; ",\n'
    '  installPathTooLong:\n    "Vorlen cannot be installed here: {file}.",\n'
    '  damagedPayload: "This setup file is damaged. Download Vorlen Setup again.",\n'
    '  whyOther: "{step}: {file}. Try again.",\n'
)
TAIL = "};\n"


def generate(table):
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "en.ts")
        output = os.path.join(folder, "english_texts.cpp")
        with open(source, "w", encoding="utf-8") as f:
            f.write(table)
        done = subprocess.run([sys.executable, SCRIPT, source, output], capture_output=True,
                              text=True)
        text = ""
        if os.path.exists(output):
            with open(output, encoding="utf-8") as f:
                text = f.read()
        return done.returncode, done.stderr, text


class Generator(unittest.TestCase):
    def test_the_forms_of_the_table_are_read(self):
        table = (HEAD + "  // A comment.\n\n"
                 '  clipCount: { one: "{count} clip", other: "{count} clips" },\n'
                 '  failProgram: "Vorlen could not be \\"replaced\\"",\n' + NEEDED + TAIL)
        code, error, text = generate(table)
        self.assertEqual(code, 0, error)
        self.assertIn('"failProgram" "\\0" "Vorlen could not be \\"replaced\\"" "\\0"', text)
        self.assertIn('"installPathTooLong" "\\0" "Vorlen cannot be installed here: {file}." "\\0"',
                      text)
        self.assertNotIn("windowTitle", text)

    def test_an_entry_it_cannot_read_fails_with_its_line(self):
        # The table's head has three lines and the needed texts seven: the entry starts on line 11.
        cases = [
            ("a single-quoted text", "  whyInUse: '{step}: {file} is in use.',\n", 11),
            ("texts joined with +", '  whyInUse: "{step}: " +\n    "{file} is in use.",\n', 11),
            ("a template", "  whyInUse: `{step}: {file}`,\n", 11),
            ("a single-quoted text on the next line", "  whyInUse:\n    '{step}: {file}',\n", 12),
            ("a key written twice", '  whyOther: "again",\n', 11),
        ]
        for what, entry, line in cases:
            with self.subTest(what):
                code, error, text = generate(HEAD + NEEDED + entry + TAIL)
                self.assertNotEqual(code, 0)
                self.assertIn(f"en.ts:{line}:", error)
                self.assertEqual(text, "")

    def test_a_text_that_holds_a_nul_fails(self):
        # The table keeps its rows apart by NULs.
        code, error, text = generate(HEAD + NEEDED + '  whyInUse: "{step}\\u0000{file}",\n' + TAIL)
        self.assertNotEqual(code, 0)
        self.assertIn("the text of whyInUse holds a NUL", error)
        self.assertEqual(text, "")

    def test_a_missing_needed_text_fails(self):
        code, error, _ = generate(HEAD + NEEDED.replace("  damagedPayload", "  damagedPayloadX") + TAIL)
        self.assertNotEqual(code, 0)
        self.assertIn("has no damagedPayload", error)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
