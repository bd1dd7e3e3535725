#!/usr/bin/env bash
# Benchmark: Vorlen's downtime during an update, with the page and silent (bench/update_downtime.mjs).
# Usage: bench/update-downtime.sh [build folder] [rounds, default 8]; VORLEN_BENCH_SETUP names
# another setup to measure with the same helpers. Needs ./build (ui/node_modules), chromium, Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/out}")
cmake --build "$build" --target vorlen-setup downtime_watch >/dev/null
"$root/tools/wine-run" cmd /c exit 0 >/dev/null 2>&1 || true
exec node "$root/bench/update_downtime.mjs" "$build" "${2:-8}"
