#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite four ways, every build with
# warnings as errors (ZOL_WERROR):
#   1. the normal build (build/), every ctest test, then its install used from
#      outside the tree (scripts/check-install.sh: headers, the guide's
#      examples, pkg-config, examples/contacts built and run headless);
#   2. again under AddressSanitizer and UndefinedBehaviorSanitizer (build-san/);
#   3. the tests that run the import's appending thread under ThreadSanitizer
#      (build-tsan/, only the targets they need);
#   4. each libFuzzer target for a bounded time (build-fuzz/, clang), when clang is there.
# Ends with one line "check: N passed, N failed" over the ctest runs, the
# install check and the fuzz targets.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1

jobs=$(nproc)
fuzz_seconds=${ZOL_FUZZ_SECONDS:-20}
passed=0
failed=0

# run_ctest DIR [CTEST ARGS...]: runs ctest in DIR and adds its counts to the totals.
run_ctest() {
  local log dir=$1
  shift
  log=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300 "$@" 2>&1 | tee "$log"
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    echo "check: ctest in $dir reported no result"
    failed=$((failed + 1))
  else
    local nfail total
    nfail=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
    total=$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')
    passed=$((passed + total - nfail))
    failed=$((failed + nfail))
  fi
  rm -f "$log"
}

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOL_WERROR=ON >/dev/null || exit 1
cmake --build build -j"$jobs" || exit 1
run_ctest build

echo "== install, used from outside the tree"
if ZOL_JOBS=$jobs bash scripts/check-install.sh build; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

echo "== build with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DZOL_SANITIZE=ON -DZOL_BENCH=OFF \
  -DZOL_WERROR=ON >/dev/null || exit 1
cmake --build build-san -j"$jobs" || exit 1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-san

# The test executables whose tests run the appending thread: the appender
# itself, the import screen run in-process, and the whole program.
tsan_tests="dbfimport_load dbfimport_screen dbfimport_e2e"
echo "== threaded import tests with ThreadSanitizer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOL_TSAN=ON -DZOL_BENCH=OFF \
  -DZOL_WERROR=ON >/dev/null || exit 1
# shellcheck disable=SC2086
cmake --build build-tsan -j"$jobs" --target dbfimport $tsan_tests || exit 1
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_ctest build-tsan -L "^($(echo $tsan_tests | tr ' ' '|'))\$"

if command -v clang++ >/dev/null 2>&1; then
  echo "== fuzz targets, ${fuzz_seconds}s each"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DZOL_FUZZ=ON \
    -DZOL_TESTS=OFF -DZOL_BENCH=OFF -DZOL_WERROR=ON >/dev/null || exit 1
  cmake --build build-fuzz -j"$jobs" || exit 1
  for fz in build-fuzz/tests/fuzz/*_fuzz; do
    [ -x "$fz" ] || continue
    name=$(basename "$fz")
    corpus=$(mktemp -d)
    seeds=tests/fuzz/corpus/$name
    findings=build-fuzz/findings/$name
    mkdir -p "$findings"
    if "$fz" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=10 \
         -artifact_prefix="$findings/" \
         "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) >"$corpus.log" 2>&1; then
      echo "fuzz $name: no finding ($(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$corpus.log" | tail -n 1) runs)"
      passed=$((passed + 1))
    else
      echo "fuzz $name: FINDING (inputs kept in $findings)"
      grep -E -A12 'ERROR: |SUMMARY: ' "$corpus.log" | head -n 60
      failed=$((failed + 1))
    fi
    rm -rf "$corpus" "$corpus.log"
  done
fi

echo "check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
