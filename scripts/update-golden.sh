#!/usr/bin/env bash
# Rewrites the expected results under tests/golden from the current build,
# after a change that is meant to change results. The results are stored as
# text (the results document unpacked): review the difference line by line
# (git diff tests/golden) before committing it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$root/build}"

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j 2 --target velmora velmora_tests
VELMORA_UPDATE_GOLDEN=1 "$build/tests/velmora_tests" --gtest_filter='Golden/CGoldenTest.*'
git -C "$root" status --short tests/golden
