#!/usr/bin/env bash
# Measures velmora at scale: per phase wall time and peak memory on a large
# real pair (two LLVM releases), a medium real pair and synthetic pairs of
# 10^3 to 10^6 functions, against the floor of reading the inputs.
#
# usage: bench/perf/run.sh [-b VELMORA]... [-s "SIZES"] [-p PAIRS] [-t SECONDS]
#                          [-T "THREADS"] [-r REPEATS] [-c CPUS]
#   -b VELMORA  a velmora binary to measure (repeatable: each pair is run with
#               every binary in turn, so that before/after figures come from
#               one run); default build/velmora
#   -s SIZES    synthetic sizes, default "1000 10000 100000 1000000"
#   -p PAIRS    which pairs: any of "llvm medium synth", default all three
#   -t SECONDS  time limit of one diff, default 900
#   -T THREADS  thread counts (Threads/@use) to run every binary with,
#               default "1 2"; a binary at a count is one column "B<n>"
#   -r REPEATS  runs of every binary at every count, default 1; each run is
#               a row, and the growth table uses the median of a phase over
#               the runs, since a phase of a few seconds varies between runs
#   -c CPUS     run the diffs and the floors on these processors only
#               (taskset -c CPUS, for example 0,1 for two cores)
# The floors are the time to decompress the four input files to /dev/null
# with zcat and with the fastest decoder found (igzip of ISA-L, else
# libdeflate-gunzip, else zcat again), each the median of three runs taken in
# turn.
# Inputs and results go to bench/perf/work (VELMORA_PERF_WORK overrides it);
# the tables are printed and kept in work/results.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${VELMORA_PERF_WORK:-$root/bench/perf/work}
bash "$root/scripts/install-deps.sh" --bench
binaries=()
sizes="1000 10000 100000 1000000"
pairs="llvm medium synth"
limit=900
thread_counts="1 2"
repeats=1
cpus=""
while getopts "b:s:p:t:T:r:c:" option; do
  case $option in
    b) binaries+=("$(realpath "$OPTARG")") ;;
    s) sizes=$OPTARG ;;
    p) pairs=$OPTARG ;;
    t) limit=$OPTARG ;;
    T) thread_counts=$OPTARG ;;
    r) repeats=$OPTARG ;;
    c) cpus=$OPTARG ;;
    *) sed -n '2,26p' "$0"; exit 2 ;;
  esac
done
[ "${#binaries[@]}" -gt 0 ] || binaries=("$root/build/velmora")
pin=()
[ -z "$cpus" ] || pin=(taskset -c "$cpus")
if command -v igzip >/dev/null; then
  decoder=(igzip -dc)
elif command -v libdeflate-gunzip >/dev/null; then
  decoder=(libdeflate-gunzip -c)
else
  decoder=(zcat)
fi
export_tool=$root/build/velmora-export
synth_tool=$root/build/velmora-synth
mkdir -p "$work"
# The differ writes its configuration back when it ends: it gets a copy, and
# a home of its own so that no user configuration is read.
for threads in $thread_counts; do
  sed "s|<Threads use=\"[^\"]*\"|<Threads use=\"$threads\"|" "$root/config/Corvane.xml" \
    >"$work/Corvane-t$threads.xml"
done
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CONFIG_DIRS=$work/home/etc
mkdir -p "$HOME"

# Fetches a Debian package's shared library without installing it:
# unpack PACKAGE GLOB DESTINATION
unpack() {
  local package=$1 glob=$2 destination=$3 deb
  [ -f "$destination" ] && return
  mkdir -p "$work/deb"
  (cd "$work/deb" && ls "${package}"_*.deb >/dev/null 2>&1 || apt-get download -qq "$package")
  deb=$(ls "$work/deb/${package}"_*.deb | head -n 1)
  rm -rf "$work/deb/$package" && dpkg-deb -x "$deb" "$work/deb/$package"
  cp "$(find "$work/deb/$package" -name "$glob" -type f | head -n 1)" "$destination"
}

# Exports a program unless its export exists: export_once DIRECTORY NAME
export_once() {
  [ -f "$1/$2.callGraph" ] && [ -f "$1/$2.flowGraphs" ] && return
  "$export_tool" -j 2 -o "$1" "$1/$2"
}

