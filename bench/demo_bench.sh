#!/usr/bin/env bash
# The whole demo install (silent installer against the devserver on loopback) against a plain
# shell script that does the same work with curl, md5sum, 7zz x and the components' setups.
#
#   bench/demo_bench.sh [BUILD_DIR] [PAYLOAD_MB]
#
# BUILD_DIR (default build) must hold the demo's programs (scripts/demo.sh builds them).
# PAYLOAD_MB (default 256) of random data ride in the store component so that the transfer
# and the unpacking carry weight. Each side runs RUNS times (default 3) into a fresh prefix;
# prints best and median wall times and the ratio of the medians (installer / shell).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath "${1:-$ROOT/build}")
PAYLOAD_MB=${2:-256}
RUNS=${RUNS:-3}
for tool in curl md5sum 7zz python3; do
  command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 1; }
done

# shellcheck source=bench/lib/demo_server.sh
. "$ROOT/bench/lib/demo_server.sh"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/demo_bench.XXXXXX")
demo_server_start "$BUILD" "$WORK" "$PAYLOAD_MB"
export NIMBREL_OPENER=true

# The component list as "name url md5" lines, URLs pointed at this devserver.
python3 - "$WORK/server/responses/client_update.json" "https://127.0.0.1:$HTTPS_PORT" \
  > "$WORK/components.txt" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
for c in doc["data"]["components"]:
    print(c["name"], c["url"].replace("{{https}}", sys.argv[2]), c["md5"].lower())
PY

install_with_installer() {  # prefix
  NIMBREL_PREFIX=$1 "$WORK/NimbrelInstaller.exe" --mode=2 --disable-self-update=1 \
    > "$1.out" 2>&1 || return 1
  # The shell does the same work: the components this install chose ("install success NAME").
  if [ ! -s "$WORK/chosen.txt" ]; then
    find "$1" -name nimbrel_install.log -exec sed -n 's/.*install success \([^ ]*\)$/\1/p' {} + |
      tr -d '\r' > "$WORK/chosen.txt"
    [ -s "$WORK/chosen.txt" ] || { echo "no component installed" > "$1.out"; return 1; }
  fi
}

# What a careful admin would script: fetch, check, unpack, run each setup in turn.
install_with_shell() {  # prefix
  local prefix=$1 name url md5 dir
  mkdir -p "$prefix/work"
  while read -r name url md5; do
    curl -sf --cacert "$WORK/server/ca.pem" -o "$prefix/work/$name.7z" "$url"
    [ "$(md5sum "$prefix/work/$name.7z" | cut -d' ' -f1)" = "$md5" ] || return 1
    dir="$prefix/work/$name"
    7zz x -y -bd -o"$dir" "$prefix/work/$name.7z" >/dev/null
    chmod +x "$dir/Setup.exe"
    NIMBREL_PREFIX=$prefix "$dir/Setup.exe" --install 1 --no-create-desktop-link 1 \
      --no-create-start-menu-link 1 > "$prefix.out" 2>&1
  done < <(grep -wFf "$WORK/chosen.txt" "$WORK/components.txt")
}

# time_runs NAME FUNCTION: RUNS runs in fresh prefixes; prints "NAME best median".
time_runs() {
  local name=$1 fn=$2 i start end times=()
  for i in $(seq "$RUNS"); do
    local prefix="$WORK/prefix-$fn-$i"
    rm -rf "$prefix"
    # Written-back pages of earlier runs (or of the bench before this one) are not this run's.
    sync
    start=$(date +%s.%N)
    "$fn" "$prefix" || { echo "$name run $i failed" >&2; cat "$prefix.out" >&2; exit 1; }
    end=$(date +%s.%N)
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')")
    rm -rf "$prefix"
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v name="$name" '
    { t[NR] = $1 } END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
      printf "%s %.3f %.3f\n", name, t[1], m }'
}

archive_mb=$(du -cm "$WORK"/server/files/*.7z | awk 'END { print $1 }')
echo "demo install: ${archive_mb} MiB of archives, ${RUNS} runs each, $(nproc) cores"
installer=$(time_runs installer install_with_installer)
shell=$(time_runs shell install_with_shell)
read -r _ ib im <<< "$installer"
read -r _ sb sm <<< "$shell"
printf '%-34s best %7.2f s  median %7.2f s\n' "installer --mode=2" "$ib" "$im"
printf '%-34s best %7.2f s  median %7.2f s\n' "curl + md5sum + 7zz x + setups" "$sb" "$sm"
awk -v a="$im" -v b="$sm" 'BEGIN { printf "ratio of medians (installer / shell): %.2f\n", a / b }'
if [ -n "${BENCH_RESULTS:-}" ]; then
  printf 'demo installer\t%s\t0\t0\ndemo shell\t%s\t0\t0\n' "$im" "$sm" >> "$BENCH_RESULTS"
fi
