#!/usr/bin/env bash
# Runs one Windows program under Wine in a fresh prefix of its own, made under a temporary folder
# and removed afterwards; only that prefix's wineserver is stopped. The program's exit code is
# this script's. WINE_RUN_KEEP_PREFIX=1 keeps the prefix for a look afterwards.
#   wine-run.sh [--z-network] [--xvfb] [--dpi N] PROGRAM.exe [ARGS...]
#   wine-run.sh [--z-network] --make-prefix DIR    a fresh prefix in DIR, for a caller's own runs
#                                                   (its user folders are folders of its own)
# --xvfb gives the run a private X server of its own (programs that make windows); other runs get
# no display at all, so that no test shows a window on the user's screen. --dpi N sets the
# machine's display DPI (96 when not given), as a high-density screen would.
set -uo pipefail
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
z_network=0
xvfb=0
dpi=""
while true; do
  case "${1:-}" in
    --z-network) z_network=1; shift ;;
    --xvfb) xvfb=1; shift ;;
    --dpi) dpi=${2:?--dpi needs a number}; shift 2 ;;
    *) break ;;
  esac
done
make_only=""
if [ "${1:-}" = --make-prefix ]; then
  make_only=${2:?--make-prefix needs a folder}
  shift 2
fi
if [ $# -lt 1 ] && [ -z "$make_only" ]; then
  echo "usage: wine-run.sh [--z-network] PROGRAM.exe [ARGS...] | --make-prefix DIR" >&2
  exit 2
fi
# Pristine prefixes kept between runs (see --z-network below), in the user's cache.
templates=${NIMBREL_WINE_TEMPLATES:-${XDG_CACHE_HOME:-$HOME/.cache}/nimbrel-wine-templates}
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-wine.XXXXXX") || exit 2
export WINEDEBUG=-all
# No Mono or Gecko installers on first use (the tests need neither, and they would ask); no menu
# entries mirrored into the desktop.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
export WINEARCH=win64
# The prefix's Desktop, Documents and the like are links into $HOME: a home of the run's own keeps
# what the program writes there (a desktop shortcut) inside the run's folder.
export HOME="$run_dir/home" XDG_CONFIG_HOME="$run_dir/home/.config" XDG_DATA_HOME="$run_dir/home/.local/share"
mkdir -p "$HOME"
export WINEPREFIX="$run_dir/prefix"
xvfb_pid=""
cleanup() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  # A Windows process that was still starting when its server went (explorer.exe, say) can stay
  # behind holding this script's output open, and whoever waits for that output then waits
  # forever: whatever still runs in this prefix goes too.
  local proc
  for proc in /proc/[0-9]*; do
    [ "${proc#/proc/}" = $$ ] && continue
    if grep -qaF -- "WINEPREFIX=$WINEPREFIX" "$proc/environ" 2>/dev/null; then
      kill -9 "${proc#/proc/}" 2>/dev/null || true
    fi
  done
  "$WINESERVER" -w >/dev/null 2>&1 || true
  if [ "${WINE_RUN_KEEP_PREFIX:-0}" = 1 ]; then
    echo "wine-run: prefix kept at $WINEPREFIX" >&2
  else
    rm -rf "$run_dir"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

unset DISPLAY
if [ "$xvfb" = 1 ] && [ -z "$make_only" ]; then
  # The server picks a free display number and writes it once it accepts clients.
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset 9>"$run_dir/display" \
    >"$run_dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  display=""
  for _ in $(seq 1 300); do
    display=$(tr -dc 0-9 <"$run_dir/display" 2>/dev/null)
    [ -n "$display" ] && break
    sleep 0.1
  done
  [ -n "$display" ] || { echo "wine-run: Xvfb did not start" >&2; cat "$run_dir/xvfb.log" >&2; exit 2; }
  export DISPLAY=":$display"
fi

# Makes a pristine prefix in $1 (under its own home folder $1.home).
make_prefix() {
  local prefix=$1 log=$1.log
  mkdir -p "$prefix.home"
  # Making one now and then fails at once with nothing said while other prefixes start beside
  # it; a fresh attempt on a clean folder succeeds.
  for attempt in 1 2 3; do
    if HOME="$prefix.home" WINEPREFIX="$prefix" "$WINE" wineboot -i >"$log" 2>&1; then
      # --z-network: Z: (the host's own tree, not a disk of the machine) becomes a network drive,
      # as the Linux personality reports it, so that drive probes (free space, a test file in each
      # fixed drive's root) stay off the host.
      # The drive manager reads this when the prefix starts again, which costs a restart: only
      # the programs that probe drives ask for it.
      if [ "$z_network" = 1 ]; then
        HOME="$prefix.home" WINEPREFIX="$prefix" "$WINE" reg add 'HKLM\Software\Wine\Drives' \
          /v z: /d network /f >>"$log" 2>&1 || return 1
        WINEPREFIX="$prefix" "$WINESERVER" -w
      fi
      # The user folders become folders of the prefix itself, outside any home.
      local link
      for link in "$prefix"/drive_c/users/*/*; do
        if [ -L "$link" ]; then rm "$link" && mkdir "$link"; fi
      done
      return 0
    fi
    echo "wine-run: wineboot attempt $attempt failed" >&2
    WINEPREFIX="$prefix" "$WINESERVER" -k >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" "$WINESERVER" -w >/dev/null 2>&1 || true
    rm -rf "$prefix"
    sleep 1
  done
  cat "$log" >&2
  return 1
}

if [ -n "$make_only" ]; then
  rm -rf "$make_only"
  make_prefix "$make_only" || exit 2
  rm -rf "$make_only.home" "$make_only.log"
  exit 0
fi
if [ "$z_network" = 1 ]; then
  # A Z: network drive needs a restart of the prefix before the program runs, so the program
  # meets a stopped machine anyway: it gets a copy of a pristine one, made once per Wine version
  # under a lock (a copy takes a fraction of a second, making one several seconds).
  template="$templates/$("$WINE" --version 2>/dev/null | tr -c 'A-Za-z0-9.\n-' _)z-network"
  mkdir -p "$templates"
  (
    flock 9
    if [ ! -f "$template/.complete" ]; then
      rm -rf "$template.new" && mkdir -p "$template.new"
      make_prefix "$template.new/prefix" || exit 1
      rm -rf "$template.new/prefix.home" "$template.new/prefix.log" "$template"
      mv "$template.new" "$template" && touch "$template/.complete"
    fi
  ) 9>"$templates/.lock" || { echo "wine-run: wineboot failed" >&2; exit 2; }
  cp -a "$template/prefix" "$WINEPREFIX" || exit 2
else
  # The prefix is made before the program runs, so the program meets a running machine whose
  # services have settled. (A copy of a pristine prefix starts in half a second, but its services
  # then start beside the program; on two loaded cores that delayed IPC delivery in the tests past
  # their waits.)
  make_prefix "$WINEPREFIX" || { echo "wine-run: wineboot failed" >&2; exit 2; }
fi
if [ -n "$dpi" ]; then
  "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 ||
    { echo "wine-run: could not set the DPI" >&2; exit 2; }
fi
# Wine passes on the low 8 bits of the Windows exit code (256 would read as success; the test
# programs only ever end with 0 or 1).
"$WINE" "$@"
rc=$?
# A program that ends before its first line (Wine failing to start it, say) leaves only this.
[ "$rc" = 0 ] || echo "wine-run: $(basename "$1") ended with exit code $rc" >&2
exit $rc
