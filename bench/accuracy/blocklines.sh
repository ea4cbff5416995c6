#!/usr/bin/env bash
# Block accuracy by source lines: rebuilds the training programs of the
# accuracy corpus with line tables (-g, which leaves the code as it is; every
# build is checked), then scores the basic block matches of a run of
# bench/accuracy/run.sh by whether the two blocks' matched instructions come
# from the same source line.
#
#   bench/accuracy/blocklines.sh [RUN]     (default: the "shipped" run)
#
# RUN is a results folder of run.sh (work/run-<label>). Only pairs of two gcc
# builds of one program are scored (clang attributes lines differently, and
# versions have other line numbers), and only inside function matches that
# the symbol names confirm. Writes the share of "same line" block matches per
# block step to standard output.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
WORK=${VELMORA_ACCURACY_WORK:-$HERE/work}
RUN=${1:-$WORK/run-shipped}
LINES=$WORK/lines
PROGRAMS="zlib bzip2 lua5.4"

[ -d "$RUN" ] || {
    echo "blocklines.sh: no results folder $RUN; run bench/accuracy/run.sh first" >&2
    exit 1
}
mkdir -p "$LINES/src"
for program in $PROGRAMS; do
    source=$(find "$WORK/src" -maxdepth 1 -type d -name "$program-[0-9]*" | sort | tail -n 1)
    [ -n "$source" ] || {
        echo "blocklines.sh: no source of $program in $WORK/src; run bench/accuracy/run.sh first" >&2
        exit 1
    }
    [ -d "$LINES/src/$(basename "$source")" ] || cp -r "$source" "$LINES/src/"
done
# shellcheck disable=SC2086 # the program list is split on purpose
VELMORA_ACCURACY_WORK=$LINES VELMORA_CORPUS_CFLAGS=-g "$HERE/corpus.sh" $PROGRAMS
python3 "$HERE/blocklines.py" "$WORK/bin" "$LINES/bin" "$RUN"
