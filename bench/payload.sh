#!/usr/bin/env bash
# Builds the payload benchmark inputs (real Windows program code: Wine's own PE DLLs, about
# 6.9 MB and 70 MB, each compressed to one raw DEFLATE stream) and runs bench/payload_bench.
# Usage: bench/payload.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/out}
work=$build/bench-payload
mkdir -p "$work"

make_program() {  # <size in bytes> <output>
  local size=$1 out=$2
  [ -f "$out" ] && [ "$(stat -c %s "$out")" -eq "$size" ] && return
  python3 - "$size" "$out" <<'PY'
import glob, sys
size, out = int(sys.argv[1]), sys.argv[2]
with open(out, "wb") as f:
    left = size
    for dll in sorted(glob.glob("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*.dll")):
        with open(dll, "rb") as d:
            chunk = d.read(left)
        f.write(chunk)
        left -= len(chunk)
        if left == 0:
            break
PY
}
make_program 6892544 "$work/program-7mb.bin"
make_program 68925440 "$work/program-70mb.bin"
for n in 7mb 70mb; do
  if [ ! -f "$work/program-$n.deflate" ] || [ "$work/program-$n.bin" -nt "$work/program-$n.deflate" ]; then
    python3 "$root/tools/compress-payload.py" --raw "$work/program-$n.bin" "$work/program-$n.deflate"
  fi
  echo "input $n: $(stat -c %s "$work/program-$n.bin") bytes, stream $(stat -c %s "$work/program-$n.deflate") bytes"
done

cmake --build "$build" --target payload_bench >/dev/null
winpath() { echo "Z:${1//\//\\}"; }
"$root/tools/wine-run" "$build/bench/payload_bench.exe" \
  "$(winpath "$work/program-7mb.deflate")" "$(winpath "$work/program-70mb.deflate")" \
  "$(winpath "$work")"
