#!/usr/bin/env bash
# The one command that installs dependencies, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/check-format.sh
BUILD_DIR=${BUILD_DIR:-build} bash scripts/build.sh -DNIMBREL_WERROR=ON
# The Windows build's end-to-end scenarios (label wine_e2e) run once that build is there, below.
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "${JOBS:-$(nproc)}" -LE wine_e2e "$@")
# The pipeline, front ends, IPC and reporting SDK tests again under ASan+UBSan and TSan.
bash scripts/sanitize.sh
# The Windows build and its tests under Wine (third-party libraries built once per machine), then
# its installer under Wine against this build's devserver.
JOBS=${JOBS:-$(nproc)} bash scripts/test-windows.sh
# Fuzz smoke pass: each target briefly, so that none of them rots; fails when clang is missing.
# The fixed seed keeps it reproducible: the same inputs that longer runs with this seed went through.
FUZZ_SEED=${FUZZ_SEED:-1} FUZZ_TARGETS=${FUZZ_TARGETS:-"install_config install_block cmdline
  component_list ipc_envelope entry_path regtool_data shell_link skin_layout skin_zip
  report_response collector_request downloader_policy app_state folder_map http_headers url"} bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
