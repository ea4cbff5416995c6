#!/usr/bin/env python3
"""Scores ported function names against the symbols of the unstripped builds.

    portingscore.py summary LIST THRESHOLD
    portingscore.py sweep LIST THRESHOLDS

LIST has one line per diff, tab-separated: kind, pair, the primary's export
base (an unstripped build), the secondary's export base (the stripped
build), the export base of the secondary's unstripped twin, and the names
file the diff wrote ("P vs S.names.json"). "summary" scores the names
ported at THRESHOLD, the minimum confidence the diffs ran with, by row and
by diff. "sweep" scores, for each of the comma-separated THRESHOLDS, the
names ported at the first of them (the one the diffs ran with) whose porting
confidence (the larger of the step's confidence and the similarity) reaches
it: the names a diff at that threshold ports, but for names left out as
"two functions" at the first that one of them alone would take.

A ported name is counted when the unstripped twin names a function at its
address, and correct when that name is the ported one. The names that could
be ported are the secondary's unnamed, non-imported functions whose name in
the twin is the name of exactly one function of the primary. Precision =
correct / counted, recall = correct / could be ported, summed over the diffs
of a row. Prints a Markdown table per threshold (rows by kind, then by pair)
and CSV lines on standard error.
"""
import gzip
import json
import struct
import sys
from collections import OrderedDict, defaultdict

FLAG_LIBRARY = 0x08
FLAG_SYMBOL = 0x10


def read_call_graph(base):
    """(address, name or None, library) for every function of an export."""
    with gzip.open(base + ".callGraph", "rb") as stream:
        data = stream.read()
    at = 0

    def take(fmt):
        nonlocal at
        values = struct.unpack_from("<" + fmt, data, at)
        at += struct.calcsize("<" + fmt)
        return values

    (version,) = take("I")
    if version >= 2:
        (length,) = take("I")
        at += length + 32
    vertices, _ = take("II")
    functions = []
    for _ in range(vertices):
        address, _type, flags, _key, length = take("QIQQI")
        raw = data[at:at + length].split(b"\0", 1)[0]
        at += length
        name = None
        if flags & FLAG_SYMBOL:
            text = raw.decode("utf-8", "replace")
            name = text.split(".", 1)[1] if "." in text else text
        functions.append((address, name, bool(flags & FLAG_LIBRARY)))
    return functions


def own_names(functions):
    """Names of the non-library functions, with how often each occurs."""
    counts = defaultdict(int)
    for _, name, library in functions:
        if name is not None and not library:
            counts[name] += 1
    return counts


class Tally:
    def __init__(self):
        self.ported = 0
        self.counted = 0
        self.correct = 0
        self.portable = 0

    def add(self, other):
        self.ported += other.ported
        self.counted += other.counted
        self.correct += other.correct
        self.portable += other.portable

    def precision(self):
        return self.correct / self.counted if self.counted else float("nan")

    def recall(self):
        return self.correct / self.portable if self.portable else float("nan")


def score(primary, secondary, twin, names_file, threshold):
    primary_names = own_names(read_call_graph(primary))
    truth = {address: name for address, name, library in read_call_graph(twin)
             if name is not None and not library}
    tally = Tally()
    for address, name, library in read_call_graph(secondary):
        real = truth.get(address)
        if name is None and not library and real is not None and primary_names[real] == 1:
            tally.portable += 1
    with open(names_file, encoding="utf-8") as stream:
        names = json.load(stream)
    target = "primary" if names["direction"] == "secondary to primary" else "secondary"
    source = "secondary" if target == "primary" else "primary"
    for entry in names["ported"]:
        if max(entry["stepConfidence"], entry["similarity"]) < threshold:
            continue
        tally.ported += 1
        real = truth.get(int(entry[target]["address"], 16))
        if real is None:
            continue
        tally.counted += 1
        tally.correct += real == entry[source]["name"]
    return tally


def number(value):
    return "–" if value != value else f"{value:.4f}"


def summary(rows, threshold, title):
    kinds = OrderedDict()
    for kind, pair, primary, secondary, twin, names_file in rows:
        tally = score(primary, secondary, twin, names_file, threshold)
        kinds.setdefault(kind, Tally()).add(tally)
        print(f'"{threshold}","{kind}","{pair}",{tally.ported},{tally.counted},'
              f"{tally.correct},{tally.portable}", file=sys.stderr)
    print(f"\n#### {title}\n")
    print("| row | ported | counted | correct | precision | could be ported | recall |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for kind, tally in kinds.items():
        print(f"| {kind} | {tally.ported} | {tally.counted} | {tally.correct} | "
              f"{number(tally.precision())} | {tally.portable} | {number(tally.recall())} |")


def main():
    mode, list_file, values = sys.argv[1:4]
    rows = [line.rstrip("\n").split("\t") for line in open(list_file, encoding="utf-8")]
    thresholds = [float(value) for value in values.split(",")]
    if mode == "sweep":
        for threshold in thresholds:
            summary(rows, threshold, f"Minimum confidence {threshold} (from the diffs at {thresholds[0]})")
        return
    threshold = thresholds[0]
    summary(rows, threshold, f"Minimum confidence {threshold}: rows")
    print(f"\n#### Minimum confidence {threshold}: every diff\n")
    print("| row | pair | ported | counted | correct | precision | could be ported | recall |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for kind, pair, primary, secondary, twin, names_file in rows:
        tally = score(primary, secondary, twin, names_file, threshold)
        print(f"| {kind} | {pair} | {tally.ported} | {tally.counted} | {tally.correct} | "
              f"{number(tally.precision())} | {tally.portable} | {number(tally.recall())} |")


if __name__ == "__main__":
    main()
