#!/usr/bin/env bash
# Time from the browser's start to the page's first paint per quiet browser switch, in Debian's
# Chromium app window on a virtual display with a window manager when one is installed.
# Usage: bench/first-paint.sh [rounds, default 5]. Needs ./build (ui/dist), chromium and Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$root/ui/dist/index.html" ] || { echo "first-paint: run ./build first" >&2; exit 1; }
command -v chromium >/dev/null || { echo "first-paint: needs Debian's chromium" >&2; exit 1; }
if [ -n "${DISPLAY:-}" ]; then
  exec node "$root/bench/first_paint.mjs" "$@"
fi
command -v xvfb-run >/dev/null || { echo "first-paint: needs a display or xvfb-run" >&2; exit 1; }
exec xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  command -v openbox >/dev/null && { openbox >/dev/null 2>&1 & sleep 0.5; }
  node "$0/bench/first_paint.mjs" "${@}"' "$root" "$@"
