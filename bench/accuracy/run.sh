#!/usr/bin/env bash
# Accuracy benchmark: builds the corpus (cached), diffs every pair of builds
# with one configuration, scores the function matches against the symbol
# names of the unstripped builds and rewrites docs/accuracy.md and
# docs/accuracy.csv.
#
#   bench/accuracy/run.sh [-c CONFIG] [-l LABEL] [-p "PROGRAM..."] [-o CSV] [-f]
#
# CONFIG defaults to config/Corvane.xml, LABEL to "shipped". The rows of
# LABEL in docs/accuracy.csv are replaced; rows of other labels stay, so the
# report shows every configuration scored so far side by side (for example
# "before" and "after" a change of the configuration). -p limits the run to
# some programs (default: all). zlib, bzip2, the lua builds, libyaml and lzo2 are the
# training programs, every other program is held out. -o writes the CSV
# there and the report beside it (same name, .md) instead of into docs/.
# VELMORA_DIFFER names another velmora binary to diff with (for example
# the one of a baseline, for "before" figures); the build's is the default.
# bench/accuracy/hand-Corvane.xml is the shipped configuration as it was
# with the hand-weighted "function: similarity assignment" (the "before" of
# the learned pair score).
# -f scores gcc's clones (f.isra.0, f.constprop.0, f.part.0) as f itself: a
# match of f with its specialised copy counts as right, and names that then
# occur twice on a side leave the truth.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh source-path=SCRIPTDIR
. "$HERE/common.sh"
DIFFER=${VELMORA_DIFFER:-$BUILD/velmora}
LABEL=shipped
CSV=$ROOT/docs/accuracy.csv
MARKDOWN=$ROOT/docs/accuracy.md

FOLD=()
while getopts "c:l:p:o:f" option; do
    case $option in
    c) CONFIG=$(realpath "$OPTARG") ;;
    l) LABEL=$OPTARG ;;
    f) FOLD=(--fold-clones) ;;
    p) PROGRAMS=$OPTARG ;;
    o)
        CSV=$(realpath -m "$OPTARG")
        MARKDOWN=${CSV%.csv}.md
        ;;
    *)
        echo "usage: run.sh [-c CONFIG] [-l LABEL] [-p \"PROGRAM...\"] [-o CSV] [-f]" >&2
        exit 2
        ;;
    esac
done
start=$(date +%s)

bash "$ROOT/scripts/install-deps.sh" --bench
if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" -j "$JOBS" --target velmora velmora-export velmora-accuracy >/dev/null

corpus=()
for program in $PROGRAMS; do corpus+=("$program"); done
versions=()
for pair in $VERSION_PAIRS; do
    case " $PROGRAMS " in
    *" lua5.4 "*) versions+=("$pair") ;;
    esac
done
for pair in "${versions[@]}"; do
    for program in "${pair%%:*}" "${pair##*:}"; do
        case " ${corpus[*]} " in
        *" $program "*) ;;
        *) corpus+=("$program") ;;
        esac
    done
done
VELMORA_BUILD_DIR=$BUILD JOBS=$JOBS "$HERE/corpus.sh" "${corpus[@]}"

group_of() {
    case $1 in
    zlib | bzip2 | lua* | libyaml | lzo2) echo training ;;
    *) echo held-out ;;
    esac
}

# One line per pair: group, kind, pair, primary, secondary, results log.
RUN=$WORK/run-$LABEL
rm -rf "$RUN"
mkdir -p "$RUN"
# The differ writes its configuration back when it ends: it gets a copy.
cp "$CONFIG" "$RUN/config.xml"
list=$RUN/pairs.txt
add_pair() {
    local group=$1 kind=$2 pair=$3 primary=$4 secondary=$5
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$group" "$kind" "$pair" "$WORK/export/$primary" \
        "$WORK/export/$secondary" "$RUN/$primary vs $secondary.results" >>"$list"
}
for program in $PROGRAMS; do
    group=$(group_of "$program")
    for kind in gcc-O0/gcc-O3 gcc-O1/gcc-O3 gcc-O2/gcc-O3 gcc-O2/gcc-Os gcc-O2/clang-O2 \
        clang-O0/clang-O2; do
        add_pair "$group" "$kind" "$program $kind" "$program-${kind%/*}" "$program-${kind#*/}"
    done
done
for pair in "${versions[@]}"; do
    old=${pair%%:*}
    new=${pair##*:}
    add_pair "$(group_of "$new")" "versions gcc-O2" "$old/$new gcc-O2" "$old-gcc-O2" "$new-gcc-O2"
done

diff_start=$(date +%s)
# Each diff gets its own copy of the configuration, which it writes back.
# shellcheck disable=SC2016 # the inner script expands its own arguments
cut -f 4,5 "$list" | tr '\t' '\n' | tr '\n' '\0' | xargs -0 -n 2 -P "$JOBS" sh -c '
    config="$1/config-$$.xml"
    cp "$2" "$config"
    "$0" -i "$3" -j "$4" -o "$1" -l -c "$config"
    status=$?
    rm -f "$config"
    [ $status -eq 0 ] || echo "run.sh: velmora failed ($status) on $3 vs $4" >&2
    exit $status' "$DIFFER" "$RUN" "$RUN/config.xml"
diff_seconds=$(($(date +%s) - diff_start))

mkdir -p "$(dirname "$CSV")"
if [ -f "$CSV" ]; then
    grep -v "^\"$LABEL\"," "$CSV" >"$RUN/rows.csv" || true
    mv "$RUN/rows.csv" "$CSV"
fi
revision=$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)
differ="velmora revision $revision"
if [ -n "${VELMORA_DIFFER:-}" ]; then
    differ="velmora binary $DIFFER"
