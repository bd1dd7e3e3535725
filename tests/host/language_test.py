#!/usr/bin/env python3
"""The page's language from the real host: under Wine the display language follows LC_ALL of the
`wine` command, and setup_context names the first language the setup has for it.

Usage: language_test.py <build folder>. Runs in a private copy of the build's prefix."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_test import HostTestCase  # noqa: E402

CASES = [
    ("de_DE.UTF-8", "de"),
    ("de_AT.UTF-8", "de"),
    ("ja_JP.UTF-8", "ja"),
    ("pt_BR.UTF-8", "pt-BR"),
    ("pt_PT.UTF-8", "en"),
    ("zh_CN.UTF-8", "zh-Hans"),
    ("zh_TW.UTF-8", "en"),
    ("ru_RU.UTF-8", "ru"),
    ("C.UTF-8", "en"),
]


class LanguageFromTheDisplayLanguage(HostTestCase):
    def test_setup_context_names_the_chosen_language(self):
        for locale, expected in CASES:
            with self.subTest(locale=locale):
                setup = self.start(extra_env={"LC_ALL": locale, "LANG": locale})
                status, context, _ = setup.call("setup_context")
                self.assertEqual(status, 200, context)
                self.assertEqual(context["language"], expected)
                self.assertEqual(context["mode"], "install", "the existing fields stay")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
