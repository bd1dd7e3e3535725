#!/usr/bin/env python3
"""The two ends of Vorlen's life with the setup, side by side in one run under Wine on a virtual
display, in interleaved rounds in a private copy of the build's prefix:

- the quiet uninstall, as the entry's QuietUninstallString starts it (uninstall.exe --uninstall
  --silent from the install folder, which hands over to a copy in the temporary folder and waits
  for it): from its start to its "100% Done" line and to its process's end, beside plain_uninstall
  started from the install folder, which hands over to a copy of itself in the same way, and
  whose copy deletes the same files, folder, shortcuts and entry, writes the same last line and
  starts the same kind of delayed deletion for what cannot go while it runs;
- the silent update's downtime with the sample Vorlen running: from the old Vorlen's end to the
  new one's start, as downtime_watch sees them on the process handles and the process list.

Each round: install (untimed), the quiet uninstall; install, plain_uninstall; install, start
Vorlen, the update. The uninstall's deferred cleanup is waited for (the install folder gone)
before the next program runs. Lines are stamped as silent_startup.py stamps them.

Usage: ends.py <build folder> <setup> <plain_uninstall> <downtime_watch> <empty program> [rounds]"""
import glob
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from silent_startup import Run, hold_desktop, summary, uninstall_by_hand, UNINSTALL_KEY  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "tests", "host"))
from wine_prefix import Prefix  # noqa: E402

LAST_LINE = "100% Done"
SETTLE_SECONDS = 0.3
CLEANUP_WAIT_SECONDS = 30
WATCH_LIMIT_MS = 30000


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def install(prefix, setup):
    code, lines = prefix.run(setup, "--silent")
    if code != 0:
        raise SystemExit(f"ends: the untimed install ended with {code}: {lines}")


def timed(prefix, *args):
    time.sleep(SETTLE_SECONDS)
    run = Run(prefix, *args)
    if run.code != 0:
        raise SystemExit(f"ends: {args} ended with {run.code}: {run.lines}")
    return run.stamp(LAST_LINE), run.end


def wait_for_cleanup(prefix):
    """The uninstall's cleanup deletes the install folder a few seconds after the setup's end."""
    deadline = time.monotonic() + CLEANUP_WAIT_SECONDS
    while os.path.exists(prefix.install_dir):
        if time.monotonic() > deadline:
            raise SystemExit("ends: the uninstall's cleanup did not delete the install folder")
        time.sleep(0.1)


def wait_for_plain_cleanup(prefix):
    """plain_uninstall's delayed deletion of its copy and of the moved file, as the setup's."""
    pattern = os.path.join(prefix.path, "drive_c", "users", "*", "AppData", "Local", "Temp",
                           "plain-uninstall-*.exe")
    deadline = time.monotonic() + CLEANUP_WAIT_SECONDS
    while glob.glob(pattern):
        if time.monotonic() > deadline:
            raise SystemExit("ends: plain_uninstall's delayed deletion did not run")
        time.sleep(0.1)


def quiet_uninstall(prefix):
    uninstaller = prefix.windows(os.path.join(prefix.install_dir, "uninstall.exe"))
    spans = timed(prefix, uninstaller, "--uninstall", "--silent")
    if os.path.exists(os.path.join(prefix.install_dir, "vorlen.exe")):
        raise SystemExit("ends: vorlen.exe is still there after the quiet uninstall")
    wait_for_cleanup(prefix)
    return spans


def plain_uninstall(prefix, plain):
    """plain_uninstall copied into the install folder and started from there, as the entry starts
    uninstall.exe: it hands over to a copy, which deletes the same things, moves the waiting
    program's file out of the folder, as the quiet uninstall moves the waiting uninstall.exe, and
    starts a delayed deletion of that file and of itself, as the setup starts its cleanup."""
    folder = prefix.install_dir
    placed = os.path.join(folder, "plain_uninstall.exe")
    shutil.copyfile(plain, placed)
    things = [os.path.join(folder, "vorlen.exe"), os.path.join(folder, "uninstall.exe"), folder,
              prefix.start_link, prefix.desktop_link]
    key = UNINSTALL_KEY.removeprefix("HKCU\\")
    spans = timed(prefix, prefix.windows(placed), "--key", key, "--move-out",
                  prefix.windows(placed), *(prefix.windows(t) for t in things))
    if os.path.exists(folder):
        raise SystemExit("ends: plain_uninstall left the install folder")
    wait_for_plain_cleanup(prefix)
    return spans


