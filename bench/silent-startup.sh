#!/usr/bin/env bash
# Benchmark: the silent run's start-up and end. A setup built around the 6.9 MB program of
# bench/payload.sh installs with --silent (fresh, then a reinstall over it) in interleaved rounds
# beside an empty GUI program that imports user32 (Wine's own start-up and end), the same
# program importing the setup's DLLs, and that one entering a COM apartment before its first line
# (what a run joining one at its start would cost), in a private copy of the build's prefix;
# prints medians, spreads and ratios (bench/silent_startup.py).
# Usage: bench/silent-startup.sh [build folder] [rounds, default 15]; VORLEN_BENCH_BEFORE names a
# setup built around the same program by an earlier commit (its bench-payload/setup-7mb), whose runs
# join each round for a comparison within the rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/out}")
rounds=${2:-15}
work=$build/bench-payload
source "$root/bench/payload-inputs.sh"

make_program 6892544 "$work/stripped-7mb.bin"
build_setup_around "$work/stripped-7mb.bin" "$work/setup-7mb"
cmake --build "$build" --target empty_gui empty_gui_setup_imports empty_gui_setup_apartment >/dev/null
# Makes the build's prefix once; the benchmark runs in a copy of it.
"$root/tools/wine-run" cmd /c exit 0 >/dev/null 2>&1 || true
python3 "$root/bench/silent_startup.py" "$build" "$work/setup-7mb/vorlen-setup.exe" \
  "$build/bench/empty_gui.exe" "$build/bench/empty_gui_setup_imports.exe" \
  "$build/bench/empty_gui_setup_apartment.exe" "$rounds"
