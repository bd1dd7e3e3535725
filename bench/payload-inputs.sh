# The benchmark inputs, sourced by bench/payload.sh and bench/silent-startup.sh: real Windows
# program code, stripped PE DLLs of Debian's Wine (msi, shell32, ole32, kernelbase, windowscodecs,
# msxml3, wined3d, mshtml, in that order, repeated as needed), cut to a given size, and a setup
# built around such a program. Repeating the DLLs gains DEFLATE nothing: its window is 32 KB.
# Needs $root (the repository) and $work (the benchmark's folder) set by the caller.

payload_dlls=(msi shell32 ole32 kernelbase windowscodecs msxml3 wined3d mshtml)

strip_payload_dlls() {
  mkdir -p "$work/dlls"
  local name stripped
  for name in "${payload_dlls[@]}"; do
    stripped=$work/dlls/$name.dll
    if [ ! -f "$stripped" ]; then
      x86_64-w64-mingw32-strip -o "$stripped" "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/$name.dll"
    fi
  done
}

make_program() {  # <size in bytes> <output>
  local size=$1 out=$2
  [ -f "$out" ] && [ "$(stat -c %s "$out")" -eq "$size" ] && return
  strip_payload_dlls
  python3 - "$size" "$out" "${payload_dlls[@]/#/$work/dlls/}" <<'PY'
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

build_setup_around() {  # <program> <setup build folder>: writes <folder>/vorlen-setup.exe
  local program=$1 setup_build=$2
  VORLEN_PAYLOAD=$program cmake -S "$root" -B "$setup_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$setup_build" --target vorlen-setup >/dev/null
}
