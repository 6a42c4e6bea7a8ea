#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) into ${FUZZ_BUILD_DIR:-build-fuzz} and
# runs each for SECONDS (default 60) from its seed corpus in fuzz/corpus/<target>/. A crash is
# copied to fuzz/regressions/<target>/, which fuzz_replay_test replays in the normal build.
# FUZZ_TARGETS (space-separated names) limits the run. FUZZ_SEED fixes libFuzzer's seed: a run is
# then the same sequence of inputs on every machine, so a short run checks a prefix of what a
# longer run with that seed already went through clean (the CI smoke pass uses it). Exits non-zero
# when a target crashed, and when clang or libFuzzer is missing: a fuzz pass that silently does
# nothing would hide that.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${JOBS:-2}
for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "fuzz.sh: $tool is missing (apt-get install clang)" >&2; exit 2; }
done
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer - -o /tmp/fuzz_probe.$$ 2>/dev/null; then
  echo "fuzz.sh: clang cannot link libFuzzer (apt-get install libclang-rt-14-dev)" >&2
  exit 2
fi
rm -f /tmp/fuzz_probe.$$
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
# Debug info names the build folder; without this every clone would miss the cache.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
echo "== configuring $BUILD_DIR (clang, libFuzzer, ASan, UBSan)"
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-Wno-unknown-warning-option" "${launcher[@]}" >/dev/null
targets=${FUZZ_TARGETS:-$(cd fuzz/corpus && ls)}
echo "== building the fuzz targets ($JOBS jobs)"
build_targets=()
for t in $targets; do build_targets+=(--target "fuzz_$t"); done
cmake --build "$BUILD_DIR" -j "$JOBS" "${build_targets[@]}"
# UBSan findings end the run like crashes do.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
failed=()
printf '%-20s %10s %10s %8s %s\n' target seconds execs exec/s result
for t in $targets; do
  bin="$BUILD_DIR/fuzz/fuzz_$t"
  [ -x "$bin" ] || { echo "fuzz.sh: no binary for $t" >&2; failed+=("$t"); continue; }
  work=$(mktemp -d)
  cp -r "fuzz/corpus/$t/." "$work/"
  crashes="$work/crashes"
  mkdir -p "$crashes"
  start=$(date +%s)
  set +e
  # The corpus copy grows during the run; the kept seeds stay small.
  "$bin" -max_total_time="$SECONDS_EACH" ${FUZZ_SEED:+-seed="$FUZZ_SEED"} -timeout=10 \
    -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$crashes/" -print_final_stats=1 "$work" >"$work/log" 2>&1
  rc=$?
  set -e
  took=$(( $(date +%s) - start ))
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$' || echo 0)
  rate=$(( took > 0 ? execs / took : execs ))
  result=clean
  if [ $rc -ne 0 ] || [ -n "$(ls -A "$crashes")" ]; then
    result="CRASH (rc $rc)"
    mkdir -p "fuzz/regressions/$t"
    for f in "$crashes"/*; do [ -e "$f" ] && cp "$f" "fuzz/regressions/$t/"; done
    tail -n 40 "$work/log" >&2
    failed+=("$t")
  fi
  printf '%-20s %10s %10s %8s %s\n' "$t" "$took" "$execs" "$rate" "$result"
  rm -rf "$work"
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz.sh: findings in: ${failed[*]} (inputs kept in fuzz/regressions/)" >&2
  exit 1
fi
