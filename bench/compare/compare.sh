#!/usr/bin/env bash
# Diffs every pair of builds of the accuracy corpus with two velmora binaries
# and compares what they wrote, file by file: the text results log, the
# compressed results document (its Date element left out) and, for the
# first pair of each program, every isomorphism XML file. Used to show that a
# change leaves every result as it was.
#
#   bench/compare/compare.sh OLD_VELMORA NEW_VELMORA [EXPORT_DIR]
#
# EXPORT_DIR defaults to bench/accuracy/work/export (made by
# bench/accuracy/corpus.sh). Both binaries run with the shipped configuration.
# Prints one line per pair that differs and a count at the end; exits 1 when
# any pair differs or a run fails.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
OLD=$(realpath "$1")
NEW=$(realpath "$2")
EXPORTS=$(realpath "${3:-${VELMORA_ACCURACY_WORK:-$ROOT/bench/accuracy/work}/export}")
CONFIG=$ROOT/config/Corvane.xml
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Stripped builds only: <program>-<compiler>-<opt>.callGraph without .debug.
mapfile -t bases < <(find "$EXPORTS" -maxdepth 1 -name '*.callGraph' ! -name '*.debug.callGraph' |
    sed 's/\.callGraph$//' | sort)

normalised() { # the content of one results file, dates left out
    case $1 in
    *.Tavrel) zcat "$1" | grep -v '<Date>' ;;
    *) cat "$1" ;;
    esac
}

pairs=0
differing=0
declare -A xmlDone
for primary in "${bases[@]}"; do
    for secondary in "${bases[@]}"; do
        [ "$primary" \< "$secondary" ] || continue
        program=$(basename "$primary" | sed -E 's/-(gcc|clang)-O.$//')
        [ "$program" = "$(basename "$secondary" | sed -E 's/-(gcc|clang)-O.$//')" ] || continue
        switches=(-l -b)
        if [ -z "${xmlDone[$program]:-}" ]; then
            switches+=(-x)
            xmlDone[$program]=1
        fi
        for side in old new; do
            binary=$OLD
            [ $side = new ] && binary=$NEW
            mkdir -p "$WORK/$side"
            rm -rf "${WORK:?}/$side"/*
            if ! "$binary" -c "$CONFIG" -i "$primary" -j "$secondary" -o "$WORK/$side" \
                "${switches[@]}"; then
                echo "run failed: $side $(basename "$primary") vs $(basename "$secondary")"
                differing=$((differing + 1))
            fi
        done
        pairs=$((pairs + 1))
        same=1
        while IFS= read -r file; do
            if ! cmp -s <(normalised "$WORK/old/$file") <(normalised "$WORK/new/$file"); then
                same=0
                echo "differs: $file"
            fi
        done < <(cd "$WORK/old" && find . -type f | sort)
        if [ "$(cd "$WORK/old" && find . -type f | sort)" != "$(cd "$WORK/new" && find . -type f | sort)" ]; then
            same=0
            echo "file lists differ: $(basename "$primary") vs $(basename "$secondary")"
        fi
        [ $same = 1 ] || differing=$((differing + 1))
    done
done
echo "$pairs pairs compared, $differing differ"
[ "$differing" = 0 ]
