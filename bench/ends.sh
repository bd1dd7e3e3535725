#!/usr/bin/env bash
# Benchmark: the quiet uninstall against a plain delete of the same files, and the silent update's
# downtime with the sample Vorlen, side by side in one run on a virtual display (bench/ends.py).
# Usage: bench/ends.sh [build folder] [rounds, default 10]; VORLEN_BENCH_SETUP names another setup
# to measure (a build of another commit) with the same helpers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/out}")
rounds=${2:-10}
command -v Xvfb >/dev/null || { echo "ends: needs Xvfb" >&2; exit 1; }
cmake --build "$build" --target vorlen-setup plain_uninstall downtime_watch empty_gui >/dev/null
# Makes the build's prefix once; the benchmark runs in a copy of it.
"$root/tools/wine-run" cmd /c exit 0 >/dev/null 2>&1 || true
work=$(mktemp -d /tmp/vorlen-ends-bench.XXXXXX)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
exec 3> >(cat >"$work/display")
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
python3 "$root/bench/ends.py" "$build" "${VORLEN_BENCH_SETUP:-$build/vorlen-setup.exe}" "$build/bench/plain_uninstall.exe" \
  "$build/bench/downtime_watch.exe" "$build/bench/empty_gui.exe" "$rounds"
