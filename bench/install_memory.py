#!/usr/bin/env python3
"""Whole-process memory of a real silent install: each given setup program runs
`--silent --no-desktop-shortcut` under Wine in a private copy of the build's prefix, and the
resident high-water mark of its process (the waited child's ru_maxrss, Wine's peak working set)
is read when it ends. The setups come in pairs, a small program's and a large one's, all measured
in one run; each pair's ratio shows whether memory grows with the program.

Usage: install_memory.py <build folder> (<small setup build folder> <large setup build folder>)...
Optional labels: a folder given as LABEL=FOLDER is printed under that label."""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "host"))
from wine_prefix import Prefix  # noqa: E402


def measure(build, exe):
    prefix = Prefix(build, "memory", display=False)
    try:
        start = time.monotonic()
        with open(os.devnull, "wb") as quiet:
            run = subprocess.Popen(["wine", exe, "--silent", "--no-desktop-shortcut"],
                                   env=prefix.env, stdin=subprocess.DEVNULL, stdout=quiet,
                                   stderr=quiet)
            _, status, usage = os.wait4(run.pid, 0)
        seconds = time.monotonic() - start
        run.returncode = os.waitstatus_to_exitcode(status)
        if run.returncode != 0:
            raise SystemExit(f"install_memory: {exe} ended with {run.returncode}")
        written = os.path.getsize(os.path.join(prefix.install_dir, "vorlen.exe"))
    finally:
        prefix.close()
    return {"exe": os.path.getsize(exe), "program": written, "peak": usage.ru_maxrss,
            "seconds": seconds}


def main():
    build, folders = sys.argv[1], sys.argv[2:]
    if not folders or len(folders) % 2:
        raise SystemExit(__doc__)
    labelled = [f.split("=", 1) if "=" in f else ["", f] for f in folders]
    results = [(label, measure(build, os.path.join(folder, "vorlen-setup.exe")))
               for label, folder in labelled]
    print("memory: whole setup process during a silent install (resident peak, ru_maxrss)")
    for label, r in results:
        print(f"  {label + ': ' if label else ''}setup {r['exe']} bytes, program {r['program']} "
              f"bytes: peak {r['peak']} KiB, install {r['seconds'] * 1000:.0f} ms")
    for (label, small), (_, large) in zip(results[0::2], results[1::2]):
        print(f"  {label + ': ' if label else ''}peak of the {large['program'] // 1000000} MB "
              f"program / the {small['program'] // 1000000} MB one: "
              f"{large['peak'] / small['peak']:.2f}x")


if __name__ == "__main__":
    main()
