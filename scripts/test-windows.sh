#!/usr/bin/env bash
# The Windows build: installs its dependencies, builds the third-party libraries once per machine
# (scripts/build-windows-libs.sh), cross-builds with mingw-w64 into build-win and runs its tests
# under Wine (each test program in a fresh Wine prefix of its own). Extra arguments go to ctest.
# JOBS (default 1) limits build and test parallelism; everything runs at the lowest priority.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-windows-deps.sh
bash scripts/check-format.sh
BUILD_DIR=${WIN_BUILD_DIR:-build-win}
JOBS=${JOBS:-1}
WIN_LIBS=$(JOBS=$JOBS nice -n 19 bash scripts/build-windows-libs.sh | tail -1)
nice -n 19 cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DNIMBREL_WIN_LIBS="$WIN_LIBS" -DNIMBREL_WERROR=ON >/dev/null
nice -n 19 cmake --build "$BUILD_DIR" -j "$JOBS"
(cd "$BUILD_DIR" && nice -n 19 ctest --output-on-failure -j "$JOBS" "$@")
