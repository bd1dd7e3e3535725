#!/usr/bin/env python3
"""The page's calls on its kept-alive connection while another process floods the host with new
connections (about 1,000 a second, each closed at once), for one or more builds of the setup,
side by side in one run: median and 95th percentile of the calls, quiet and under the flood, and
the ratios between the programs.

Usage: bench/reconnect_flood.py <build folder> [other setup program ...] [--seconds S]"""
import argparse
import http.client
import multiprocessing
import os
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "host"))
from protocol_test import EXE, Setup  # noqa: E402
from wine_prefix import Prefix  # noqa: E402

FLOOD_PER_SECOND = 1000


def flood(port, stop, made_count):
    """New connections at the given rate, each closed right after it is made."""
    made = 0
    started = time.monotonic()
    while not stop.is_set():
        try:
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
        except OSError:
            pass
        made += 1
        made_count.value = made
        ahead = made / FLOOD_PER_SECOND - (time.monotonic() - started)
        if ahead > 0:
            time.sleep(ahead)


def timed_calls(setup, seconds):
    """Milliseconds of each setup_context call on one kept-alive connection."""
    connection = http.client.HTTPConnection("127.0.0.1", setup.port, timeout=60)
    headers = {"Host": setup.host, "X-Setup-Token": setup.token}
    times = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        began = time.perf_counter()
        connection.request("POST", "/ipc/setup_context", body="{}", headers=headers)
        response = connection.getresponse()
        response.read()
        times.append((time.perf_counter() - began) * 1000)
        if response.status != 200:
            raise RuntimeError(f"setup_context answered {response.status}")
    connection.close()
    return times


def summary(times):
    ordered = sorted(times)
    return statistics.median(ordered), ordered[int(len(ordered) * 0.95)]


def measure(prefix, program, seconds):
    setup = Setup(prefix, program=program)
    try:
        if not setup.address:
            raise RuntimeError(f"{program} wrote no address")
        timed_calls(setup, 1)  # the first calls warm the host up
        quiet = timed_calls(setup, seconds)
        stop = multiprocessing.Event()
        made = multiprocessing.Value("l", 0)
        flooder = multiprocessing.Process(target=flood, args=(setup.port, stop, made))
        flooder.start()
        try:
            time.sleep(1)  # the flood under way
            before, began = made.value, time.monotonic()
            flooded = timed_calls(setup, seconds)
            rate = (made.value - before) / (time.monotonic() - began)
        finally:
            stop.set()
            flooder.join(10)
        setup.call("exit_setup")
        setup.wait(30)
        return summary(quiet), summary(flooded), len(flooded), rate
    finally:
        setup.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("others", nargs="*", help="other setup programs to compare")
    parser.add_argument("--seconds", type=float, default=10)
    options = parser.parse_args()
    prefix = Prefix(os.path.abspath(options.build), "flood", display=False)
    try:
        programs = [EXE] + [os.path.abspath(p) for p in options.others]
        results = {program: measure(prefix, program, options.seconds) for program in programs}
    finally:
        prefix.close()
    print(f"setup_context on a kept-alive connection, {options.seconds:.0f} s each; flood of "
          f"{FLOOD_PER_SECOND} new connections a second asked")
    base_flooded = results[EXE][1][0]
    for program, (quiet, flooded, count, rate) in results.items():
        print(f"  {program}")
        print(f"    quiet: median {quiet[0]:.1f} ms, 95 % {quiet[1]:.1f} ms")
        print(f"    flood: median {flooded[0]:.1f} ms, 95 % {flooded[1]:.1f} ms ({count} calls); "
              f"flood/quiet {flooded[0] / quiet[0]:.2f} x; against the first program "
              f"{flooded[0] / base_flooded:.2f} x; {rate:.0f} connections a second made")
    return 0


if __name__ == "__main__":
    sys.exit(main())