# Measures one pair with every binary at every thread count:
# measure LABEL DIRECTORY PRIMARY SECONDARY
measure() {
  local label=$1 directory=$2 primary=$3 secondary=$4 start end binary threads index=0
  local files=("$directory/$primary".{callGraph,flowGraphs} "$directory/$secondary".{callGraph,flowGraphs})
  local zcat_runs=() decoder_runs=() zcat_seconds decoder_seconds decompressed
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    "${pin[@]}" zcat "${files[@]}" >/dev/null
    end=$(date +%s.%N)
    zcat_runs+=("$(echo "$end - $start" | bc)")
    start=$(date +%s.%N)
    "${pin[@]}" "${decoder[@]}" "${files[@]}" >/dev/null
    end=$(date +%s.%N)
    decoder_runs+=("$(echo "$end - $start" | bc)")
  done
  zcat_seconds=$(printf '%s\n' "${zcat_runs[@]}" | sort -g | sed -n 2p)
  decoder_seconds=$(printf '%s\n' "${decoder_runs[@]}" | sort -g | sed -n 2p)
  decompressed=$(zcat "${files[@]}" | wc -c)
  # Runs in turn (every binary once, then again), so that a change in the
  # load of the machine falls on all of them alike.
  for _ in $(seq "$repeats"); do
    for binary in "${binaries[@]}"; do
      for threads in $thread_counts; do
        index=$((index + 1))
        local out="$work/out/$label-$index"
        rm -rf "$out" && mkdir -p "$out"
        local status=0
        /usr/bin/time -f "%e %M" -o "$out/time" "${pin[@]}" timeout "$limit" "$binary" -v \
          -c "$work/Corvane-t$threads.xml" -i "$directory/$primary" -j "$directory/$secondary" \
          -o "$out" -b -l 2>"$out/log" || status=$?
        python3 "$root/bench/perf/summarize.py" row "$label" "$binary, $threads thread(s)" \
          "$status" "$zcat_seconds" "$decompressed" "$out/time" "$out/log" \
          "$(uptime | sed 's/.*load average: //')" "${decoder[0]}" "$decoder_seconds" \
          >>"$work/rows.tsv"
        tail -n 1 "$work/rows.tsv"
        # The results are not kept: only the figures are.
        rm -f "$out"/*.Tavrel "$out"/*.results
      done
    done
  done
}

: >"$work/rows.tsv"
for pair in $pairs; do
  case $pair in
    llvm)
      mkdir -p "$work/llvm"
      unpack libllvm14 'libLLVM-14.so*' "$work/llvm/libLLVM-14.so"
      unpack libllvm15 'libLLVM-15.so*' "$work/llvm/libLLVM-15.so"
      export_once "$work/llvm" libLLVM-14.so
      export_once "$work/llvm" libLLVM-15.so
      measure llvm "$work/llvm" libLLVM-14.so libLLVM-15.so
      ;;
    medium)
      # The accuracy corpus's largest program built with gcc -O2 and -O3
      # when it has been built; otherwise two releases of the Lua library.
      corpus=$root/bench/accuracy/work/bin
      program=""
      if [ -d "$corpus" ]; then
        program=$(find "$corpus" -name '*-gcc-O2' -type f -printf '%s %f\n' | sort -n |
          tail -n 1 | sed 's/^[0-9]* //; s/-gcc-O2$//')
      fi
      if [ -n "$program" ] && [ -f "$corpus/$program-gcc-O3" ]; then
        mkdir -p "$work/medium"
        cp "$corpus/$program-gcc-O2" "$corpus/$program-gcc-O3" "$work/medium/"
        export_once "$work/medium" "$program-gcc-O2"
        export_once "$work/medium" "$program-gcc-O3"
        measure "$program-O2-O3" "$work/medium" "$program-gcc-O2" "$program-gcc-O3"
      else
        mkdir -p "$work/lua"
        unpack liblua5.3-0 'liblua5.3.so.0*' "$work/lua/liblua5.3.so"
        unpack liblua5.4-0 'liblua5.4.so.0*' "$work/lua/liblua5.4.so"
        export_once "$work/lua" liblua5.3.so
        export_once "$work/lua" liblua5.4.so
        measure lua5.3-5.4 "$work/lua" liblua5.3.so liblua5.4.so
      fi
      ;;
    synth)
      mkdir -p "$work/synth"
      for n in $sizes; do
        base=$work/synth/synth-$n
        [ -f "$base-1.flowGraphs" ] || "$synth_tool" -n "$n" -s 1 --name "synth-$n-1" -o "$base-1"
        [ -f "$base-2.flowGraphs" ] || "$synth_tool" -n "$n" -s 1 -m 2 --name "synth-$n-2" -o "$base-2"
        measure "synth-$n" "$work/synth" "synth-$n-1" "synth-$n-2"
      done
      ;;
  esac
done
python3 "$root/bench/perf/summarize.py" tables "$work/rows.tsv" | tee "$work/results.md"
