#!/usr/bin/env bash
# The main job: installs the demo product with the real installer against the local devserver.
#   scripts/demo.sh [--workdir DIR] [--window] [--wine]
# Keeps the prefix (DIR/prefix), the server root (DIR/server) and the installer log in DIR, and
# leaves no server running. With --window the installer shows its window: on your display when
# there is one (you click through it), else on a private Xvfb driven by nimbrel-window-pilot, with
# a picture of each card saved in DIR/screenshots. With --wine the Windows build installs under
# Wine instead (scripts/demo-wine.sh), silently or, with --window too, through its window.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
WORK=demo-work
WINDOW=0
WINE=0
while [ $# -gt 0 ]; do
  case "$1" in
    --workdir) WORK=$2; shift 2 ;;
    --window) WINDOW=1; shift ;;
    --wine) WINE=1; shift ;;
    *) echo "usage: scripts/demo.sh [--workdir DIR] [--window] [--wine]" >&2; exit 2 ;;
  esac
done
WORK=$(realpath -m "$WORK")
if [ $WINE = 1 ]; then
  if [ $WINDOW = 1 ]; then
    exec bash scripts/demo-wine.sh "$WORK" --window
  fi
  exec bash scripts/demo-wine.sh "$WORK"
fi

# Only the packages the demo builds and runs with; scripts/test.sh installs the rest.
if [ $WINDOW = 1 ]; then
  bash scripts/setup-deps.sh --demo --window
else
  bash scripts/setup-deps.sh --demo
fi
# A new build folder uses Ninja when it is there (an existing one keeps its generator): its
# up-to-date check takes a tenth of a second where make takes seconds.
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null 2>&1; then
  export CMAKE_GENERATOR=Ninja
fi
# Only what the demo runs (target demo_programs): the installer (with the 7z plugin it embeds), the
# server, the tailoring and registry tools, the store peer and the window pilot. scripts/test.sh
# builds everything.
BUILD_DIR=${BUILD_DIR:-build} BUILD_TARGETS=demo_programs bash scripts/build.sh
BIN=$ROOT/${BUILD_DIR:-build}/bin
DEVSERVER=$ROOT/${BUILD_DIR:-build}/tools/devserver/devserver

rm -rf "$WORK/prefix" "$WORK/server"
mkdir -p "$WORK/server"
# Packing takes seconds: the archives are kept in DIR/packed and packed again only when the
# component sources, the store program or the level changed.
PACK_KEY=$({ find tools/demo_product -type f -print0 | sort -z | xargs -0 md5sum
             md5sum < "$BIN/NimbrelStore.exe"; echo "level ${PACK_LEVEL:-5}"; } | md5sum | cut -d' ' -f1)
if [ "$(cat "$WORK/packed/key" 2>/dev/null)" != "$PACK_KEY" ]; then
  echo "== packing the demo components"
  rm -rf "$WORK/packed"
  bash tools/demo_product/pack.sh "$WORK/packed" "$BIN/NimbrelStore.exe" '{{https}}'
  echo "$PACK_KEY" > "$WORK/packed/key"
else
  echo "== demo components: packed already"
fi
cp -a "$WORK/packed/files" "$WORK/packed/responses" "$WORK/server/"

echo "== starting the devserver"
"$DEVSERVER" --root "$WORK/server" --port 0 > "$WORK/devserver.out" 2>&1 &
SERVER_PID=$!
trap 'kill $SERVER_PID 2>/dev/null || true; wait $SERVER_PID 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [ -s "$WORK/server/ports.json" ] && break; sleep 0.1; done
[ -s "$WORK/server/ports.json" ] || { cat "$WORK/devserver.out"; echo "devserver did not start" >&2; exit 1; }
cat "$WORK/devserver.out"

echo "== tailoring the installer"
cat > "$WORK/install.json" <<'JSON'
{"channel_id":80000,"version":"5.1.0.2","display_name":"Pelivo","pullup_type":1,
 "report_info":{"source_id":1},"oem_type":0,"oem_preinstall":0}
