#!/usr/bin/env bash
# What a patch changed, measured on real Debian security updates: each pair of
# bench/patch/builds.sh is diffed stripped (--json), and the change classes
# are scored against the truth of the unstripped builds (truth.py); the same
# diff by the baseline binary gives the function matching before. Also the
# time and peak memory of the diff with and without the change classes.
#
#   bench/patch/run.sh [pair...]
#
# Environment: VELMORA_BUILD_DIR (default build/), VELMORA_BASELINE (an earlier
# velmora for the matching figures; none when unset), VELMORA_PATCH_WORK
# (default bench/patch/work), RUNS (timed runs of each variant, default 3).
# Prints one line of figures per pair and the scores as JSON into
# $VELMORA_PATCH_WORK/scores/<pair>.json.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
WORK=${VELMORA_PATCH_WORK:-$HERE/work}
BUILD=${VELMORA_BUILD_DIR:-$ROOT/build}
BASELINE=${VELMORA_BASELINE:-}
RUNS=${RUNS:-3}
export VELMORA_PATCH_WORK=$WORK

"$HERE/builds.sh" "$@"
pairs=("$@")
if [ ${#pairs[@]} -eq 0 ]; then
    pairs=($(ls "$WORK/bin" | sed -n 's/-before$//p'))
fi

config="$WORK/Corvane.xml"
cp "$ROOT/config/Corvane.xml" "$config"
mkdir -p "$WORK/out" "$WORK/scores" "$WORK/baseline"
export XDG_CACHE_HOME="$WORK/cache"

# median of the numbers on standard input
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }

# timed variant output-switches...: "seconds kilobytes" (medians of RUNS runs)
timed() {
    local seconds=() kilobytes=()
    for _ in $(seq "$RUNS"); do
        /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$BUILD/velmora" -c "$config" \
            -i "$WORK/bin/$pair-before" -j "$WORK/bin/$pair-after" -o "$WORK/out" "$@" 2>/dev/null
        read -r s k <"$WORK/time.txt"
        seconds+=("$s")
        kilobytes+=("$k")
    done
    echo "$(printf '%s\n' "${seconds[@]}" | median) $(printf '%s\n' "${kilobytes[@]}" | median)"
}

for pair in "${pairs[@]}"; do
    base="$WORK/out/$pair-before vs $pair-after"
    # Exported once into the cache, then diffed.
    "$BUILD/velmora" -c "$config" -i "$WORK/bin/$pair-before" -j "$WORK/bin/$pair-after" \
        -o "$WORK/out" --json --markdown 2>/dev/null
    baselineJson=()
    if [ -n "$BASELINE" ]; then
        "$BASELINE" -c "$config" -i "$WORK/bin/$pair-before" -j "$WORK/bin/$pair-after" \
            -o "$WORK/baseline" --json 2>/dev/null
        baselineJson=("$WORK/baseline/$pair-before vs $pair-after.json")
    fi
    /usr/bin/python3 "$HERE/truth.py" "$WORK/bin/$pair-before.debug" "$WORK/bin/$pair-after.debug" \
        "$base.json" "${baselineJson[@]}" >"$WORK/scores/$pair.json"
    /usr/bin/python3 "$HERE/truth.py" --exact-names "$WORK/bin/$pair-before.debug" \
        "$WORK/bin/$pair-after.debug" "$base.json" >"$WORK/scores/$pair.exact.json"
    # Cost: the diff alone (-b), and with the classes (-v states them).
    read -r plainSeconds plainKb < <(timed -b)
    read -r classSeconds classKb < <(timed -b -v)
    /usr/bin/python3 - "$WORK/scores/$pair.json" "$WORK/scores/$pair.exact.json" "$pair" \
        "$plainSeconds" "$plainKb" "$classSeconds" "$classKb" <<'PY'
import json, sys
scores = json.load(open(sys.argv[1]))
exact = json.load(open(sys.argv[2]))
pair, plain_s, plain_kb, class_s, class_kb = sys.argv[3:8]
before = scores.get("matching before", {}).get("f1")
print("%-8s pairs %4d changed %3d/%3d  recall %.3f precision %.3f (exact names: %.3f/%.3f)  "
      "matching F1 %.4f (before %s)  time %s s -> %s s  memory %s KB -> %s KB" % (
    pair, scores["pairs the diff matched"], scores["changed (truth)"], scores["changed (tool)"],
    scores["changed recall"], scores["changed precision"], exact["changed recall"],
    exact["changed precision"], scores["matching"]["f1"],
    "%.4f" % before if before is not None else "-", plain_s, class_s, plain_kb, class_kb))
PY
done
