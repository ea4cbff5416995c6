#!/usr/bin/env bash
# Installs the dependencies of the tests, then builds and runs every test
# twice: in a normal build and in an AddressSanitizer +
# UndefinedBehaviorSanitizer build (clang, which also builds and replays the
# fuzz targets). A ThreadSanitizer build runs the tests labelled "threads".
# A build whose tests fail does not stop the others; the script ends with
# the builds that failed and exit status 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

bash "$root/scripts/install-deps.sh" --test

# The tree stays formatted.
(cd "$root" && git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror)

failed=()
run() {
  local dir=$1 ctest_args=$2
  shift 2
  cmake -S "$root" -B "$root/$dir" -G Ninja "$@"
  cmake --build "$root/$dir" -j "$jobs"
  # shellcheck disable=SC2086
  ctest --test-dir "$root/$dir" --output-on-failure -j "$jobs" $ctest_args || failed+=("$dir")
}

# The tests and benchmarks are built whatever an earlier configuration of
# build/ chose (scripts/run-example.sh leaves them out before their
# libraries are installed).
run build "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON \
  -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_BENCH=ON

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run build-asan "" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELMORA_SANITIZE=address,undefined -DVELMORA_FUZZ=ON -DVELMORA_BUILD_BENCH=OFF \
  -DVELMORA_WERROR=ON

if [ -n "$(grep -rl 'LABELS threads' "$root/tests" 2>/dev/null || true)" ]; then
  export TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan-suppressions.txt"
  run build-tsan "-L threads" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVELMORA_SANITIZE=thread -DVELMORA_BUILD_BENCH=OFF
fi
if [ "${#failed[@]}" -gt 0 ]; then
  echo "tests failed in: ${failed[*]} (the output of each is above)" >&2
  exit 1
fi
echo "all tests passed"