JSON
"$BIN/nimbrel-tailor" embed --config "$WORK/install.json" --in "$BIN/NimbrelInstaller.exe" \
  --out "$WORK/NimbrelInstaller.exe"
"$BIN/nimbrel-tailor" show "$WORK/NimbrelInstaller.exe"

if [ $WINDOW = 1 ]; then
  echo "== installing through the window into $WORK/prefix"
else
  echo "== installing silently into $WORK/prefix"
fi
export NIMBREL_PREFIX=$WORK/prefix
export NIMBREL_DEPLOYMENT=$WORK/server/deployment.json
export NIMBREL_REG=$BIN/nimbrel-reg
export NIMBREL_FAKE_STORE_LINGER_MS=500
export PATH=$BIN:$PATH
LOG=$NIMBREL_PREFIX/drive_c/Users/$(id -un)/AppData/Local/Temp/Zedmont/Nimbrel/nimbrel_install.log
set +e
XVFB_PID=""
PILOT_PID=""
if [ $WINDOW = 1 ]; then
  if ! "$BIN/nimbrel-window-pilot" --check-display 2>/dev/null; then
    # Nobody at a display: a private X server, and the pilot clicks through the window.
    rm -f "$WORK/xvfb.display"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$WORK/xvfb.display" \
      >"$WORK/xvfb.out" 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 1 100); do [ -s "$WORK/xvfb.display" ] && break; sleep 0.1; done
    [ -s "$WORK/xvfb.display" ] || { cat "$WORK/xvfb.out"; echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=:$(head -n 1 "$WORK/xvfb.display")
    trap 'kill $SERVER_PID ${XVFB_PID:-} 2>/dev/null || true; wait $SERVER_PID 2>/dev/null || true' EXIT
    rm -rf "$WORK/screenshots"
    "$BIN/nimbrel-window-pilot" --title Pelivo --shots "$WORK/screenshots" > "$WORK/pilot.out" 2>&1 &
    PILOT_PID=$!
  fi
  "$WORK/NimbrelInstaller.exe" --engine-type=1 &
else
  "$WORK/NimbrelInstaller.exe" --mode=2 --engine-type=1 &
fi
INSTALLER=$!
# The silent installer draws its own download line; for the window, the stages from its log, one
# plain line each (setup programs write to this terminal too).
shown=""
while [ $WINDOW = 1 ] && kill -0 $INSTALLER 2>/dev/null; do
  line=$(grep -E "start download|download success|start install|install success|execute setup" "$LOG" 2>/dev/null | tail -n 1 | sed 's/^.*\]: //')
  if [ -n "$line" ] && [ "$line" != "$shown" ]; then echo "  $line"; shown=$line; fi
  sleep 0.3
done
wait $INSTALLER
CODE=$?
if [ -n "$PILOT_PID" ]; then
  wait $PILOT_PID
  cat "$WORK/pilot.out"
fi
set -e
cp "$LOG" "$WORK/nimbrel_install.log" 2>/dev/null || true

echo "== installed tree"
(cd "$NIMBREL_PREFIX/drive_c" && find "Program Files" ProgramData Users/*/Desktop -maxdepth 5 | sort | sed 's/^/  /')
echo "== registry"
for key in 'HKLM\SOFTWARE\Zedmont\Nimbrel' 'HKLM\SOFTWARE\Zedmont\Nimbrel\Nimbrel' \
           'HKLM\SOFTWARE\NimbrelBox' 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Nimbrel' \
           'HKCR\Nimbrel\shell\open\command'; do
  "$BIN/nimbrel-reg" query "$key" 2>/dev/null || true
done
echo "== store received"
cat "$NIMBREL_PREFIX/drive_c/Users/$(id -un)/AppData/Local/Temp/Zedmont/Nimbrel/NimbrelStore.urls.log" 2>/dev/null || echo "  (nothing)"
echo "== installer exit code: $CODE (log: $WORK/nimbrel_install.log)"
exit $CODE
