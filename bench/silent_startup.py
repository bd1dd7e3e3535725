#!/usr/bin/env python3
"""Start-up and end of the silent run, side by side in one run under Wine: an empty GUI program
that imports user32 (Wine's own start-up and end), the same program importing every DLL that the
setup imports (what those DLLs cost Wine), a silent fresh install and a silent reinstall over it
(no Vorlen running), in interleaved rounds in a private copy of the build's prefix.

Wine starts its desktop process (explorer.exe /desktop) for the first program that needs it and
ends it about a second after the last one is gone; entering a COM apartment waits for its start
(150 to 300 ms here). A run that follows another closely finds it still there, a run after a
pause does not, so the order of the runs would decide the figures. On Windows the desktop is
always there: the benchmark keeps one running, held by the empty program's "hold" mode.

Each standard-error line is stamped as it arrives (the pipe is read unbuffered, in one loop with
the process's end, so that the order of the stamps is the order of the events). For the setup:
process start to its first line (" 2% Closing Vorlen"), and its last line ("100% Done") to the
process's end; for the empty programs the same two spans around their two lines.

The third empty program also enters a single-threaded COM apartment before its first line: under
Wine that is a program's first contact with the desktop (the display driver's start), what a run
that joined an apartment at its start would pay. The setup's run enters one only at its shortcut
step, after its first line.

With VORLEN_BENCH_BEFORE naming another setup built around the same program (a build of an earlier
commit), each round also runs its fresh install and reinstall, and the figures of the two setups
are compared within each round.

Usage: silent_startup.py <build folder> <setup> <empty program> <empty program with the setup's
imports> <the same entering an apartment> [rounds]"""
import os
import select
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "host"))
from wine_prefix import Prefix  # noqa: E402  (the tests' private prefix copy)

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorlen"
FIRST_LINE = "  2% Closing Vorlen"
LAST_LINE = "100% Done"
# Before each timed run, so that the previous run's writes and Wine's own work have settled.
SETTLE_SECONDS = 0.3
PROGRAMS = ("empty", "imports", "apartment", "fresh", "reinstall")
SETUP_RUNS = ("fresh", "reinstall", "before fresh", "before reinstall")


class Run:
    """One timed process: the stamps (seconds after its start) of its lines and of its end."""

    def __init__(self, prefix, *args):
        read_end, write_end = os.pipe()
        start = time.monotonic()
        proc = subprocess.Popen(["wine", *args], env=prefix.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=write_end)
        os.close(write_end)
        ended = os.pidfd_open(proc.pid)
        self.lines = []  # (stamp, text)
        self.end = None
        pending = b""
        try:
            # Processes that Wine starts on the way may inherit the pipe and keep it open after
            # the program ended: the loop stops at the process's end, not at the pipe's.
            while self.end is None:
                ready, _, _ = select.select([read_end, ended], [], [], 120)
                now = time.monotonic() - start
                if not ready:
                    proc.kill()
                    raise SystemExit(f"silent_startup: {args} did not end within 120 s")
                if read_end in ready:
                    chunk = os.read(read_end, 65536)
                    pending += chunk
                    *complete, pending = pending.split(b"\n")
                    self.lines += [(now, line.decode("utf-8", "replace").rstrip("\r"))
                                   for line in complete]
                    if chunk:
                        continue  # a line written just before the end is stamped first
                if ended in ready:
                    self.end = now
            self.code = proc.wait()
        finally:
            os.close(ended)
            os.close(read_end)

    def stamp(self, text):
        for stamp, line in self.lines:
            if line == text:
                return stamp
        raise SystemExit(f"silent_startup: no line {text!r} in {[l for _, l in self.lines]}")


def hold_desktop(prefix, empty):
    """Starts the empty program's "hold" mode and waits until it holds Wine's desktop."""
    said = os.path.join(prefix.root, "holder.txt")
    with open(said, "wb") as output:
        holder = subprocess.Popen(["wine", empty, "hold"], env=prefix.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=output)
    deadline = time.monotonic() + 60
    while b"holding" not in open(said, "rb").read():
        if holder.poll() is not None or time.monotonic() > deadline:
            holder.kill()
            raise SystemExit("silent_startup: the empty program could not hold the desktop")
        time.sleep(0.05)
    return holder


def uninstall_by_hand(prefix):
    """Back to nothing installed, untimed: the folder, the shortcuts and the entry removed."""
    shutil.rmtree(prefix.install_dir, ignore_errors=True)
    for link in (prefix.start_link, prefix.desktop_link):
        if os.path.exists(link):
            os.remove(link)
    prefix.wine("reg", "delete", UNINSTALL_KEY, "/f")


def timed(prefix, expect_code, *args):
    time.sleep(SETTLE_SECONDS)
    run = Run(prefix, *args)
    if run.code != expect_code:
        raise SystemExit(f"silent_startup: {args} ended with {run.code}: {run.lines}")
    return run


def spans(run, first, last):
    return run.stamp(first), run.end - run.stamp(last)


def ms(seconds):
    return seconds * 1000


