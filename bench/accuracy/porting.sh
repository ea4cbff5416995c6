#!/usr/bin/env bash
# Name porting on the accuracy corpus: every pair of builds of run.sh is
# diffed with --port-names, the unstripped build as the primary and the
# stripped build as the secondary, and the ported names are scored against
# the stripped build's unstripped twin (bench/accuracy/portingscore.py).
#
#   bench/accuracy/porting.sh [-t CONFIDENCE] [-s "T1,T2,..."] [-c CONFIG] [-p "PROGRAM..."]
#
# -t is the minimum confidence the diffs run with (default: the program's
# own default); -s adds a table of other thresholds, scored from a second set
# of diffs at minimum confidence 0. Writes
# docs/accuracy-porting.md and puts it into docs/accuracy.md (between the
# "name porting" marks, added at the end when missing).
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh source-path=SCRIPTDIR
. "$HERE/common.sh"
THRESHOLD=""
SWEEP=""
COMMAND="bench/accuracy/porting.sh${*:+ $*}"
while getopts "t:s:c:p:" option; do
    case $option in
    t) THRESHOLD=$OPTARG ;;
    s) SWEEP=$OPTARG ;;
    c) CONFIG=$(realpath "$OPTARG") ;;
    p) PROGRAMS=$OPTARG ;;
    *)
        echo "usage: porting.sh [-t CONFIDENCE] [-s \"T1,T2,...\"] [-c CONFIG] [-p \"PROGRAM...\"]" >&2
        exit 2
        ;;
    esac
done

if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" -j "$JOBS" --target velmora >/dev/null
# The corpus is built (or brought up to date) only when an export is
# missing: a shared corpus is left as it is.
read -r -a corpus <<<"$PROGRAMS"
for pair in $VERSION_PAIRS; do corpus+=("${pair%%:*}" "${pair##*:}"); done
for program in "${corpus[@]}"; do
    if ! ls "$WORK/export/$program"-*.debug.callGraph >/dev/null 2>&1; then
        cmake --build "$BUILD" -j "$JOBS" --target velmora-export >/dev/null
        mapfile -t unique < <(printf '%s\n' "${corpus[@]}" | sort -u)
        VELMORA_BUILD_DIR=$BUILD JOBS=$JOBS "$HERE/corpus.sh" "${unique[@]}"
        break
    fi
done

RUN=$WORK/run-porting
rm -rf "$RUN"
mkdir -p "$RUN"
cp "$CONFIG" "$RUN/config.xml"
list=$RUN/pairs.txt
add_pair() {
    local kind=$1 pair=$2 primary=$3 secondary=$4
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$kind" "$pair" "$WORK/export/$primary.debug" \
        "$WORK/export/$secondary" "$WORK/export/$secondary.debug" \
        "$RUN/$primary.debug vs $secondary.names.json" >>"$list"
}
for kind in gcc-O0/gcc-O3 gcc-O1/gcc-O3 gcc-O2/gcc-O3 gcc-O2/gcc-Os gcc-O2/clang-O2 \
    clang-O0/clang-O2; do
    for program in $PROGRAMS; do
        add_pair "$kind" "$program $kind" "$program-${kind%/*}" "$program-${kind#*/}"
    done
done
for pair in $VERSION_PAIRS; do
    add_pair "versions gcc-O2" "${pair%%:*}/${pair##*:} gcc-O2" "${pair%%:*}-gcc-O2" "${pair##*:}-gcc-O2"
done

# The diffs are short: one after the other. The differ writes its
# configuration back when it ends: it gets a copy. The exports' programs are
# not beside them, so no named copy is written (the warning is dropped).
# Diffs into $1 with the options that follow.
run_diffs() {
    local into=$1
    shift
    mkdir -p "$into"
    while IFS=$'\t' read -r _ _ primary secondary _ _; do
        "$BUILD/velmora" -i "$primary" -j "$secondary" -o "$into" -c "$RUN/config.xml" \
            --port-names "$@" >/dev/null 2>"$RUN/stderr.txt" || {
            cat "$RUN/stderr.txt" >&2
            echo "porting.sh: velmora failed on $primary vs $secondary" >&2
            exit 1
        }
    done <"$list"
}
confidence=()
[ -n "$THRESHOLD" ] && confidence=(--port-min-confidence "$THRESHOLD")
start=$(date +%s)
run_diffs "$RUN" "${confidence[@]}"
seconds=$(($(date +%s) - start))
used=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["minConfidence"])' "$(cut -f 6 "$list" | head -n 1)")
if [ -n "$SWEEP" ]; then
    run_diffs "$RUN/sweep" --port-min-confidence 0
    sed "s|\t$RUN/\([^\t]*\)\$|\t$RUN/sweep/\1|" "$list" >"$RUN/sweep/pairs.txt"
fi
revision=$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)

TABLE=$ROOT/docs/accuracy-porting.md
{
    echo "<!-- name porting: written by bench/accuracy/porting.sh -->"
    echo "## Name porting"
    echo
    echo "Written by \`bench/accuracy/porting.sh\` (see docs/porting.md)."
    echo
    echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'), velmora revision $revision, configuration ${CONFIG#"$ROOT"/}"
    echo "- Machine: $(uname -srm), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores"
    echo "- Command: \`$COMMAND\`"
    echo "- $(wc -l <"$list") diffs with \`--port-names\` at minimum confidence $used in $seconds s"
    echo
    echo "Each diff has the unstripped build as the primary and the stripped build as the"
    echo "secondary. A ported name is counted when the stripped build's unstripped twin"
    echo "names a function at its address, and correct when that name is the ported one"
    echo "(gcc's clone names such as f.isra.0 count as names of their own). Could be"
    echo "ported: the secondary's unnamed, non-imported functions whose name in the twin is"
    echo "the name of exactly one function of the primary. Precision = correct / counted,"
    echo "recall = correct / could be ported, counts summed over the programs of a row."
    echo "A name is ported when its match's porting confidence, the larger of the"
    echo "configured confidence of the step that made the match and the match's similarity,"
    echo "reaches the minimum confidence."
    python3 "$HERE/portingscore.py" summary "$list" "$used" 2>"$RUN/scores.csv"
    if [ -n "$SWEEP" ]; then
        echo
        echo "Other thresholds, scored from diffs at minimum confidence 0 (see"
        echo "portingscore.py for how a name that would land on two functions is counted):"
        python3 "$HERE/portingscore.py" sweep "$RUN/sweep/pairs.txt" "0,$SWEEP" 2>>"$RUN/scores.csv"
    fi
    echo "<!-- end of name porting -->"
} >"$TABLE"

MARKDOWN=$ROOT/docs/accuracy.md
if grep -q '^<!-- name porting' "$MARKDOWN"; then
    sed -i '/^<!-- name porting/,/^<!-- end of name porting -->/d' "$MARKDOWN"
    cat "$TABLE" >>"$MARKDOWN"
else
    { echo; cat "$TABLE"; } >>"$MARKDOWN"
fi
echo "porting.sh: $(wc -l <"$list") diffs scored in $(($(date +%s) - start)) s; wrote $TABLE and $MARKDOWN" >&2
