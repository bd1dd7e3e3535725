#!/usr/bin/env python3
"""What a page that connects late (a reload, a slow start) hears from the real host: a stream
that opens during a run first gets the run's last progress event, then the rest of the run;
after a successful run it gets the final event; after a failed run only how it ended.

Usage: page_late_stream_test.py <build folder>. Runs in a private copy of the build's prefix."""
import json
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_test import EventReader, HostTestCase  # noqa: E402

CLOSING = {"percent": 2.0, "label": "Closing Vorlen", "step": "closing"}
DONE = {"percent": 100.0, "label": "Done", "step": "done"}


def payloads(stream):
    return [json.loads(data) for name, data in stream.events() if name == "setup://progress"]


class LateStreams(HostTestCase):
    def open_stream(self, setup):
        stream = EventReader(setup)
        self.addCleanup(stream.close)
        self.assertTrue(stream.wait_for(": connected"))
        return stream

    def install_in_background(self, setup):
        result = {}

        def install():
            result["answer"] = setup.call("install", {"options": {"desktopShortcut": False}})
        worker = threading.Thread(target=install)
        worker.start()
        self.addCleanup(worker.join, 120)
        return worker, result

    def test_a_failed_run_is_not_replayed(self):
        # A file where the install folder belongs: the run fails after its first event.
        os.makedirs(os.path.dirname(self.prefix.install_dir), exist_ok=True)
        with open(self.prefix.install_dir, "w") as f:
            f.write("in the way")
        self.addCleanup(os.remove, self.prefix.install_dir)
        setup = self.start()
        early = self.open_stream(setup)
        worker, result = self.install_in_background(setup)
        worker.join(120)
        status, value, _ = result["answer"]
        self.assertEqual(status, 400, value)
        # The answer and the stream's events go out on two sockets: the outcome ends the events.
        self.assertIsNotNone(early.wait_for_outcome(False), early.text())
        self.assertEqual(payloads(early), [CLOSING])
        late = self.open_stream(setup)
        # A late stream hears the last event, then how the run ended: once the ending has come,
        # anything replayed before it has come too.
        self.assertIsNotNone(late.wait_for_outcome(False), late.text())
        self.assertEqual(payloads(late), [], "a failed run must not look as if it were going")
        self.assertEqual(len(late.outcomes()), 1, late.text())

    def test_a_stream_opened_during_a_run_loses_nothing(self):
        if os.path.isfile(self.prefix.install_dir):
            os.remove(self.prefix.install_dir)
        self.start_vorlen()  # the run waits in "Closing Vorlen" until Vorlen has gone
        setup = self.start()
        early = self.open_stream(setup)
        worker, result = self.install_in_background(setup)
        self.assertTrue(early.wait_for('"label":"Closing Vorlen"'))
        late = self.open_stream(setup)
        # The replayed event follows the stream's opening comment: waited for, not assumed.
        self.assertTrue(late.wait_for('"label":"Closing Vorlen"'), late.text())
        self.assertEqual(payloads(late)[:1], [CLOSING], "the late stream starts with the last event")
        worker.join(120)
        self.assertEqual(result["answer"][:2], (200, None))
        for stream in (early, late):
            self.assertIsNotNone(stream.wait_for_outcome(True), stream.text())
        self.assertEqual(payloads(late), payloads(early), "the same events, none twice")

        after = self.open_stream(setup)
        self.assertIsNotNone(after.wait_for_outcome(True), after.text())
        self.assertEqual(payloads(after), [DONE], "a finished run's page still learns its end")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
