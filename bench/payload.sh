#!/usr/bin/env bash
# Builds the payload benchmark inputs and runs bench/payload_bench, then a whole install of a
# setup built around each input. The inputs are real Windows program code: stripped PE DLLs of
# Debian's Wine (msi, shell32, ole32, kernelbase, windowscodecs, msxml3, wined3d, mshtml, in that
# order, repeated as needed), cut to 6,892,544 and 68,925,440 bytes, each compressed to one raw
# DEFLATE stream. Repeating the DLLs gains DEFLATE nothing: its window is 32 KB.
# Usage: bench/payload.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/out}
work=$build/bench-payload
mkdir -p "$work/dlls"

dlls=(msi shell32 ole32 kernelbase windowscodecs msxml3 wined3d mshtml)
for name in "${dlls[@]}"; do
  stripped=$work/dlls/$name.dll
  if [ ! -f "$stripped" ]; then
    x86_64-w64-mingw32-strip -o "$stripped" "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/$name.dll"
  fi
done

make_program() {  # <size in bytes> <output>
  local size=$1 out=$2
  [ -f "$out" ] && [ "$(stat -c %s "$out")" -eq "$size" ] && return
  python3 - "$size" "$out" "${dlls[@]/#/$work/dlls/}" <<'PY'
import sys
size, out, dlls = int(sys.argv[1]), sys.argv[2], [d + ".dll" for d in sys.argv[3:]]
with open(out, "wb") as f:
    left = size
    while left > 0:
        for dll in dlls:
            with open(dll, "rb") as d:
                chunk = d.read(left)
            f.write(chunk)
            left -= len(chunk)
            if left == 0:
                break
PY
}
make_program 6892544 "$work/stripped-7mb.bin"
make_program 68925440 "$work/stripped-70mb.bin"
for n in 7mb 70mb; do
  if [ ! -f "$work/stripped-$n.deflate" ] || [ "$work/stripped-$n.bin" -nt "$work/stripped-$n.deflate" ]; then
    python3 "$root/tools/compress-payload.py" --raw "$work/stripped-$n.bin" "$work/stripped-$n.deflate"
  fi
  echo "input $n: $(stat -c %s "$work/stripped-$n.bin") bytes, stream $(stat -c %s "$work/stripped-$n.deflate") bytes"
done

cmake --build "$build" --target payload_bench >/dev/null
winpath() { echo "Z:${1//\//\\}"; }
"$root/tools/wine-run" "$build/bench/payload_bench.exe" \
  "$(winpath "$work/stripped-7mb.deflate")" "$(winpath "$work/stripped-70mb.deflate")" \
  "$(winpath "$work")"

# The whole process of a real install: a setup built around each input, started under Wine in a
# private prefix and asked to install through its page bridge.
echo "whole install: setups built around each input (build folders $work/setup-*)"
for n in 7mb 70mb; do
  setup_build=$work/setup-$n
  VORLEN_PAYLOAD=$work/stripped-$n.bin cmake -S "$root" -B "$setup_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$setup_build" --target vorlen-setup >/dev/null
done
python3 "$root/bench/install_memory.py" "$build" "$work/setup-7mb" "$work/setup-70mb"
