#!/usr/bin/env python3
"""A failed run of the built setup under Wine, through the page's protocol: the run's answer is
its English text alone, and the outcome event carries the parts of that text beside it, from
which the page writes it in its own language.

Usage: failure_parts_test.py <build folder> [unittest arguments]"""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_test import HELPERS, EventReader  # noqa: E402
from runs_test import INSTALL, RunsTestCase  # noqa: E402


class FailureParts(RunsTestCase):
    def hold(self, path):
        """The helper that holds `path` open without delete sharing; ended by the test's end."""
        holder = self.prefix.hold(path, os.path.join(HELPERS, "hold_file.exe"))
        self.addCleanup(lambda: (holder.kill(), holder.wait()))

    def test_a_held_uninstaller_fails_a_reinstall_with_its_parts_in_the_outcome_event(self):
        setup = self.start()
        status, answer, _ = setup.call("install", INSTALL)
        self.assertEqual(status, 200, answer)
        uninstaller = os.path.join(self.prefix.install_dir, "uninstall.exe")
        self.hold(uninstaller)
        stream = EventReader(setup)
        self.addCleanup(stream.close)
        status, answer, _ = setup.call("install", INSTALL)
        self.assertEqual(status, 400)
        # The answer stays the bare English text.
        self.assertIsInstance(answer, str)
        file = self.windows_path(uninstaller)
        lead = f"The uninstaller could not be replaced: {file} is in use"
        self.assertTrue(answer.startswith(lead), answer)
        self.assertTrue(answer.endswith(" Nothing was changed."), answer)

        self.assertTrue(stream.wait_for("setup://outcome"), stream.text())
        outcomes = [json.loads(data) for name, data in stream.events() if name == "setup://outcome"]
        outcome = outcomes[-1]
        self.assertEqual(outcome["error"], answer)
        details = outcome["details"]
        # Windows names the holder where the Restart Manager can tell; Wine cannot.
        details.pop("holder", None)
        system = details.pop("system")
        self.assertIn(f" ({system}) ", answer)
        self.assertRegex(system, r"\(os error (5|32)\)$")
        self.assertEqual(details, {"step": "uninstaller", "reason": "inUse", "file": file,
                                   "changed": []})


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
