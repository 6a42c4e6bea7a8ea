#!/usr/bin/env bash
# Extraction speed of the 7za plugin against 7-Zip on mixed data.
#
#   bench/sevenzip_bench.sh [BUILD_DIR] [SIZE_MB]
#
# Builds sevenzip_bench (src/kits/sevenzip/bench) in BUILD_DIR (default build-sevenzip-bench, a
# Release build of that folder only; SEVENZIP_BENCH_BIN=path skips the build), makes SIZE_MB
# (default 500) of mixed data in several hundred files (text, program files, incompressible
# data), packs it four ways (LEVEL, default 5):
#   ms64m   solid blocks of 64 MB (-ms=64m): many independent folders
#   default 7zz's defaults: the executables' BCJ folder beside the data folder
#   single  one folder, one LZMA2 stream (-mf=off -mmt1)
#   mmt4    7zz packing on 4 threads (-mmt4): LZMA2 with a dictionary reset every block
# and SMALL_FILES (default 100000) files of 0.2 to 2 KB in one solid block (7zz's defaults):
#   small
# and takes the median wall time of RUNS (default 3) extractions with the plugin, `7zz x -mmt1`,
# `7zz x` and `bsdtar -x` (libarchive's own tool, one thread, as the plugin was before), each
# kind's runs one after the other. BENCH_CPUS (a taskset list, e.g. 2,3) pins every timed
# extraction to those cores; packing is not timed and runs free. Prints one line per comparison:
#   NAME OUR_SECONDS PEER_SECONDS RATIO
# and the plugin's peak resident memory per archive (NAME OUR_KIB - -).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-sevenzip-bench}
SIZE_MB=${2:-500}
RUNS=${RUNS:-3}
LEVEL=${LEVEL:-5}
SMALL_FILES=${SMALL_FILES:-100000}
PIN=()
[ -n "${BENCH_CPUS:-}" ] && PIN=(taskset -c "$BENCH_CPUS")
for tool in 7zz bsdtar; do
  command -v "$tool" >/dev/null || { echo "$tool not found (scripts/setup-deps.sh)" >&2; exit 1; }
done

if [ -z "${SEVENZIP_BENCH_BIN:-}" ]; then
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release \
    '-DNIMBREL_ONLY=^src/(platform|kits/sevenzip)' \
    >/dev/null
  cmake --build "$BUILD" --target sevenzip_bench -j2 >/dev/null
  SEVENZIP_BENCH_BIN=$(find "$BUILD" -type f -name sevenzip_bench -perm -u+x | head -n1)
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/sevenzip_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/data"

# Mixed data in files of 0.5 to 3 MB: text logs, program files, base64 and raw noise.
make_data() {  # the pipes end early on purpose (head), so no pipefail here
  set +o pipefail
  local total=$((SIZE_MB * 1024 * 1024)) made=0 i=0 size libs
  libs=$(find /usr/lib /usr/bin -type f -size +200k 2>/dev/null | sort | head -n 400)
  # shellcheck disable=SC2086
  cat $libs 2>/dev/null | head -c $((total / 3 + 4194304)) > "$WORK/programs.bin"
  mkdir -p "$WORK/data/logs" "$WORK/data/bin" "$WORK/data/media"
  while [ "$made" -lt "$total" ]; do
    size=$(((i * 7919 % 2560 + 512) * 1024))
    case $((i % 4)) in
      0) awk -v seed="$i" 'BEGIN { srand(seed); for (n = 0; ; n++)
             printf "%08d INFO [worker-%d] request id=%x took %d ms status=%s\n", n, n % 7,
               int(rand() * 1e9), int(rand() * 500), (rand() < 0.9 ? "ok" : "retry") }' \
           | head -c "$size" > "$WORK/data/logs/log_$i.log" ;;
      1) tail -c +"$(((made / 3) % (total / 3) + 1))" "$WORK/programs.bin" | head -c "$size" \
           > "$WORK/data/bin/lib_$i.dll" ;;
      2) head -c "$((size * 3 / 4))" /dev/urandom | base64 -w 120 | head -c "$size" \
           > "$WORK/data/logs/noise_$i.txt" ;;
      3) head -c "$size" /dev/urandom > "$WORK/data/media/blob_$i.pak" ;;
    esac
    made=$((made + size))
    i=$((i + 1))
  done
  rm -f "$WORK/programs.bin"
  set -o pipefail
}

