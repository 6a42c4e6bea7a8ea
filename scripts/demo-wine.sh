#!/usr/bin/env bash
# The demo install with the Windows build under Wine (scripts/demo.sh --wine [--window]
# [--workdir DIR]): builds the Windows installer, the demo product's Windows programs and the
# store, packs them, starts the devserver here and installs into a Wine prefix of its own
# (DIR/wine): silently, or with --window through the installer window, on your X display when
# there is one (you click through it), else on a private Xvfb where nimbrel-window-pilot clicks
# through it and saves a picture of each card in DIR/screenshots. Keeps the prefix, the server
# root and the installer log in DIR; leaves no server, X server or Wine process running.
#   demo-wine.sh DIR [--window]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
WORK=$(realpath -m "${1:-demo-work}")
WINDOW=0
[ "${2:-}" = --window ] && WINDOW=1
BUILD=$ROOT/${BUILD_DIR:-build}
WIN_BUILD=$ROOT/${WIN_BUILD_DIR:-build-win}
JOBS=${JOBS:-$(nproc)}

# The Linux side's packages (Xvfb too for the window); Wine and mingw-w64 come next.
if [ $WINDOW = 1 ]; then
  bash scripts/setup-deps.sh --demo --window
else
  bash scripts/setup-deps.sh --demo
fi
bash scripts/setup-windows-deps.sh
# The Linux side: the server, the tailoring tool and the skin the Windows program carries.
# With the window, also the pilot that clicks through it when nobody is at a display.
pilot=""
[ $WINDOW = 1 ] && pilot=window_pilot
BUILD_DIR=${BUILD_DIR:-build} BUILD_TARGETS="devserver nimbrel-tailor nimbrel_skin $pilot" bash scripts/build.sh
# NIMBREL_WIN_LIBS names libraries built before (the folder that script printed).
WIN_LIBS=${NIMBREL_WIN_LIBS:-$(JOBS=$JOBS bash scripts/build-windows-libs.sh | tail -1)}
export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=true
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
echo "== configuring $WIN_BUILD"
cmake -S . -B "$WIN_BUILD" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DNIMBREL_WIN_LIBS="$WIN_LIBS" -DNIMBREL_HOST_BUILD="$BUILD" "${launcher[@]}" >/dev/null
echo "== building the Windows programs"
cmake --build "$WIN_BUILD" -j "$JOBS" --target NimbrelInstaller fake_store demo_product_win

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
export WINEPREFIX=$WORK/wine WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
# What Wine mirrors into a desktop (Desktop folder links, menus) stays in DIR too.
export HOME=$WORK/home XDG_DATA_HOME=$WORK/home/.local/share XDG_CONFIG_HOME=$WORK/home/.config
USER_DISPLAY=${DISPLAY:-}
unset DISPLAY NIMBREL_PREFIX NIMBREL_DEPLOYMENT
rm -rf "$WORK/server" "$WINEPREFIX" "$HOME"
mkdir -p "$WORK/server" "$HOME"

echo "== packing the demo components (Windows programs)"
PACK_WINDOWS_DIR=$WIN_BUILD/demo_product bash tools/demo_product/pack.sh "$WORK/server" \
  "$WIN_BUILD/bin/NimbrelStore.exe" '{{https}}'
echo "== making the Wine prefix $WINEPREFIX"
# Made as the Windows tests' prefixes are, with Z: (this host's whole tree, which Wine calls a
# fixed disk) as the network drive it would be on Windows: the installer would otherwise take it
# for its data folder.
bash scripts/wine-run.sh --z-network --make-prefix "$WINEPREFIX"

echo "== starting the devserver"
"$BUILD/tools/devserver/devserver" --root "$WORK/server" --port 0 >"$WORK/devserver.out" 2>&1 &
SERVER_PID=$!
trap 'kill $SERVER_PID 2>/dev/null || true; wait $SERVER_PID 2>/dev/null || true
      "$WINESERVER" -k 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [ -s "$WORK/server/ports.json" ] && break; sleep 0.1; done
[ -s "$WORK/server/ports.json" ] || { cat "$WORK/devserver.out"; echo "devserver did not start" >&2; exit 1; }
cat "$WORK/devserver.out"

echo "== tailoring the Windows installer"
cat >"$WORK/install.json" <<'JSON'
{"channel_id":80000,"version":"5.1.0.2","display_name":"Pelivo","pullup_type":1,
 "report_info":{"source_id":1},"oem_type":0,"oem_preinstall":0}
