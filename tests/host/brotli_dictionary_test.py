#!/usr/bin/env python3
"""The build's dictionary step on small fixtures: it finds the static dictionary's words that a
stream uses, keeps only those, and its check (the setup's own decoder built for this machine)
stops the build when a stored stream needs a word that was left out.

Usage: brotli_dictionary_test.py <build folder>"""
import os
import runpy
import subprocess
import sys
import tempfile
import types
import unittest

import skipping  # beside this file

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.abspath("out")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BROTLI_C = os.path.join(SOURCE, "third_party", "brotli", "c")
SCRIPT = os.path.join(SOURCE, "tools", "gen-brotli-dictionary.py")
CHECKER = os.path.join(BUILD, "host-tools", "brotli-decode-check")

# Two texts whose streams refer to different words of the dictionary.
SENTENCE = b"The setup program has finished. Your clips are kept."
MARKUP = (b'<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Vorlen '
          b"Setup</title></head></html>")


@unittest.skipUnless(os.path.exists(CHECKER), f"needs the build's decode check ({CHECKER})")
class DictionaryStep(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tool = types.SimpleNamespace(**runpy.run_path(SCRIPT))
        cls.tables = cls.tool.brotli_words.Tables.from_sources(BROTLI_C)
        cls.dictionary = cls.tool.dictionary_bytes(BROTLI_C)

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def fixture(self, name, text):
        """(stream path, original path) of `text` stored as the build stores assets."""
        original = os.path.join(self.folder, name)
        with open(original, "wb") as f:
            f.write(text)
        stream = original + ".br"
        with open(stream, "wb") as f:
            f.write(subprocess.run(["brotli", "--best", "-c", original], check=True,
                                   stdout=subprocess.PIPE).stdout)
        return stream, original

    def words_of(self, pair):
        with open(pair[0], "rb") as s, open(pair[1], "rb") as o:
            return {self.dictionary[offset:offset + length] for offset, length in
                    self.tool.brotli_words.dictionary_words(s.read(), o.read(), self.tables)}

    def test_finds_the_words_a_stream_uses(self):
        cases = [
            (SENTENCE, {b"setup", b"program", b"finished", b"clips", b"kept"}),
            (MARKUP, {b"<!doctype html>", b"<head><", b"</title><m"}),
            (b"zq" * 40, set()),  # no dictionary word at all
        ]
        for index, (text, expected) in enumerate(cases):
            with self.subTest(text=text[:20]):
                found = self.words_of(self.fixture(f"{index}.txt", text))
                self.assertTrue(expected <= found, found)
                for word in found:
                    self.assertIn(word, self.dictionary)

    def test_a_misread_stream_stops_rather_than_missing_words(self):
        plain = b"zq" * 40
        cases = [
            ("a literal that is not the original's", plain, b"x" + plain[1:], False),
            ("an original longer than the stream", SENTENCE, SENTENCE + b"!", False),
            ("a stream cut short", SENTENCE, SENTENCE, True),
        ]
        for index, (what, text, original_text, cut) in enumerate(cases):
            with self.subTest(what):
                stream, _ = self.fixture(f"{index}.txt", text)
                if cut:
                    with open(stream, "r+b") as f:
                        f.truncate(os.path.getsize(stream) // 2)
                original = os.path.join(self.folder, f"{index}.original")
                with open(original, "wb") as f:
                    f.write(original_text)
                with self.assertRaises(self.tool.brotli_words.StreamError):
                    self.words_of((stream, original))

    def test_the_check_passes_with_the_words_and_stops_without_one(self):
        sentence, markup = self.fixture("sentence.txt", SENTENCE), self.fixture("m.html", MARKUP)
        kept = self.tool.used_words(BROTLI_C, [sentence, markup])
        sparse = self.tool.sparse_dictionary(self.dictionary, kept)
        self.assertLess(sum(1 for b in sparse if b), len(self.dictionary) // 50)
        self.tool.check_decodes(CHECKER, sparse, [sentence, markup])  # returns: both decode
        # The sentence's words alone leave out words that the markup uses.
        only_sentence = self.tool.sparse_dictionary(
            self.dictionary, self.tool.used_words(BROTLI_C, [sentence]))
        with self.assertRaises(SystemExit) as stop:
            self.tool.check_decodes(CHECKER, only_sentence, [sentence, markup])
        self.assertIn("left out", str(stop.exception.code))

    def test_the_whole_step_writes_a_small_stream_of_the_full_size(self):
        pairs = [self.fixture("sentence.txt", SENTENCE), self.fixture("m.html", MARKUP)]
        listing = os.path.join(self.folder, "assets.list")
        with open(listing, "w") as f:
            f.writelines(f"{stream}\t{original}\n" for stream, original in pairs)
        output = os.path.join(self.folder, "dictionary.cpp")
        run = subprocess.run([sys.executable, SCRIPT, BROTLI_C, output, listing, CHECKER],
                             stdout=subprocess.PIPE, text=True)
        self.assertEqual(run.returncode, 0)
        with open(output) as f:
            source = f.read()
        self.assertIn("BROTLI_DICTIONARY_SIZE = 122784;", source)
        length = int(source.split("BROTLI_DICTIONARY_STREAM_LENGTH = ")[1].split(";")[0])
        self.assertLess(length, 2000)


if __name__ == "__main__":
    skipping.main()
