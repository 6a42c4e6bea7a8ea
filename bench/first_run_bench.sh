#!/usr/bin/env bash
# The first run on a fresh machine: scripts/demo.sh in a new Debian 12 root (debootstrap's
# minbase, about what a debian:12 container holds: no compiler, no CMake, no -dev package) with a
# fresh clone of this repository's HEAD, on two cores, without a compiler cache. Prints the phases
# (apt, configure, build, the demo itself) and the total; making the root is not counted.
#
#   bench/first_run_bench.sh [CPUS]     CPUS: taskset's list, default the first two allowed
#
# Needs root (chroot, mounts), debootstrap, git and the Debian mirror the host's apt uses; the
# root uses the host's apt sources and configuration. BENCH_RESULTS (bench/run.sh) gets the line
# "first run<TAB>total<TAB>apt<TAB>configure<TAB>build<TAB>demo".
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" = 0 ] || { echo "first_run_bench.sh: needs root (chroot)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "first_run_bench.sh: debootstrap not found (scripts/setup-deps.sh)" >&2; exit 2; }
CPUS=${1:-$(taskset -cp $$ | sed 's/.*: //' | awk -F'[,-]' '{ print $1 "," $1 + 1 }')}
# The mirror of the host's first Debian source.
MIRROR=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '/^URIs:/ && $2 !~ /security/ { print $2; exit }')
[ -n "$MIRROR" ] || MIRROR=$(awk '$1 == "deb" && $0 !~ /security/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
MIRROR=${MIRROR:-http://deb.debian.org/debian}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/first_run.XXXXXX")
FRESH=$WORK/root
cleanup() {
  umount "$FRESH/proc" 2>/dev/null || true
  umount "$FRESH/dev" 2>/dev/null || true
  # Only once nothing is mounted inside: rm would otherwise reach the host's /dev.
  if ! grep -q " $FRESH/" /proc/mounts; then rm -rf "$WORK"; fi
}
trap cleanup EXIT

echo "== making a fresh Debian 12 root ($MIRROR; not timed)"
debootstrap --variant=minbase bookworm "$FRESH" "$MIRROR" >"$WORK/debootstrap.log" 2>&1 ||
  { tail -n 20 "$WORK/debootstrap.log"; exit 1; }
rm -f "$FRESH/etc/apt/sources.list"
cp -a /etc/apt/sources.list /etc/apt/sources.list.d /etc/apt/apt.conf.d "$FRESH/etc/apt/" 2>/dev/null || true
cp /etc/resolv.conf "$FRESH/etc/resolv.conf"
git clone -q --no-local "$ROOT" "$FRESH/root/nimbrel"
mount --bind /dev "$FRESH/dev"
mount -t proc proc "$FRESH/proc"

echo "== scripts/demo.sh in it (cpus $CPUS, no compiler cache)"
LOG=$WORK/demo.log
start=$(date +%s%N)
set +e
taskset -c "$CPUS" chroot "$FRESH" /usr/bin/env -i HOME=/root TERM=dumb CCACHE_DISABLE=1 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c 'cd /root/nimbrel && bash scripts/demo.sh' 2>&1 |
  while IFS= read -r line; do echo "$(( ($(date +%s%N) - start) / 1000000 )) $line"; done >"$LOG"
code=${PIPESTATUS[0]}
set -e
end=$(( ($(date +%s%N) - start) / 1000000 ))
if [ "$code" != 0 ]; then
  tail -n 30 "$LOG" | cut -d' ' -f2-
  echo "first_run_bench.sh: scripts/demo.sh failed ($code)" >&2
  exit 1
fi
# Phase ends: the first line of the next phase's heading.
at() { awk -v p="$1" 'index($0, p) { print $1; exit }' "$LOG"; }
configure=$(at "== configuring") build=$(at "== building") demo=$(at "== packing")
[ -n "$demo" ] || demo=$(at "== demo components")
s() { awk -v ms="$1" 'BEGIN { printf "%.1f", ms / 1000 }'; }
printf "first run: %s s (apt %s, configure %s, build %s, demo %s)\n" "$(s $end)" "$(s $configure)" \
  "$(s $((build - configure)))" "$(s $((demo - build)))" "$(s $((end - demo)))"
if [ -n "${BENCH_RESULTS:-}" ]; then
  printf "first run\t%s\t%s\t%s\t%s\t%s\n" "$(s $end)" "$(s $configure)" \
    "$(s $((build - configure)))" "$(s $((demo - build)))" "$(s $((end - demo)))" >>"$BENCH_RESULTS"
fi
