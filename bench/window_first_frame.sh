#!/usr/bin/env bash
# Time from start to the installer window's first painted frame, and the peak memory of the
# window process, for the Linux build and for the Windows build under Wine, on a private Xvfb
# against the devserver on loopback.
#
#   bench/window_first_frame.sh [BUILD_DIR] [WIN_BUILD_DIR]
#
# BUILD_DIR (default build) must hold the built programs and nimbrel-window-pilot, WIN_BUILD_DIR
# (default build-win) the Windows installer. RUNS (default 5) starts of each; the median is shown.
# Under Wine the figure is given twice: "cold", every Wine process of the prefix gone before the
# start (a person's first start), and "warm", with the prefix's wineserver kept running. The
# memory is VmHWM of the installer's own process after its window has shown for a second (under
# Wine, wineserver and Wine's helper processes are not counted).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath "${1:-$ROOT/build}")
WIN_BUILD=$(realpath "${2:-$ROOT/build-win}")
RUNS=${RUNS:-5}
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
PILOT=$BUILD/bin/nimbrel-window-pilot
for f in "$PILOT" "$WIN_BUILD/bin/NimbrelInstaller.exe"; do
  [ -x "$f" ] || { echo "$f not found (build first)" >&2; exit 1; }
done
# shellcheck source=bench/lib/demo_server.sh
. "$ROOT/bench/lib/demo_server.sh"
demo_server_start "$BUILD" "$(mktemp -d "${TMPDIR:-/tmp}/window_first_frame.XXXXXX")" 1 1
WORK=$DEMO_WORK

XVFB_PID=
cleanup() {
  [ -n "${WINEPREFIX:-}" ] && "$WINESERVER" -k 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  demo_server_stop
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$WORK/xvfb.display" \
  >"$WORK/xvfb.out" 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 100); do [ -s "$WORK/xvfb.display" ] && break; sleep 0.1; done
[ -s "$WORK/xvfb.display" ] || { cat "$WORK/xvfb.out" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$WORK/xvfb.display")

# One start: the pilot watches for the window, the installer starts, its VmHWM is read a second
# after the first painted frame, then it is ended. Prints "MS_TO_FRAME KIB".
measure() {
  local out=$WORK/pilot.out pid start hwm v
  "$PILOT" --first-frame Pelivo >"$out" 2>&1 &
  local pilot=$!
  sleep 0.2  # the pilot is connected and looking
  start=$(date +%s%N)
  "$@" >"$WORK/installer.out" 2>&1 &
  pid=$!
  wait "$pilot" || { echo "no painted window" >&2; cat "$WORK/installer.out" >&2; kill "$pid"; exit 1; }
  local end_time=$(($(date +%s%N) + 1000000000))
  hwm=0
  while [ "$(date +%s%N)" -lt "$end_time" ]; do
    v=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$v" ] && [ "$v" -gt "$hwm" ] && hwm=$v
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk -v s="$start" -v p="$(awk '$1 == "painted" { print $2 }' "$out")" -v k="$hwm" \
    'BEGIN { printf "%.0f %d\n", (p - s) / 1e6, k }'
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

report() {  # NAME, then "MS KIB" lines on stdin
  local rows ms kib
  rows=$(cat)
  ms=$(cut -d' ' -f1 <<<"$rows" | median)
  kib=$(cut -d' ' -f2 <<<"$rows" | median)
  printf "%-34s first frame %6d ms (runs: %s)   peak RSS %6.1f MiB\n" "$1" "$ms" \
    "$(cut -d' ' -f1 <<<"$rows" | tr '\n' ' ' | sed 's/ $//')" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')"
}

echo "== Linux build"
export NIMBREL_PREFIX=$WORK/prefix
for _ in $(seq "$RUNS"); do
  rm -rf "$NIMBREL_PREFIX"
  measure "$WORK/NimbrelInstaller.exe"
done | report "Linux (X11, Cairo)"

echo "== Windows build under Wine"
unset NIMBREL_PREFIX NIMBREL_DEPLOYMENT
export WINEPREFIX=$WORK/wine WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
DISPLAY= bash "$ROOT/scripts/wine-run.sh" --z-network --make-prefix "$WINEPREFIX"
mkdir -p "$WORK/win"
"$BIN/nimbrel-tailor" embed --config "$WORK/install.json" \
  --in "$WIN_BUILD/bin/NimbrelInstaller.exe" --out "$WORK/win/NimbrelInstaller.exe" >/dev/null
perl -0pe 's{"ca_bundle":\s*"([^"]*)"}{my $p = $1; $p =~ s{/}{\\\\}g; "\"ca_bundle\":\"Z:$p\""}e' \
  "$WORK/server/deployment.json" >"$WORK/win/deployment.json"
# The window's process is the program itself: the loader becomes it.
for _ in $(seq "$RUNS"); do
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w
  measure "$WINE" "$WORK/win/NimbrelInstaller.exe"
done | report "Windows under Wine, cold"
# A server that stays (-p) and one start unmeasured: Wine's services are up for the others.
"$WINESERVER" -p 2>/dev/null || true
measure "$WINE" "$WORK/win/NimbrelInstaller.exe" >/dev/null
for _ in $(seq "$RUNS"); do
  measure "$WINE" "$WORK/win/NimbrelInstaller.exe"
  sleep 1
done | report "Windows under Wine, warm"
