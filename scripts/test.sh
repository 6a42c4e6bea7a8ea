#!/usr/bin/env bash
# The one command that installs dependencies, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/check-format.sh
BUILD_DIR=${BUILD_DIR:-build} bash scripts/build.sh -DNIMBREL_WERROR=ON
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "${JOBS:-$(nproc)}" "$@")
# Fuzz smoke pass: every target briefly, so that none of them rots; fails when clang is missing.
bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
