#!/usr/bin/env bash
# Counts the instructions that function matching executes on the synthetic
# pairs, under callgrind: a count that does not vary from run to run or with
# the load of the machine, unlike the phase's time. It shows how the work
# grows with the number of functions; the time adds what the memory costs.
#
# usage: bench/perf/instructions.sh [-b VELMORA] [-s "SIZES"]
#   -b VELMORA  the velmora binary, default build/velmora
#   -s SIZES    synthetic sizes, default "100000 1000000" (bench/perf/run.sh
#               writes the pairs; about 2 and 10 minutes here)
# Loading runs uninstrumented; instrumentation starts when the log shows its
# "setup:" line (so a count varies by about 1 % with how soon that is seen),
# and the counts are dumped at its "function matching:" line. Prints
# per size the instructions of matchFunctions (inclusive) and the growth
# exponent between successive sizes (1 is linear).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${VELMORA_PERF_WORK:-$root/bench/perf/work}
binary=$root/build/velmora
sizes="100000 1000000"
while getopts "b:s:" option; do
  case $option in
    b) binary=$(realpath "$OPTARG") ;;
    s) sizes=$OPTARG ;;
    *) sed -n '2,14p' "$0"; exit 2 ;;
  esac
done
command -v valgrind >/dev/null || { echo "instructions.sh: valgrind is needed" >&2; exit 1; }
[ -f "$work/Corvane-t2.xml" ] || { echo "instructions.sh: run bench/perf/run.sh first" >&2; exit 1; }

# Waits until `file` has a line matching `pattern` while process `pid` lives.
wait_for() {
  local file=$1 pattern=$2 pid=$3
  until grep -q "$pattern" "$file" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "instructions.sh: velmora ended early" >&2; exit 1; }
    sleep 0.05
  done
}

previous_size="" previous_count=""
for size in $sizes; do
  pair=$work/synth/synth-$size
  [ -f "$pair-1.flowGraphs" ] || { echo "instructions.sh: no $pair-1 (run bench/perf/run.sh -p synth -s $size)" >&2; exit 1; }
  out=$work/instructions/$size
  rm -rf "$out" && mkdir -p "$out"
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out/callgrind.out" \
    "$binary" -c "$work/Corvane-t2.xml" -i "$pair-1" -j "$pair-2" -o "$out" -b -l -v \
    2>"$out/log" &
  pid=$!
  wait_for "$out/log" '"setup:' "$pid"
  callgrind_control -i on "$pid" >/dev/null 2>&1
  wait_for "$out/log" '"function matching:' "$pid"
  callgrind_control -d "$pid" >/dev/null 2>&1
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  # The dump taken at the line (part 1); the file written at the kill is not
  # read.
  callgrind_annotate --inclusive=yes "$out/callgrind.out.1" >"$out/annotated" 2>/dev/null || true
  count=$(awk '/matchFunctions\(CMatchingContext&\) \[/ { gsub(",", "", $1); print $1; exit }' \
    "$out/annotated")
  [ -n "$count" ] || { echo "instructions.sh: no count for matchFunctions at $size" >&2; exit 1; }
  if [ -n "$previous_count" ]; then
    exponent=$(python3 -c "import math; print('%.3f' % (math.log($count / $previous_count) / math.log($size / $previous_size)))")
    echo "synth-$size: $count instructions in function matching; growth from $previous_size: $exponent"
  else
    echo "synth-$size: $count instructions in function matching"
  fi
  previous_size=$size previous_count=$count
  rm -f "$out"/*.Tavrel "$out"/*.results
done