def summary(values):
    values = sorted(ms(v) for v in values)
    quarter = max(1, len(values) // 4)
    return (f"median {statistics.median(values):6.1f} ms  "
            f"(middle half {values[quarter - 1]:6.1f} to {values[-quarter]:6.1f}, "
            f"all {values[0]:6.1f} to {values[-1]:6.1f})")


def main():
    build, setup, empty, imports, apartment = (os.path.abspath(a) for a in sys.argv[1:6])
    rounds = int(sys.argv[6]) if len(sys.argv) > 6 else 15
    before = os.environ.get("VORLEN_BENCH_BEFORE")
    programs = PROGRAMS + (("before fresh", "before reinstall") if before else ())
    prefix = Prefix(build, "silent-startup", display=False)
    try:
        # The prefix's first program starts Wine's services: not part of any timed run.
        prefix.wine("cmd", "/c", "exit", "0")
        holder = hold_desktop(prefix, empty)
        figures = {name: ([], []) for name in programs}
        for round_number in range(rounds + 1):
            uninstall_by_hand(prefix)
            runs = {
                "fresh": timed(prefix, 0, setup, "--silent"),
                "reinstall": timed(prefix, 0, setup, "--silent"),
                "empty": timed(prefix, 0, empty),
                "imports": timed(prefix, 0, imports),
                "apartment": timed(prefix, 0, apartment),
            }
            if before:
                uninstall_by_hand(prefix)
                runs["before fresh"] = timed(prefix, 0, before, "--silent")
                runs["before reinstall"] = timed(prefix, 0, before, "--silent")
            if round_number == 0:
                continue  # a warm-up round: the first reads of the program files
            for name, run in runs.items():
                setup_run = name in SETUP_RUNS
                first, last = (FIRST_LINE, LAST_LINE) if setup_run else ("started", "ending")
                to_first, last_to_end = spans(run, first, last)
                figures[name][0].append(to_first)
                figures[name][1].append(last_to_end)
        holder.kill()
        holder.wait()
    finally:
        prefix.close()

    print(f"silent run under Wine, {rounds} interleaved rounds (fresh install, reinstall over it, "
          f"the empty programs), {os.path.getsize(setup)} byte setup; empty: imports user32, "
          f"imports: the setup's DLLs, apartment: those and a single-threaded COM apartment")
    print("start of the process to its first line (setup: \"  2% Closing Vorlen\"):")
    for name in programs:
        print(f"  {name:16} {summary(figures[name][0])}")
    print("last line (setup: \"100% Done\") to the end of the process:")
    for name in programs:
        print(f"  {name:16} {summary(figures[name][1])}")

    median = {name: [statistics.median(f) for f in figures[name]] for name in figures}
    empty_start, empty_end = median["empty"]
    imports_end = median["imports"][1]
    fresh_start, reinstall_start = median["fresh"][0], median["reinstall"][0]
    print("ratios and differences of the medians:")
    for name in ("fresh", "reinstall"):
        for reference in ("imports", "apartment"):
            within = [s / r for s, r in zip(figures[name][0], figures[reference][0])]
            print(f"  {name} / {reference} to the first line: {median[name][0] / median[reference][0]:.3f}"
                  f" (within each round: median {statistics.median(within):.3f}, middle half "
                  f"{sorted(within)[len(within) // 4]:.3f} to {sorted(within)[-(len(within) // 4) - 1]:.3f})"
                  + (" (target <= 1.15)" if reference == "imports" else ""))
    print(f"  reinstall / fresh to the 2% line: {reinstall_start / fresh_start:.3f} "
          f"(target <= 1.05); without Wine's own start-up (empty program's, "
          f"{ms(empty_start):.1f} ms): "
          f"{(reinstall_start - empty_start) / (fresh_start - empty_start):.3f}")
    print(f"  reinstall - fresh to the 2% line: {ms(reinstall_start - fresh_start):+.1f} ms")
    # The two runs of one round are a pair: Wine's start-up drifts with the machine's load.
    pairs = [r / f for f, r in zip(figures["fresh"][0], figures["reinstall"][0])]
    print(f"  reinstall / fresh to the 2% line within each round: median "
          f"{statistics.median(pairs):.3f}, middle half {sorted(pairs)[len(pairs) // 4]:.3f} to "
          f"{sorted(pairs)[-(len(pairs) // 4) - 1]:.3f}")
    if before:
        for name in ("fresh", "reinstall"):
            for span, what in ((0, "to the first line"), (1, "Done to exit")):
                within = sorted(n / b for n, b in zip(figures[name][span],
                                                      figures["before " + name][span]))
                print(f"  {name} / before {name}, {what}: "
                      f"{median[name][span] / median['before ' + name][span]:.3f} (within each "
                      f"round: median {statistics.median(within):.3f}, middle half "
                      f"{within[len(within) // 4]:.3f} to {within[-(len(within) // 4) - 1]:.3f})")
    for name in ("fresh", "reinstall"):
        done_to_end = median[name][1]
        print(f"  {name}: Done to exit {ms(done_to_end):.1f} ms (target <= 5 ms); beyond the end "
              f"of the empty program ({ms(empty_end):.1f} ms) {ms(done_to_end - empty_end):+.1f} ms, "
              f"of the one with the setup's DLLs ({ms(imports_end):.1f} ms) "
              f"{ms(done_to_end - imports_end):+.1f} ms")


if __name__ == "__main__":
    main()