fi
# The version of the learned models the build has, where the configuration
# uses them.
if grep -q '"function: learned' "$CONFIG"; then
    differ+=", learned pair score $(md5sum "$ROOT/src/matching/pairscore/model.json" | cut -c1-12)"
    if grep -q '"function: learned verification"' "$CONFIG"; then
        differ+=", learned verification $(md5sum "$ROOT/src/matching/pairscore/verify.json" | cut -c1-12)"
    fi
fi
"$BUILD/velmora-accuracy" note "$LABEL" \
    "$(date -u '+%Y-%m-%d %H:%M UTC'), configuration ${CONFIG#"$ROOT"/} (sha1 $(sha1sum "$CONFIG" | cut -c1-12)), $differ, $(wc -l <"$list") pairs diffed in $diff_seconds s${FOLD:+, gcc clone names folded}" \
    "$CSV"
"$BUILD/velmora-accuracy" steps "$LABEL" "$CONFIG" "$CSV"
"$BUILD/velmora-accuracy" score "${FOLD[@]}" "$LABEL" "$list" "$CSV"

# The reliability of the learned step's confidences, for the shipped
# configuration's run (kept for the report like the name porting table).
if [ "$CSV" = "$ROOT/docs/accuracy.csv" ] && [ -z "${FOLD[*]}" ] &&
    grep -q '"function: learned similarity assignment"' "$CONFIG"; then
    {
        echo "<!-- reliability: written by bench/accuracy/run.sh -->"
        echo "## Reliability of the learned step's confidences"
        echo
        echo "Run \"$LABEL\": the matches of \"function: learned similarity assignment\" by"
        echo "confidence (the model's calibrated probability), with the share of them that"
        echo "is right, scored as above (bench/accuracy/reliability.py)."
        python3 "$HERE/reliability.py" "$BUILD/velmora-accuracy" "$RUN"
        echo "<!-- end of reliability -->"
    } >"$ROOT/docs/accuracy-reliability.md"
fi

versions_of() {
    local program dir
    for program in "$@"; do
        dir=$(find "$WORK/src" -maxdepth 1 -type d -name "$program-[0-9]*" | sort | tail -n 1)
        printf '%s %s, ' "$program" "$(cd "$dir" && dpkg-parsechangelog -S Version 2>/dev/null)"
    done | sed 's/, $//'
}
{
    echo "# Matching accuracy"
    echo
    echo "Written by \`bench/accuracy/run.sh\` (see the README, section \"Accuracy benchmark\")."
    echo
    echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "- Machine: $(uname -srm), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores"
    echo "- Compilers: $(gcc --version | head -n 1); $(clang --version | head -n 1)"
    echo "- Programs (Debian bookworm source packages): $(versions_of zlib bzip2 lua5.2 lua5.3 lua5.4 sqlite3 expat pcre2)"
    echo "- Training programs: zlib, bzip2, lua (the configuration was tuned on them, and the learned pair score trained: its training rows are in-sample); held out: sqlite3, expat, pcre2"
    echo
    echo "Every build is diffed as a stripped copy (\`strip --strip-all\`, exported with"
    echo "\`velmora-export\`); its unstripped twin gives the truth. Truth pairs are the"
    echo "non-imported functions of the stripped exports whose symbol name is unique on each"
    echo "side and present on both. A reported match is counted when both of its functions"
    echo "have a symbol name (equal names that are not unique on a side are left out: the"
    echo "truth is unknown there) and is correct when it is a truth pair. Precision ="
    echo "correct / counted, recall = correct / truth pairs; counts are summed over the pairs"
    echo "of a row before dividing. \"matches\" includes the matches of unnamed and imported"
    echo "functions, which are not scored."
    echo
    "$BUILD/velmora-accuracy" report "$CSV"
    if [ "$CSV" = "$ROOT/docs/accuracy.csv" ] && [ -f "$ROOT/docs/accuracy-reliability.md" ]; then
        echo
        cat "$ROOT/docs/accuracy-reliability.md"
    fi
    # The name porting table of bench/accuracy/porting.sh stays in the report.
    if [ "$CSV" = "$ROOT/docs/accuracy.csv" ] && [ -f "$ROOT/docs/accuracy-porting.md" ]; then
        echo
        cat "$ROOT/docs/accuracy-porting.md"
    fi
} >"$MARKDOWN"
echo "run.sh: $LABEL scored in $(($(date +%s) - start)) s; wrote $MARKDOWN and $CSV" >&2
