#!/usr/bin/env bash
# Exports the same programs again and again in one call each and counts the
# distinct results (the md5 of all output files together): 1 means every run
# wrote the same bytes.
#
# usage: bench/export-repeat.sh [RUNS [JOBS [PROGRAM...]]]
#   RUNS     number of exports, default 1000
#   JOBS     the exporter's -j, default 4
#   PROGRAM  the programs exported together, default /usr/bin/bash /usr/bin/ls
# VELMORA_EXPORT names the exporter (default build/velmora-export). Run a load
# on the other processors beside it to show what scheduling changes; the
# script itself only exports. A failing export counts as a result of its own
# ("exit N"); the messages of its first run are printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-1000}
jobs=${2:-4}
shift $(($# < 2 ? $# : 2))
programs=("$@")
if [ "${#programs[@]}" -eq 0 ]; then
  programs=(/usr/bin/bash /usr/bin/ls)
fi
exporter=${VELMORA_EXPORT:-$root/build/velmora-export}
work=$(mktemp -d "${TMPDIR:-/tmp}/export-repeat.XXXXXX")
trap 'rm -rf "$work"' EXIT

declare -A count
declare -A example
start=$(date +%s)
for ((run = 1; run <= runs; run++)); do
  out="$work/out"
  rm -rf "$out"
  if "$exporter" -j "$jobs" -o "$out" "${programs[@]}" 2>"$work/stderr"; then
    digest=$(cd "$out" && find . -type f | LC_ALL=C sort | xargs cat | md5sum | cut -d' ' -f1)
  else
    digest="exit $?"
  fi
  count[$digest]=$((${count[$digest]:-0} + 1))
  if [ -z "${example[$digest]:-}" ]; then
    example[$digest]=$run
    # Each file's size and md5 in the first run with this result, to see
    # which file differs; the messages when the export failed.
    if [ "${digest#exit}" = "$digest" ]; then
      (cd "$out" && for f in *; do echo "$f $(stat -c %s "$f") $(md5sum <"$f" | cut -d' ' -f1)"; done) \
        >"$work/detail-$run"
    else
      cp "$work/stderr" "$work/detail-$run"
    fi
  fi
  # A line every 100 runs, so that a long run shows how far it got.
  if ((run % 100 == 0)); then
    echo "$run runs, $(($(date +%s) - start)) s, ${#count[@]} distinct" >&2
  fi
done
end=$(date +%s)

echo "exporter: $exporter"
echo "programs: ${programs[*]}"
echo "runs: $runs at -j $jobs in $((end - start)) s"
echo "distinct results: ${#count[@]}"
for digest in "${!count[@]}"; do
  echo "  $digest: ${count[$digest]} runs (first: run ${example[$digest]})"
  sed 's/^/    /' "$work/detail-${example[$digest]}"
done
[ "${#count[@]}" -eq 1 ]
