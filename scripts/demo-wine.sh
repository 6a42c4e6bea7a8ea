#!/usr/bin/env bash
# The demo install with the Windows build under Wine (scripts/demo.sh --wine [--workdir DIR]):
# builds the Windows installer, the demo product's Windows programs and the store, packs them,
# starts the devserver here and installs silently into a Wine prefix of its own (DIR/wine). Keeps
# the prefix, the server root and the installer log in DIR; leaves no server or Wine process
# running.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
WORK=$(realpath -m "${1:-demo-work}")
BUILD=$ROOT/${BUILD_DIR:-build}
WIN_BUILD=$ROOT/${WIN_BUILD_DIR:-build-win}
JOBS=${JOBS:-$(nproc)}

bash scripts/setup-deps.sh --demo
bash scripts/setup-windows-deps.sh
# The Linux side: the server, the tailoring tool and the skin the Windows program carries.
BUILD_DIR=${BUILD_DIR:-build} BUILD_TARGETS="devserver nimbrel-tailor nimbrel_skin" bash scripts/build.sh
WIN_LIBS=$(JOBS=$JOBS bash scripts/build-windows-libs.sh | tail -1)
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

echo "== installing silently into $WINEPREFIX"
start=$(date +%s.%N)
set +e
"$WINE" "$WORK/NimbrelInstaller.exe" --mode=2 --engine-type=1
CODE=$?
set -e
end=$(date +%s.%N)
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