JSON
"$BUILD/bin/nimbrel-tailor" embed --config "$WORK/install.json" \
  --in "$WIN_BUILD/bin/NimbrelInstaller.exe" --out "$WORK/NimbrelInstaller.exe"
# The deployment beside the program; its CA as the Windows side names it (Z: is this host).
perl -0pe 's{"ca_bundle":\s*"([^"]*)"}{my $p = $1; $p =~ s{/}{\\\\}g; "\"ca_bundle\":\"Z:$p\""}e' \
  "$WORK/server/deployment.json" >"$WORK/deployment.json"
export NIMBREL_FAKE_STORE_LINGER_MS=500

set +e
XVFB_PID=""
PILOT_PID=""
if [ $WINDOW = 1 ]; then
  PILOT=$BUILD/bin/nimbrel-window-pilot
  if [ -n "$USER_DISPLAY" ] && DISPLAY=$USER_DISPLAY "$PILOT" --check-display 2>/dev/null; then
    export DISPLAY=$USER_DISPLAY
    echo "== installing through the window on $DISPLAY into $WINEPREFIX (accept, install)"
  else
    # Nobody at a display: a private X server, and the pilot clicks through the window.
    rm -f "$WORK/xvfb.display"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$WORK/xvfb.display" \
      >"$WORK/xvfb.out" 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 1 100); do [ -s "$WORK/xvfb.display" ] && break; sleep 0.1; done
    [ -s "$WORK/xvfb.display" ] || { cat "$WORK/xvfb.out"; echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=:$(head -n 1 "$WORK/xvfb.display")
    trap 'kill $SERVER_PID $XVFB_PID 2>/dev/null || true; wait $SERVER_PID 2>/dev/null || true
          "$WINESERVER" -k 2>/dev/null || true' EXIT
    rm -rf "$WORK/screenshots"
    "$PILOT" --title Pelivo --shots "$WORK/screenshots" >"$WORK/pilot.out" 2>&1 &
    PILOT_PID=$!
    echo "== installing through the window on a private Xvfb ($DISPLAY) into $WINEPREFIX"
  fi
  start=$(date +%s.%N)
  "$WINE" "$WORK/NimbrelInstaller.exe" --engine-type=1
  CODE=$?
else
  echo "== installing silently into $WINEPREFIX"
  start=$(date +%s.%N)
  "$WINE" "$WORK/NimbrelInstaller.exe" --mode=2 --engine-type=1
  CODE=$?
fi
end=$(date +%s.%N)
if [ -n "$PILOT_PID" ]; then
  wait $PILOT_PID
  cat "$WORK/pilot.out"
fi
set -e
"$WINESERVER" -w
# Wine's TEMP is the profile's Temp folder (Windows': AppData\Local\Temp).
TEMP_DIR=$WINEPREFIX/drive_c/users/$(id -un)/Temp
[ -d "$TEMP_DIR" ] || TEMP_DIR=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Temp
cp "$TEMP_DIR/Zedmont/Nimbrel/nimbrel_install.log" "$WORK/nimbrel_install.log" 2>/dev/null || true

echo "== installed tree"
(cd "$WINEPREFIX/drive_c" && find "Program Files/Zedmont" "Program Files/NimbrelBox" \
  "ProgramData/Microsoft/Windows/Start Menu/Programs" "users/$(id -un)/Desktop" -maxdepth 4 2>/dev/null |
  grep -v "/Start Menu/Programs/.*/" | sort | sed 's/^/  /')
echo "== registry (Wine's reg.exe)"
for key in 'HKLM\SOFTWARE\Zedmont\Nimbrel' 'HKLM\SOFTWARE\Zedmont\Nimbrel\Nimbrel' \
           'HKLM\SOFTWARE\NimbrelBox' 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Nimbrel' \
           'HKCR\Nimbrel\shell\open\command'; do
  "$WINE" reg query "$key" 2>/dev/null | tr -d '\r' | sed '/^$/d' || true
done
echo "== store received"
cat "$TEMP_DIR/Zedmont/Nimbrel/NimbrelStore.urls.log" 2>/dev/null || echo "  (nothing)"
echo "== installer exit code: $CODE in $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s (log: $WORK/nimbrel_install.log)"
exit $CODE
