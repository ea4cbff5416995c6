#!/usr/bin/env python3
"""Reliability of the learned step's confidences: the matches of one step in
the diffs of a run.sh run, by confidence bucket of 0.1, with the share of
them that is right (scored as velmora-accuracy scores: counted when both
functions have a symbol name, right when that name is one unique name of
both sides; equal names that are not unique on a side are left out).

    reliability.py ACCURACYTOOL RUNDIR [STEP]

RUNDIR is the $VELMORA_ACCURACY_WORK/run-LABEL folder of run.sh (its
pairs.txt and results logs); STEP defaults to "function: learned similarity
assignment". Prints a Markdown table per group (training, held-out).
"""

import subprocess
import sys


def names(tool, base, cache):
    if base not in cache:
        output = subprocess.run([tool, "names", base], check=True, capture_output=True,
                                text=True).stdout
        table = {}
        for line in output.splitlines():
            address, _blocks, name = line.split("\t", 2)
            table[int(address, 16)] = name
        cache[base] = table
    return cache[base]


def matches(log):
    """(primary, secondary, confidence, step) of the matched section."""
    inside = False
    with open(log, errors="replace") as lines:
        for line in lines:
            if line.startswith(" --------- matched"):
                inside = True
                continue
            if line.startswith(" ---------"):
                inside = False
                continue
            if not inside or line.startswith("\t"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 9:
                continue
            yield int(fields[0], 16), int(fields[1], 16), float(fields[3]), fields[8]


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    tool, run = sys.argv[1], sys.argv[2]
    step = sys.argv[3] if len(sys.argv) == 4 else "function: learned similarity assignment"
    cache = {}
    buckets = {}
    with open(run + "/pairs.txt") as pairs:
        for line in pairs:
            group, _kind, _pair, primary, secondary, log = line.rstrip("\n").split("\t")
            left, right = names(tool, primary, cache), names(tool, secondary, cache)
            left_count, right_count = {}, {}
            for name in left.values():
                left_count[name] = left_count.get(name, 0) + 1
            for name in right.values():
                right_count[name] = right_count.get(name, 0) + 1
            for p, s, confidence, algorithm in matches(log):
                if algorithm != step or p not in left or s not in right:
                    continue
                a, b = left[p], right[s]
                unique = left_count[a] == 1 and right_count.get(a, 0) == 1
                if a == b and not unique:
                    continue
                bucket = min(int(confidence * 10), 9)
                entry = buckets.setdefault((group, bucket), [0, 0, 0.0])
                entry[0] += 1
                entry[1] += 1 if a == b else 0
                entry[2] += confidence
    for group in ("training", "held-out"):
        print("\n%s, \"%s\":\n" % (group, step))
        print("| confidence | matches | mean confidence | share right | difference |")
        print("|---|---:|---:|---:|---:|")
        for bucket in range(10):
            if (group, bucket) not in buckets:
                continue
            count, right, total = buckets[(group, bucket)]
            mean = total / count
            print("| %.1f–%.1f | %d | %.3f | %.3f | %+.3f |" %
                  (bucket / 10, (bucket + 1) / 10, count, mean, right / count, right / count - mean))


if __name__ == "__main__":
    main()
