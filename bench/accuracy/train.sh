#!/usr/bin/env bash
# Retrains the learned pair score (src/matching/pairscore/model.json and
# calibration.tsv) from the training programs of the accuracy corpus (zlib,
# bzip2, lua; the held-out programs are never read):
#
#   bench/accuracy/train.sh
#
# Pass 1 diffs every training pair with config/Corvane.xml's steps and the
# hand-weighted "function: similarity assignment", writing the evidence of
# every candidate pair the step scores (VELMORA_PAIR_EVIDENCE); a first model
# is trained on it and built in. Pass 2 diffs the same pairs with "function:
# learned similarity assignment" in its place, so that the model also learns
# from the candidates it meets itself, and the final model is trained on the
# evidence of both passes and calibrated on the pairs pass 2 accepted; the
# model of "function: learned verification" (verify.json) is trained on the
# matches pass 2 made (see train.py). XGBoost runs on one thread with fixed seeds: the same corpus
# and differ give the same model. The work files go to $WORK/train.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh source-path=SCRIPTDIR
. "$HERE/common.sh"
# Training programs only (the version pairs of lua come with lua5.4);
# TRAIN_PROGRAMS may name others of them (libyaml, lzo2: docs/matching.md
# says why the shipped model is trained without them).
PROGRAMS=${TRAIN_PROGRAMS:-"zlib bzip2 lua5.4"}
OUT=$WORK/train-$(basename "$ROOT")
MODEL=$ROOT/src/matching/pairscore/model.json
CALIBRATION=$ROOT/src/matching/pairscore/calibration.tsv
VERIFICATION=$ROOT/src/matching/pairscore/verify.json

rm -rf "$OUT"
mkdir -p "$OUT/names" "$OUT/evidence1" "$OUT/evidence2"
hand=$CONFIG
sed -e 's/"function: learned similarity assignment"/"function: similarity assignment"/' \
    -e '/"function: learned verification"/d' "$hand" >"$OUT/hand.xml"
# Pass 2 also runs the learned verification, taking nothing back, for the
# evidence of the matches of whole diffs.
sed -e 's/"function: similarity assignment"/"function: learned similarity assignment"/' \
    -e '/"function: learned similarity assignment"/a\
        <Step algorithm="function: learned verification" confidence="0" threshold="0" />' \
    "$OUT/hand.xml" >"$OUT/learned.xml"

rebuild() {
    cmake -S "$ROOT" -B "$BUILD" >/dev/null
    cmake --build "$BUILD" -j "$JOBS" --target velmora velmora-accuracy >/dev/null
}
diff_training() { # config evidence-folder label
    VELMORA_PAIR_EVIDENCE=$2 VELMORA_ACCURACY_WORK=$WORK VELMORA_BUILD_DIR=$BUILD JOBS=$JOBS \
        "$HERE/run.sh" -c "$1" -l "$3" -p "$PROGRAMS" -o "$OUT/$3.csv"
}

rebuild
diff_training "$OUT/hand.xml" "$OUT/evidence1" pass1
for file in "$WORK"/export/*.callGraph; do
    base=$(basename "$file" .callGraph)
    case $base in
    *.debug) continue ;;
    zlib-* | bzip2-* | lua* | libyaml-* | lzo2-*) "$BUILD/velmora-accuracy" names "$WORK/export/$base" >"$OUT/names/$base.names" ;;
    esac
done
python3 "$HERE/train.py" "$MODEL" "$CALIBRATION" "$VERIFICATION" "$OUT/names" "$OUT/evidence1"
rebuild
diff_training "$OUT/learned.xml" "$OUT/evidence2" pass2
python3 "$HERE/train.py" "$MODEL" "$CALIBRATION" "$VERIFICATION" "$OUT/names" "$OUT/evidence1" "$OUT/evidence2"
rebuild
echo "train.sh: model $(md5sum "$MODEL" | cut -c1-12) written to $MODEL" >&2
