#!/usr/bin/env bash
# The one command that installs dependencies, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/check-format.sh
BUILD_DIR=${BUILD_DIR:-build} bash scripts/build.sh -DNIMBREL_WERROR=ON
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "${JOBS:-$(nproc)}" "$@")
# Fuzz smoke pass: each target briefly, so that none of them rots; fails when clang is missing.
# Not yet in the pass: the targets over the reporting SDK's libraries, whose field codec
# (struct_codec.h, a vector of pairs of the incomplete StructValue) does not compile with clang 14:
# report_response, collector_request, downloader_policy, app_state.
FUZZ_TARGETS=${FUZZ_TARGETS:-"install_config install_block cmdline component_list ipc_envelope
  entry_path regtool_data shell_link skin_layout skin_zip"} bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
