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
# shellcheck source=bench/lib/demo_server.sh
. "$ROOT/bench/lib/demo_server.sh"
demo_server_start "$BUILD" "$(mktemp -d "${TMPDIR:-/tmp}/installer_rss.XXXXXX")" "$SIZE_MB" 1
export NIMBREL_PREFIX=$DEMO_WORK/prefix

# VmHWM of the installer process itself (the rusage figure of /usr/bin/time would also take in
# its largest child, such as the short-lived OpenGL probe or a setup program).
start=$(date +%s.%N)
"$DEMO_WORK/NimbrelInstaller.exe" --mode=2 --disable-self-update=1 &
PID=$!
hwm=0
while kill -0 "$PID" 2>/dev/null; do
  v=$(awk '/^VmHWM:/ { print $2 }' "/proc/$PID/status" 2>/dev/null || true)
  [ -n "$v" ] && [ "$v" -gt "$hwm" ] && hwm=$v
  sleep 0.05
done
wait "$PID" || { echo "install failed with $?" >&2; exit 1; }
end=$(date +%s.%N)
archive=$(stat -c %s "$DEMO_WORK/server/files/store.7z")
awk -v s="$start" -v e="$end" -v k="$hwm" -v a="$archive" 'BEGIN {
  printf "store archive %.0f MiB: install %.2f s, installer peak RSS (VmHWM) %.1f MiB\n",
         a / 1048576, e - s, k / 1024 }'
if [ -n "${BENCH_RESULTS:-}" ]; then  # bench/run.sh's table
  awk -v s="$start" -v e="$end" -v k="$hwm" 'BEGIN {
    printf "installer install\t%.3f\t0\t%.1f\n", e - s, k / 1024 }' >> "$BENCH_RESULTS"
fi
