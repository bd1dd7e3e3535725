#!/usr/bin/env python3
"""Whole-process memory of a real install: each given setup program is started under Wine in a
private copy of the build's prefix, installs through its page bridge, and its Linux process's
resident high-water mark (VmHWM; Wine's peak working set is the same figure) is read before it
ends. Wine reads a started program's whole image into memory, so this peak grows with the
payload even though the writer's own memory does not.

Usage: install_memory.py <build folder> <setup build folder>..."""
import os
import runpy
import sys
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))


def load_host_helpers(build):
    sys.argv = [sys.argv[0], build]
    folder = os.path.join(HERE, "..", "tests", "host")
    # The helpers import their neighbours (the Wine prefix class, the skip runner) by name.
    sys.path.insert(0, folder)
    return types.SimpleNamespace(**runpy.run_path(os.path.join(folder, "protocol_test.py")))


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def measure(helpers, exe):
    prefix = helpers.Prefix()
    try:
        setup = helpers.Setup(prefix, program=exe)
        try:
            if setup.address is None:
                raise SystemExit("install_memory: the setup wrote no address: " + setup.stderr_text())
            pid = setup.proc.pid
            idle = status_kib(pid, "VmRSS")
            start = time.monotonic()
            status, _, _ = setup.call("install", {"options": {"desktopShortcut": False}})
            seconds = time.monotonic() - start
            peak = status_kib(pid, "VmHWM")
            if status != 200:
                raise SystemExit(f"install_memory: install answered {status}")
            written = os.path.getsize(os.path.join(prefix.install_dir, "vorlen.exe"))
        finally:
            setup.close()
    finally:
        prefix.close()
    return {"exe": os.path.getsize(exe), "program": written, "idle": idle, "peak": peak,
            "seconds": seconds}


def main():
    build, setups = sys.argv[1], sys.argv[2:]
    helpers = load_host_helpers(build)
    results = [measure(helpers, os.path.join(folder, "vorlen-setup.exe")) for folder in setups]
    print("memory: whole setup process during a real install (resident peak, VmHWM)")
    for r in results:
        print(f"  setup {r['exe']} bytes, program {r['program']} bytes: resident before install "
              f"{r['idle']} KiB, peak {r['peak']} KiB, install {r['seconds'] * 1000:.0f} ms")
    if len(results) == 2:
        a, b = results
        print(f"  difference largest vs smallest: peak {b['peak'] - a['peak']} KiB for "
              f"{(b['exe'] - a['exe']) // 1024} KiB more setup image")


if __name__ == "__main__":
    main()
