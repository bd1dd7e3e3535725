#!/usr/bin/env bash
# Builds the payload benchmark inputs and runs bench/payload_bench, then a whole install of a
# setup built around each input. The inputs (bench/payload-inputs.sh) are real Windows program
# code cut to 6,892,544 and 68,925,440 bytes, each compressed to one raw DEFLATE stream.
# Usage: bench/payload.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/out}
work=$build/bench-payload
source "$root/bench/payload-inputs.sh"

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
  build_setup_around "$work/stripped-$n.bin" "$work/setup-$n"
done
python3 "$root/bench/install_memory.py" "$build" "$work/setup-7mb" "$work/setup-70mb"
