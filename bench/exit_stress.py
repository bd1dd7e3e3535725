#!/usr/bin/env python3
"""Stress of the page mode's end: N runs that install through the page and then call exit_setup,
and N more with 8 idle keep-alive connections open at the exit, in copies of the build's Wine
prefix (a fresh copy every --fresh-every runs of a worker). Prints how many runs ended with a
code other than the program's own (0): a crash shows as "killed by signal N" or as 137/139.

Usage: bench/exit_stress.py <build folder> [--runs N] [--workers W] [--fresh-every M]
Not a test: it takes minutes to hours, and the figure is the count of bad exits."""
import argparse
import collections
import http.client
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "host"))
from protocol_test import Setup  # noqa: E402
from wine_prefix import Prefix, describe_exit  # noqa: E402

IDLE_CONNECTIONS = 8


def idle_connections(setup):
    """Keep-alive connections that have each made one call, as the page's do, left open."""
    opened = []
    for _ in range(IDLE_CONNECTIONS):
        connection = http.client.HTTPConnection("127.0.0.1", setup.port, timeout=60)
        connection.request("POST", "/ipc/setup_context", body="{}",
                           headers={"Host": setup.host, "X-Setup-Token": setup.token})
        connection.getresponse().read()
        opened.append(connection)
    return opened


def one_run(prefix, with_idle):
    """The run's ending: "ok", or what went wrong."""
    setup = Setup(prefix)
    idle = []
    try:
        if not setup.address:
            return f"no address ({describe_exit(setup.proc.poll())})"
        status, value, _ = setup.call("install", {"options": {"desktopShortcut": False}})
        if status != 200:
            return f"install answered {status}: {value}"
        if with_idle:
            idle = idle_connections(setup)
        setup.call("exit_setup")
        code = setup.wait(60)
        return "ok" if code == 0 else describe_exit(code)
    except OSError as error:
        return f"client error: {error!r}"
    finally:
        for connection in idle:
            connection.close()
        setup.close()


class Worker(threading.Thread):
    def __init__(self, build, number, runs, fresh_every, with_idle, endings, lock):
        super().__init__(daemon=True)
        self.build, self.number, self.runs = build, number, runs
        self.fresh_every, self.with_idle = fresh_every, with_idle
        self.endings, self.lock = endings, lock

    def run(self):
        prefix = None
        for done in range(self.runs):
            if prefix is None or done % self.fresh_every == 0:
                if prefix is not None:
                    prefix.close()
                prefix = Prefix(self.build, f"exit-stress-{self.number}", display=False)
            ending = one_run(prefix, self.with_idle)
            with self.lock:
                self.endings[ending] += 1
        if prefix is not None:
            prefix.close()


def stress(build, runs, workers, fresh_every, with_idle):
    endings = collections.Counter()
    lock = threading.Lock()
    shares = [runs // workers + (1 if i < runs % workers else 0) for i in range(workers)]
    pool = [Worker(build, i, share, fresh_every, with_idle, endings, lock)
            for i, share in enumerate(shares) if share > 0]
    started = time.monotonic()
    for worker in pool:
        worker.start()
    for worker in pool:
        worker.join()
    return endings, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5000)
    parser.add_argument("--workers", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--fresh-every", type=int, default=1)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    sys.argv[1:] = [build]
    print(f"{options.runs} runs of each kind, {options.workers} side by side, a fresh prefix "
          f"copy every {options.fresh_every} runs of a worker", flush=True)
    bad_total = 0
    for with_idle, name in ((False, "install, then exit_setup"),
                            (True, f"install, then exit_setup with {IDLE_CONNECTIONS} idle "
                                   "keep-alive connections")):
        endings, seconds = stress(build, options.runs, options.workers, options.fresh_every,
                                  with_idle)
        bad = sum(count for ending, count in endings.items() if ending != "ok")
        bad_total += bad
        print(f"{name}: {bad} of {sum(endings.values())} ended with another code than the "
              f"program's ({seconds:.0f} s)", flush=True)
        for ending, count in sorted(endings.items()):
            if ending != "ok":
                print(f"  {count} x {ending}", flush=True)
    return 1 if bad_total else 0


if __name__ == "__main__":
    sys.exit(main())
