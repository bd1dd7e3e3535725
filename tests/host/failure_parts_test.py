#!/usr/bin/env python3
"""A failed run of the built setup under Wine, through the page's protocol: the run's answer is
its English text alone, and the outcome event carries the parts of that text beside it, from
which the page writes it in its own language.

Usage: failure_parts_test.py <build folder> [unittest arguments]"""
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_test import HELPERS, EventReader  # noqa: E402
from runs_test import INSTALL, RunsTestCase  # noqa: E402
from silent_test import poll, winpath  # noqa: E402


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

        # The stream opened after the first install hears its success again first.
        outcome = stream.wait_for_outcome(False)
        self.assertIsNotNone(outcome, stream.text())
        self.assertEqual(outcome["error"], answer)
        details = outcome["details"]
        # Windows names the holder where the Restart Manager can tell; Wine cannot. The host
        # decides which sentence leads.
        holder = details.pop("holder", None)
        self.assertEqual(details.pop("lead"), "whyInUse" if holder else "whyInUseOther")
        system = details.pop("system")
        self.assertIn(f" ({system}) ", answer)
        self.assertRegex(system, r"\(os error (5|32)\)$")
        self.assertEqual(details, {"step": "uninstaller", "reason": "inUse", "file": file,
                                   "changed": []})
        self.assertEqual(outcome["kind"], "stepFailed")
        # Each progress event names its step by key beside its English label.
        steps = [(event["step"], event["label"]) for event in
                 (json.loads(data) for name, data in stream.events() if name == "setup://progress")]
        self.assertIn(("closing", "Closing Vorlen"), steps)
        self.assertIn(("copying", "Copying files"), steps)
        self.assertEqual(steps[-1], ("addingUninstaller", "Adding uninstaller"))

    def test_a_run_that_another_setup_refuses_has_the_busy_kind(self):
        setup = self.start()
        work = tempfile.mkdtemp(prefix="vorlen-lock-")
        marker = os.path.join(work, "lock-held")
        holder = self.prefix.start(winpath(os.path.join(HELPERS, "run_lock_holder.exe")),
                                   "vorlen-test-no-event", "-1", winpath(marker))
        self.addCleanup(lambda: (holder.kill(), holder.wait()))
        self.assertTrue(poll(lambda: os.path.exists(marker), 60), "the helper took no lock")
        stream = EventReader(setup)
        self.addCleanup(stream.close)
        status, answer, _ = setup.call("install", INSTALL)
        self.assertEqual(status, 400)
        outcome = stream.wait_for_outcome(False)
        self.assertEqual(outcome, {"ok": False, "error": answer, "kind": "busy", "busy": True},
                         stream.text())
        self.assertEqual(len(stream.outcomes()), 1, stream.text())
        self.assertEqual([name for name, _ in stream.events() if name == "setup://progress"], [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