median_of() {  # median_of CMD...: median wall seconds of RUNS runs
  local times=() line
  for _ in $(seq "$RUNS"); do
    rm -rf "$WORK/out"
    sync
    line=$( { TIMEFORMAT='%R'; time "${PIN[@]}" "$@" >/dev/null 2>&1; } 2>&1 )
    times+=("$line")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END {
    print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

line() {  # line NAME OURS PEER
  awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%s %.2f %.2f %.3f\n", n, a, b, a / b }'
}

# Small files of log lines, 0.2 to 2 KB each, a thousand to a folder.
make_small() {
  python3 - "$WORK/small" "$SMALL_FILES" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rnd = random.Random(7)
words = ["request", "status", "ok", "retry", "worker", "cache", "miss", "hit", "took", "ms"]
for i in range(count):
    folder = os.path.join(root, "d%03d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(folder, exist_ok=True)
    size = rnd.randint(200, 2048)
    text = []
    while sum(map(len, text)) < size:
        text.append("%06d %s id=%x %s\n" % (i, rnd.choice(words), rnd.getrandbits(32),
                                             " ".join(rnd.choice(words) for _ in range(4))))
    with open(os.path.join(folder, "f%06d.log" % i), "w") as f:
        f.write("".join(text)[:size])
PY
}

make_data
make_small
echo "# data: $(du -sm "$WORK/data" | cut -f1) MB in $(find "$WORK/data" -type f | wc -l) files," \
  "small: $(du -sm "$WORK/small" | cut -f1) MB in $SMALL_FILES files, $(nproc) cores" \
  "(timed on ${BENCH_CPUS:-all of them}), median of $RUNS runs"
declare -A SWITCHES=([ms64m]="-ms=64m" [default]="" [single]="-mf=off -mmt1" [mmt4]="-mmt4"
  [small]="")
for kind in ms64m default single mmt4 small; do
  archive="$WORK/$kind.7z"
  src="$WORK/data"
  [ "$kind" = small ] && src="$WORK/small"
  # shellcheck disable=SC2086
  (cd "$src" && 7zz a -t7z -mx"$LEVEL" ${SWITCHES[$kind]} "$archive" . >/dev/null)
  ours=$(median_of "$SEVENZIP_BENCH_BIN" "$archive" "$WORK/out")
  diff -rq "$src" "$WORK/out" >/dev/null || { echo "plugin output differs" >&2; exit 1; }
  rss=$( { /usr/bin/time -f '%M' "${PIN[@]}" "$SEVENZIP_BENCH_BIN" "$archive" "$WORK/out.rss" \
    >/dev/null; } 2>&1 | tail -n1)
  rm -rf "$WORK/out.rss"
  one=$(median_of 7zz x -mmt1 -y -o"$WORK/out" "$archive")
  all=$(median_of 7zz x -y -o"$WORK/out" "$archive")
  tar=$(median_of sh -c 'mkdir -p "$2" && bsdtar -xf "$1" -C "$2"' - "$archive" "$WORK/out")
  blocks=$(7zz l -slt "$archive" | awk -F' = ' '/^Blocks = / && !b { b = $2 } END { print b }')
  echo "# $kind: $(du -m "$archive" | cut -f1) MB, ${blocks:-1} folders"
  line "extract_${kind}_vs_7zz_mmt1" "$ours" "$one"
  line "extract_${kind}_vs_7zz" "$ours" "$all"
  line "extract_${kind}_vs_bsdtar" "$ours" "$tar"
  echo "extract_${kind}_peak_rss_kib $rss - -"
done
