#!/usr/bin/env bash
# The unit tests of the install pipeline, the front ends, IPC (the channel kit and the message
# library) and the reporting SDK under AddressSanitizer with UndefinedBehaviorSanitizer
# (${ASAN_BUILD_DIR:-build-asan}), then under ThreadSanitizer (${TSAN_BUILD_DIR:-build-tsan}).
# Only those test programs and what they need are built, through ccache like the normal build.
# Any finding fails the run. SANITIZERS ("address thread") limits the kinds; SANITIZE_TESTS
# (space-separated test programs) limits what is built (programs built there before still run);
# extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
SANITIZERS=${SANITIZERS:-address thread}
# Test programs by CMake target. All of them start threads (pipeline worker, downloader, IPC
# receiver and queries, report transport and its worker pool, window message loops), so the same
# list runs under both.
TESTS=$(echo ${SANITIZE_TESTS:-install_engine_test install_wrapper_test install_ui_test
  ipc_kit_test ipc_test pharox_report_transport_test pharox_client_test})
SUPP=$(pwd)/scripts/sanitizers

# Findings end the test that made them; the report goes to its output.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$SUPP/ubsan.supp"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_init_order=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$SUPP/lsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$SUPP/tsan.supp"

for kind in $SANITIZERS; do
  case $kind in
    address) dir=${ASAN_BUILD_DIR:-build-asan} ;;
    thread) dir=${TSAN_BUILD_DIR:-build-tsan} ;;
    *) echo "sanitize.sh: unknown sanitizer $kind (address or thread)" >&2; exit 2 ;;
  esac
  start=$(date +%s)
  # Warnings are the normal build's business (instrumented code gives false maybe-uninitialized
  # ones). -O1 with line tables only: less to compile, and reports still name the lines.
  flags="-O1 -g1 -fno-sanitize-recover=all"
  BUILD_DIR=$dir BUILD_TARGETS="$TESTS" bash scripts/build.sh -DNIMBREL_SANITIZE="$kind" \
    -DNIMBREL_WERROR=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS="-Wno-maybe-uninitialized"
  built=$(date +%s)
  echo "== running the tests under $kind"
  # Only the programs built here have their tests listed with the label; the others stand as
  # unlabelled "_NOT_BUILT" entries.
  (cd "$dir" && ctest --output-on-failure -j "${JOBS:-$(nproc)}" -L '^unit$' "$@")
  echo "== $kind: built in $((built - start)) s, tests ran in $(($(date +%s) - built)) s"
done
