"""Runs a host-side test module's tests; exits 77, which CTest reports as skipped, when every
test was skipped (no Xvfb, no Chromium), so a suite that checked nothing never shows as passed."""
import sys
import unittest

SKIPPED = 77


def main() -> None:
    program = unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2, exit=False)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        print("every test was skipped", file=sys.stderr)
        sys.exit(SKIPPED)
    sys.exit(0)
