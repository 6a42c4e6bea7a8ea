#!/usr/bin/env bash
# Peak memory and wall time of a silent install whose store archive carries SIZE_MB of random
# data, against the devserver on loopback (download, MD5, unpack, setup, registration).
#
#   bench/installer_rss.sh [BUILD_DIR] [SIZE_MB]
#
# BUILD_DIR (default build) must hold the built programs (scripts/build.sh).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath "${1:-$ROOT/build}")
SIZE_MB=${2:-512}
BIN=$BUILD/bin
DEVSERVER=$BUILD/tools/devserver/devserver
for f in "$BIN/NimbrelInstaller.exe" "$BIN/nimbrel-tailor" "$DEVSERVER"; do
  [ -x "$f" ] || { echo "$f not found (build first)" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/installer_rss.XXXXXX")
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

cp -a "$ROOT/tools/demo_product" "$WORK/demo"
echo "making ${SIZE_MB} MiB of random payload..."
head -c "$((SIZE_MB * 1024 * 1024))" /dev/urandom > "$WORK/demo/store/resources/payload.bin"
mkdir -p "$WORK/server"
PACK_LEVEL=1 bash "$WORK/demo/pack.sh" "$WORK/server" "$BIN/NimbrelStore.exe" '{{https}}' >/dev/null
"$DEVSERVER" --root "$WORK/server" --port 0 > "$WORK/devserver.out" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 100); do [ -s "$WORK/server/ports.json" ] && break; sleep 0.1; done

echo '{"channel_id":80000,"version":"5.1.0.2","pullup_type":0}' > "$WORK/install.json"
"$BIN/nimbrel-tailor" embed --config "$WORK/install.json" --in "$BIN/NimbrelInstaller.exe" \
  --out "$WORK/NimbrelInstaller.exe" >/dev/null

export NIMBREL_PREFIX=$WORK/prefix
export NIMBREL_DEPLOYMENT=$WORK/server/deployment.json
export NIMBREL_REG=$BIN/nimbrel-reg
export PATH=$BIN:$PATH
# VmHWM of the installer process itself (the rusage figure of /usr/bin/time would also take in
# its largest child, such as the short-lived OpenGL probe or a setup program).
start=$(date +%s.%N)
"$WORK/NimbrelInstaller.exe" --mode=2 --disable-self-update=1 &
PID=$!
hwm=0
while kill -0 "$PID" 2>/dev/null; do
  v=$(awk '/^VmHWM:/ { print $2 }' "/proc/$PID/status" 2>/dev/null || true)
  [ -n "$v" ] && [ "$v" -gt "$hwm" ] && hwm=$v
  sleep 0.05
done
wait "$PID" || { echo "install failed with $?" >&2; exit 1; }
end=$(date +%s.%N)
archive=$(stat -c %s "$WORK/server/files/store.7z")
awk -v s="$start" -v e="$end" -v k="$hwm" -v a="$archive" 'BEGIN {
  printf "store archive %.0f MiB: install %.2f s, installer peak RSS (VmHWM) %.1f MiB\n",
         a / 1048576, e - s, k / 1024 }'
if [ -n "${BENCH_RESULTS:-}" ]; then  # bench/run.sh's table
  awk -v s="$start" -v e="$end" -v k="$hwm" 'BEGIN {
    printf "installer install\t%.3f\t0\t%.1f\n", e - s, k / 1024 }' >> "$BENCH_RESULTS"
fi