def update_downtime(prefix, setup, watch):
    """Starts the installed Vorlen, then the update of a downloaded copy of the setup; the
    watcher's figure in seconds."""
    program = prefix.windows(os.path.join(prefix.install_dir, "vorlen.exe"))
    vorlen = prefix.start(program)
    # The update's cleanup deletes the downloaded setup after its end, twice: a file per run.
    downloaded = os.path.join(prefix.root, f"downloaded-setup-{time.monotonic_ns()}.exe")
    shutil.copyfile(setup, downloaded)
    watcher = subprocess.Popen(["wine", watch, program, str(WATCH_LIMIT_MS)], env=prefix.env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    try:
        said = watcher.stdout.readline().strip()
        if said != "watching":
            raise SystemExit(f"ends: the watcher says {said!r}")
        time.sleep(SETTLE_SECONDS)
        code, lines = prefix.run(winpath(downloaded), "--update", "--silent")
        if code != 0:
            raise SystemExit(f"ends: the update ended with {code}: {lines}")
        result = watcher.stdout.readline().split()
        watcher.wait(timeout=60)
    finally:
        if watcher.poll() is None:
            watcher.kill()
        vorlen.wait(timeout=60)
    if len(result) != 2 or result[0] != "downtime":
        raise SystemExit(f"ends: the watcher says {result}")
    return float(result[1]) / 1000


def spread(values):
    values = sorted(values)
    quarter = max(1, len(values) // 4)
    return (f"median {statistics.median(values):.3f}, middle half {values[quarter - 1]:.3f} to "
            f"{values[-quarter]:.3f}, all {values[0]:.3f} to {values[-1]:.3f}")


def main():
    build, setup, plain, watch, empty = (os.path.abspath(a) for a in sys.argv[1:6])
    rounds = int(sys.argv[6]) if len(sys.argv) > 6 else 10
    prefix = Prefix(build, "ends", display=True)
    figures = {"uninstall": ([], []), "plain": ([], []), "downtime": []}
    try:
        prefix.wine("cmd", "/c", "exit", "0")
        # Xvfb has no window manager: unmanaged windows keep Wine from waiting for one.
        prefix.wine("reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N",
                    "/f")
        holder = hold_desktop(prefix, empty)
        uninstall_by_hand(prefix)
        for round_number in range(rounds + 1):
            install(prefix, setup)
            uninstall = quiet_uninstall(prefix)
            install(prefix, setup)
            reference = plain_uninstall(prefix, plain)
            install(prefix, setup)
            downtime = update_downtime(prefix, setup, watch)
            uninstall_by_hand(prefix)
            if round_number == 0:
                continue  # a warm-up round
            for name, spans in (("uninstall", uninstall), ("plain", reference)):
                figures[name][0].append(spans[0])
                figures[name][1].append(spans[1])
            figures["downtime"].append(downtime)
        holder.kill()
        holder.wait()
    finally:
        prefix.close()

    print(f"the ends under Wine, {rounds} interleaved rounds, {os.path.getsize(setup)} byte setup "
          f"with the sample Vorlen")
    for name, label in (("uninstall", "quiet uninstall"), ("plain", "plain_uninstall")):
        print(f"{label}: start to \"{LAST_LINE}\" {summary(figures[name][0])}")
        print(f"{'':{len(label)}}  start to exit     {summary(figures[name][1])}")
    for span, index in (("exit", 1), (f"\"{LAST_LINE}\"", 0)):
        ratios = [u / p for u, p in zip(figures["uninstall"][index], figures["plain"][index])]
        print(f"quiet uninstall / plain_uninstall to {span} within each round: {spread(ratios)}"
              + (" (target <= 1.2)" if index == 1 else ""))
    print(f"silent update downtime (old Vorlen's end to the new one's start): "
          f"{summary(figures['downtime'])} (target <= 150 ms)")


if __name__ == "__main__":
    main()
