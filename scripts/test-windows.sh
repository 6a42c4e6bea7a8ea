#!/usr/bin/env bash
# The Windows build: installs its dependencies, builds the third-party libraries once per machine
# (scripts/build-windows-libs.sh), cross-builds with mingw-w64 into build-win and runs its tests
# under Wine (each test program in a fresh Wine prefix of its own); then the Linux build's wine_e2e
# scenarios install the demo product with the Windows programs under Wine. Needs the Linux build
# (BUILD_DIR, default build: the devserver, the tailor and the skin the installer carries). Extra
# arguments go to the Windows ctest. JOBS (default 1) limits build and test parallelism;
# everything runs at the lowest priority.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-windows-deps.sh
bash scripts/check-format.sh
HOST_BUILD=$(realpath -m "${BUILD_DIR:-build}")
WIN_BUILD=$(realpath -m "${WIN_BUILD_DIR:-build-win}")
JOBS=${JOBS:-1}
started=$SECONDS
WIN_LIBS=$(JOBS=$JOBS nice -n 19 bash scripts/build-windows-libs.sh | tail -1)
echo "== windows: libraries ready in $((SECONDS - started)) s"
# Compiled objects shared between clones and worktrees, as in scripts/build.sh.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
nice -n 19 cmake -S . -B "$WIN_BUILD" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DNIMBREL_WIN_LIBS="$WIN_LIBS" -DNIMBREL_HOST_BUILD="$HOST_BUILD" -DNIMBREL_WERROR=ON \
  "${launcher[@]}" >/dev/null
started=$SECONDS
nice -n 19 cmake --build "$WIN_BUILD" -j "$JOBS"
echo "== windows: built in $((SECONDS - started)) s"
started=$SECONDS
(cd "$WIN_BUILD" && nice -n 19 ctest --output-on-failure -j "$JOBS" "$@")
echo "== windows: tests ran in $((SECONDS - started)) s"
started=$SECONDS
# Each scenario makes its own Wine prefix and devserver; a few side by side.
(cd "$HOST_BUILD" && NIMBREL_WIN_BUILD="$WIN_BUILD" nice -n 19 \
  ctest --output-on-failure -j "$((JOBS < 4 ? JOBS : 4))" -L wine_e2e)
echo "== windows: scenarios ran in $((SECONDS - started)) s"
