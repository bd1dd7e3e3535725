#!/usr/bin/env bash
# Start-up of the built setup under Wine: time from process start until the page's first byte and
# until setup_context answers (medians of several runs), and the program's size without its
# payload. Usage: bench/host.sh [runs, default 10]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-10}
export VORLEN_WINEPREFIX=${VORLEN_WINEPREFIX:-${VORLEN_BUILD_DIR:-$root/out}/wineprefix}
export WINEPREFIX=$VORLEN_WINEPREFIX
export WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
"$root/tools/wine-run" cmd /c exit 0 >/dev/null 2>&1 || true
wineserver -p 2>/dev/null || true

exe=$root/dist/vorlen-setup.exe
payload=$root/out/payload/vorlen.exe.deflate
size=$(stat -c %s "$exe")
payload_size=$( [ -f "$payload" ] && stat -c %s "$payload" || echo 0)
echo "size: dist/vorlen-setup.exe $size bytes, compressed payload $payload_size bytes," \
     "program without payload $((size - payload_size)) bytes (goal <= 560,000; ./build fails above 600,000)"

python3 - "$exe" "$runs" <<'PY'
import http.client, os, statistics, subprocess, sys, tempfile, time
exe, runs = sys.argv[1], int(sys.argv[2])
first_byte, context, listening = [], [], []
for _ in range(runs):
    folder = tempfile.mkdtemp()
    url_file = os.path.join(folder, "url.txt")
    env = dict(os.environ, VORLEN_SETUP_BROWSER="none",
               VORLEN_SETUP_URL_FILE="Z:" + url_file.replace("/", "\\"))
    start = time.monotonic()
    proc = subprocess.Popen(["wine", exe], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    while not os.path.exists(url_file):
        time.sleep(0.001)
    listening.append(time.monotonic() - start)
    address = open(url_file).read()
    origin, token = address.split("/#")
    port = int(origin.rsplit(":", 1)[1])
    c = http.client.HTTPConnection("127.0.0.1", port)
    c.request("GET", "/")
    r = c.getresponse()
    first_byte.append(time.monotonic() - start)
    r.read()
    c.request("POST", "/ipc/setup_context", body="{}", headers={"X-Setup-Token": token})
    r = c.getresponse()
    r.read()
    context.append(time.monotonic() - start)
    c.close()
    proc.kill()
    proc.wait()
ms = lambda xs: f"{statistics.median(xs) * 1000:.0f} ms"
print(f"start-up under Wine, median of {runs} runs (wineserver running):")
print(f"  listening (address file written): {ms(listening)}")
print(f"  first byte of the page:           {ms(first_byte)}")
print(f"  setup_context answered:           {ms(context)}")
PY
