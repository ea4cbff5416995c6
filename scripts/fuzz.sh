#!/usr/bin/env bash
# Runs one fuzz target for a while and keeps what it learnt:
#   scripts/fuzz.sh TARGET MINUTES
# TARGET is callgraph, flowgraphs, gzip, wholediff, pe, elf or framelist (the files
# tests/fuzz/<TARGET>_fuzz.cpp). The target is built with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/ (clang), then
# runs on every core (FUZZ_JOBS workers, default nproc) from
# tests/fuzz/corpus-<TARGET>/. Afterwards the corpus is minimised with what
# the run found: the inputs named by their content hash are replaced by the
# smallest set of inputs that reaches every feature the old corpus and the
# new inputs reach (libFuzzer's -set_cover_merge); seeds with names of their
# own stay as they are. MINUTES 0 only minimises the corpus.
# An input that crashes, leaks or runs out of time or memory is kept in
# fuzz-findings/<TARGET>/ and the script exits with status 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -ne 2 ] || ! [[ $2 =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh TARGET MINUTES (TARGET: callgraph, flowgraphs, gzip, wholediff, pe, elf, framelist)" >&2
  exit 2
fi
target=$1
minutes=$2
case $target in
  callgraph | flowgraphs | gzip | wholediff | pe | elf | framelist) ;;
  *)
    echo "scripts/fuzz.sh: no fuzz target '$target' (callgraph, flowgraphs, gzip, wholediff, pe, elf, framelist)" >&2
    exit 2
    ;;
esac
jobs=${FUZZ_JOBS:-$(nproc)}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
corpus=$root/tests/fuzz/corpus-$target
findings=$root/fuzz-findings/$target
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-fuzz-$target.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVELMORA_SANITIZE=address,undefined -DVELMORA_FUZZ=ON \
    -DVELMORA_BUILD_BENCH=OFF -DVELMORA_BUILD_TESTS=ON
fi
cmake --build "$build" --target "fuzz_$target"
fuzzer=$build/tests/fuzz/fuzz_$target

mkdir -p "$findings" "$work/new"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The whole diff reads its configuration from the source tree.
cd "$root"
status=0
if [ "$minutes" -gt 0 ]; then
  "$fuzzer" -fork="$jobs" -max_total_time=$((minutes * 60)) -timeout=30 -rss_limit_mb=2560 \
    -artifact_prefix="$findings/" -print_final_stats=1 "$work/new" "$corpus" \
    >"$work/log" 2>&1 || status=$?
  tail -n 20 "$work/log"
  cp "$work/log" "$findings/last-run.log"
fi

before=$(find "$corpus" -type f | wc -l)
mkdir "$work/min"
"$fuzzer" -set_cover_merge=1 "$work/min" "$corpus" "$work/new" >"$work/merge.log" 2>&1 || {
  tail -n 20 "$work/merge.log" >&2
  echo "fuzz_$target: minimising the corpus failed; it is left as it was" >&2
  exit 1
}
# libFuzzer names an input by the SHA-1 of its bytes.
named=$(find "$corpus" -regextype posix-extended -type f ! -regex '.*/[0-9a-f]{40}' -exec sha1sum {} + | cut -d' ' -f1)
find "$corpus" -regextype posix-extended -type f -regex '.*/[0-9a-f]{40}' -delete
for input in "$work/min"/*; do
  if ! grep -qx "$(basename "$input")" <<<"$named"; then
    cp "$input" "$corpus/"
  fi
done
after=$(find "$corpus" -type f | wc -l)
executions=$( (grep -o "^#[0-9]*" "$work/log" 2>/dev/null || true) | tail -n 1 | tr -d "#")
echo "fuzz_$target: ${minutes} min on $jobs workers, ${executions:-0} executions," \
  "corpus $before -> $after files"
if [ "$status" -ne 0 ] || [ -n "$(find "$findings" -type f ! -name last-run.log -print -quit)" ]; then
  echo "fuzz_$target: found inputs that fail, kept in $findings" >&2
  exit 1
fi
