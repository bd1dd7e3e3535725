#!/usr/bin/env bash
# Benchmark: a reinstall over a running Vorlen, asking it to close against waiting only, side by
# side in one run. Windows need a display: runs on Xvfb in a private copy of the build's prefix.
# Usage: bench/closing.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/out}
cmake --build "$build" --target closing_bench unwilling_window >/dev/null
"$root/tools/wine-run" cmd /c exit 0 >/dev/null 2>&1 || true
work=$(mktemp -d /tmp/vorlen-closing-bench.XXXXXX)
xvfb_pid=
cleanup() {
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp -a "${WINEPREFIX:-$build/wineprefix}" "$work/prefix"
exec 3> >(cat >"$work/display")
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")" WINEPREFIX="$work/prefix"
wineserver -p
# Xvfb has no window manager: unmanaged windows keep Wine from waiting for one.
"$root/tools/wine-run" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
winpath() { echo "Z:${1//\//\\}"; }
mkdir -p "$work/root"
"$root/tools/wine-run" "$build/bench/closing_bench.exe" "$(winpath "$work/root")" \
  "$(winpath "$build/tests/unwilling_window.exe")" >"$work/out.txt" 2>&1 || status=$?
cat "$work/out.txt"
exit ${status:-0}
