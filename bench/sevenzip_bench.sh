#!/usr/bin/env bash
# Extraction speed of the 7za plugin against `7zz x -mmt1` on a large LZMA2 archive.
#
#   bench/sevenzip_bench.sh [BUILD_DIR] [SIZE_MB]
#
# Builds sevenzip_bench (src/kits/sevenzip/bench) in BUILD_DIR (default build-sevenzip-bench, a
# Release build of that folder only; SEVENZIP_BENCH_BIN=path skips the build), makes SIZE_MB
# (default 500) of mixed data (text, program files, base64 noise), packs it with 7zz twice (one
# LZMA2 stream with -mmt1, and -mmt2 which cuts the stream into blocks; LEVEL, default 5), and
# times RUNS (default 3) extractions of each archive with both tools. Prints the best wall and
# CPU times and the ratios plugin / 7zz (CPU time is the steadier figure on a busy machine).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-sevenzip-bench}
SIZE_MB=${2:-500}
RUNS=${RUNS:-3}
LEVEL=${LEVEL:-5}
command -v 7zz >/dev/null || { echo "7zz not found" >&2; exit 1; }

if [ -z "${SEVENZIP_BENCH_BIN:-}" ]; then
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DNIMBREL_ONLY=src/kits/sevenzip \
    >/dev/null
  cmake --build "$BUILD" --target sevenzip_bench -j2 >/dev/null
  SEVENZIP_BENCH_BIN=$(find "$BUILD" -type f -name sevenzip_bench -perm -u+x | head -n1)
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/sevenzip_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/data"

# Mixed data, in 25 MB files: a third text, a third program files, a third base64 noise.
make_data() {  # the pipes end early on purpose (head), so no pipefail here
  set +o pipefail
  local total=$((SIZE_MB * 1024 * 1024)) chunk=$((25 * 1024 * 1024)) made=0 i=0
  local libs
  libs=$(find /usr/lib /usr/bin -type f -size +200k 2>/dev/null | sort | head -n 400)
  while [ "$made" -lt "$total" ]; do
    case $((i % 3)) in
      0) awk -v seed="$i" 'BEGIN { srand(seed); for (n = 0; ; n++)
             printf "%08d INFO [worker-%d] request id=%x took %d ms status=%s\n", n, n % 7,
               int(rand() * 1e9), int(rand() * 500), (rand() < 0.9 ? "ok" : "retry") }' \
           | head -c "$chunk" > "$WORK/data/text_$i.log" ;;
      1) # shellcheck disable=SC2086
         cat $libs 2>/dev/null | tail -c +"$((i * 7919 + 1))" | head -c "$chunk" \
           > "$WORK/data/bin_$i.dll" ;;
      2) head -c "$((chunk * 3 / 4))" /dev/urandom | base64 -w 120 | head -c "$chunk" \
           > "$WORK/data/noise_$i.txt" ;;
    esac
    made=$((made + $(stat -c %s "$WORK/data/"*"_$i."*)))
    i=$((i + 1))
  done
  set -o pipefail
}

best_of() {  # best_of CMD...: "wall cpu" seconds, the best of RUNS runs each
  local best_wall="" best_cpu="" line wall cpu
  for _ in $(seq "$RUNS"); do
    rm -rf "$WORK/out"
    sync
    line=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 )
    wall=$(echo "$line" | awk '{ print $1 }')
    cpu=$(echo "$line" | awk '{ print $2 + $3 }')
    best_wall=$(awk -v a="$wall" -v b="${best_wall:-$wall}" 'BEGIN { print (a < b ? a : b) }')
    best_cpu=$(awk -v a="$cpu" -v b="${best_cpu:-$cpu}" 'BEGIN { print (a < b ? a : b) }')
  done
  echo "$best_wall $best_cpu"
}

make_data
echo "data: $(du -sm "$WORK/data" | cut -f1) MB in $(ls "$WORK/data" | wc -l) files"
for mt in 1 2; do
  archive="$WORK/bench_mmt$mt.7z"
  (cd "$WORK/data" && 7zz a -t7z -m0=lzma2 -mx"$LEVEL" -mmt$mt "$archive" . >/dev/null)
  read -r w7 c7 < <(best_of 7zz x -mmt1 -y -o"$WORK/out" "$archive")
  read -r wp cp < <(best_of "$SEVENZIP_BENCH_BIN" "$archive" "$WORK/out")
  diff -rq "$WORK/data" "$WORK/out" >/dev/null || { echo "plugin output differs" >&2; exit 1; }
  awk -v mt="$mt" -v mb="$(du -m "$archive" | cut -f1)" -v w7="$w7" -v c7="$c7" -v wp="$wp" \
      -v cp="$cp" 'BEGIN {
    printf "archive -mmt%s (%s MB): wall 7zz %.2f s, plugin %.2f s, ratio %.3f;", mt, mb,
      w7, wp, wp / w7
    printf " cpu 7zz %.2f s, plugin %.2f s, ratio %.3f\n", c7, cp, cp / c7 }'
done
