#!/usr/bin/env bash
# Runs one Windows program under Wine in a fresh prefix of its own, made under a temporary folder
# and removed afterwards; only that prefix's wineserver is stopped. The program's exit code is
# this script's. WINE_RUN_KEEP_PREFIX=1 keeps the prefix for a look afterwards.
set -uo pipefail
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
z_network=0
if [ "${1:-}" = --z-network ]; then
  z_network=1
  shift
fi
if [ $# -lt 1 ]; then
  echo "usage: wine-run.sh [--z-network] PROGRAM.exe [ARGS...]" >&2
  exit 2
fi
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-wine.XXXXXX") || exit 2
export WINEPREFIX="$run_dir/prefix"
export WINEDEBUG=-all
# No Mono or Gecko installers on first use: the tests need neither, and they would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
cleanup() {
  WINEPREFIX="$run_dir/prefix" "$WINESERVER" -k >/dev/null 2>&1 || true
  WINEPREFIX="$run_dir/prefix" "$WINESERVER" -w >/dev/null 2>&1 || true
  if [ "${WINE_RUN_KEEP_PREFIX:-0}" = 1 ]; then
    echo "wine-run: prefix kept at $WINEPREFIX" >&2
  else
    rm -rf "$run_dir"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# The prefix is made before the program runs, so what the program sees is a finished machine.
# Making one now and then fails at once with nothing said while other prefixes start beside it;
# a fresh attempt on a clean folder succeeds.
booted=0
for attempt in 1 2 3; do
  if "$WINE" wineboot -i >"$run_dir/wineboot.log" 2>&1; then
    booted=1
    break
  fi
  echo "wine-run: wineboot attempt $attempt failed" >&2
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  sleep 1
done
if [ "$booted" != 1 ]; then
  echo "wine-run: wineboot failed:" >&2
  cat "$run_dir/wineboot.log" >&2
  exit 2
fi
# --z-network: Z: (the host's own tree, not a disk of the machine) becomes a network drive, as the
# Linux personality reports it, so that drive probes (free space, a test file in each fixed
# drive's root) stay off the host. The drive manager reads this when the prefix starts again,
# which costs a restart: only the programs that probe drives ask for it.
if [ "$z_network" = 1 ]; then
  "$WINE" reg add 'HKLM\Software\Wine\Drives' /v z: /d network /f >>"$run_dir/wineboot.log" 2>&1
  "$WINESERVER" -w
fi
# Wine passes on the low 8 bits of the Windows exit code (256 would read as success; the test
# programs only ever end with 0 or 1).
"$WINE" "$@"
rc=$?
exit $rc
