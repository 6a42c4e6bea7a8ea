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
for f in "$BIN/NimbrelInstaller.exe" "$BIN/nimbrel-tailor" "$DEVSERVER" /usr/bin/time; do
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
/usr/bin/time -f "%e %M %U %S" -o "$WORK/time.txt" "$WORK/NimbrelInstaller.exe" --mode=2 \
  --disable-self-update=1 || { echo "install failed with $?" >&2; exit 1; }
read -r secs kib user sys < "$WORK/time.txt"
archive=$(stat -c %s "$WORK/server/files/store.7z")
awk -v s="$secs" -v k="$kib" -v u="$user" -v y="$sys" -v a="$archive" 'BEGIN {
  printf "store archive %.0f MiB: install %.2f s, cpu %.2f s, peak RSS %.1f MiB\n",
         a / 1048576, s, u + y, k / 1024 }'
