#!/usr/bin/env bash
# Peak memory, peak disk use and time of one diagnosis package made from a large log folder and
# uploaded to the devserver.
#
#   bench/diagnosis_bench.sh [BUILD_DIR] [SIZE_MB]
#
# Takes diagnosis_driver and devserver from BUILD_DIR (default build; DRIVER=path runs another
# build's driver, to compare). Fills a fresh prefix with SIZE_MB (default 1024) of log text in
# files of 32 MiB, half in each of two log folders, and runs one start in the driver's usual mode
# under /usr/bin/time while the disk use of the prefix (TMPDIR points into it, where the archive
# writer keeps its temporary data) is sampled every 0.1 s. Prints
#   peak_rss_kib=N peak_disk_extra_mib=N wall_s=N uploaded_bytes=N driver_exit=N
# (disk beyond the logs themselves) and driver_exit (non-zero: the driver's wait for its worker
# ran out). DATA=noise fills the logs with random bytes instead, which do not compress: then the
# archive is as large as what was packed. With TIMED=1 a second run of the driver's --timed mode
# prints its pack and upload times.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
SIZE_MB=${2:-1024}
DRIVER=${DRIVER:-$BUILD/src/common/feedback/diagnosis_driver}
DEVSERVER=$BUILD/tools/devserver/devserver
[ -x "$DRIVER" ] && [ -x "$DEVSERVER" ] || { echo "build diagnosis_driver and the devserver" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/diagnosis_bench.XXXXXX")
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
[ -n "${KEEP:-}" ] && trap - EXIT
export NIMBREL_PREFIX=$WORK/prefix
mkdir -p "$NIMBREL_PREFIX/tmp" "$WORK/server"
echo '{"opengl": null}' > "$NIMBREL_PREFIX/system.json"
USER_NAME=$(id -un)
TEMP=$NIMBREL_PREFIX/drive_c/Users/$USER_NAME/AppData/Local/Temp
mkdir -p "$TEMP/RedezurIvuzizur" "$TEMP/gbus_cgsdk"

# Log text: numbered lines, as compressible as real logs are.
python3 - "$TEMP" "$SIZE_MB" "${DATA:-text}" <<'PY'
import os, sys
temp, size_mb, data = sys.argv[1], int(sys.argv[2]), sys.argv[3]
files = max(1, size_mb // 32)
limit = min(32, size_mb) << 20
line = "2026-12-14 04:09:%02d.%03d [INFO][store.download] slice %d of component %d at %d bytes/s\n"
for i in range(files):
    folder = "RedezurIvuzizur" if i % 2 == 0 else "gbus_cgsdk"
    if data == "noise":
        with open(os.path.join(temp, folder, "render_%02d.log" % i), "wb") as f:
            f.write(os.urandom(limit))
        continue
    with open(os.path.join(temp, folder, "render_%02d.log" % i), "w") as f:
        written, n = 0, 0
        chunk = []
        while True:
            text = line % (n % 60, n % 1000, n, i, n * 7919 % 100003)
            if written + len(text) > limit:
                break
            chunk.append(text)
            written += len(text)
            n += 1
            if len(chunk) == 10000:
                f.write("".join(chunk))
                chunk = []
        f.write("".join(chunk))
PY
BASE=$(du -sm "$NIMBREL_PREFIX" | cut -f1)

"$DEVSERVER" --root "$WORK/server" --port 0 > "$WORK/devserver.out" 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do [ -f "$WORK/server/ports.json" ] && break; sleep 0.1; done
export NIMBREL_DEPLOYMENT=$WORK/server/deployment.json
# The plugin the installer writes out before the first package.
PLUGIN=$(find "$BUILD" -name 7za.dll -path '*plugins*' | head -n1)
mkdir -p "$TEMP/Zedmont/Nimbrel/install-resources"
cp "$PLUGIN" "$TEMP/Zedmont/Nimbrel/install-resources/7za.dll"

export TMPDIR=$NIMBREL_PREFIX/tmp
START=$(date +%s.%N)
/usr/bin/time -f '%M' -o "$WORK/rss" "$DRIVER" > "$WORK/driver.out" 2>&1 &
DRIVER_PID=$!
PEAK=0
while kill -0 "$DRIVER_PID" 2>/dev/null; do
  NOW_MB=$(du -sm "$NIMBREL_PREFIX" 2>/dev/null | cut -f1 || echo 0)
  [ "$NOW_MB" -gt "$PEAK" ] && PEAK=$NOW_MB
  sleep 0.1
done
CODE=0
wait "$DRIVER_PID" || CODE=$?
END=$(date +%s.%N)
UPLOADED=$(find "$WORK/server/uploads" -type f -printf '%s\n' 2>/dev/null | head -n1)
printf 'peak_rss_kib=%s peak_disk_extra_mib=%s wall_s=%.1f uploaded_bytes=%s driver_exit=%s\n' \
  "$(tail -n1 "$WORK/rss")" "$((PEAK - BASE))" "$(echo "$END - $START" | bc)" "${UPLOADED:-0}" "$CODE"
if [ "${TIMED:-0}" = 1 ]; then
  "$DRIVER" --timed
fi
