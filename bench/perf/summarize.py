#!/usr/bin/env python3
"""Figures of bench/perf/run.sh: turns one velmora -v log into a row, and the
rows into the tables of docs/performance.md."""
import math
import re
import statistics
import sys

FIELDS = ["label", "binary", "status", "zcat", "decompressed", "wall", "rss_kb", "load_avg",
          "load", "function", "block", "counts", "write",
          "p_functions", "p_blocks", "p_instructions", "p_calls", "p_edges",
          "s_functions", "s_blocks", "s_instructions", "s_calls", "s_edges",
          "decoder", "decoder_seconds"]

LOADED = re.compile(r'loaded .*?: (\d+) functions, (\d+) basic blocks, (\d+) instructions, '
                    r'(\d+) calls, (\d+) flow graph edges in ([-\d.e+]+) sec\.')
PHASES = re.compile(r'function matching: ([-\d.e+]+) sec\., basic block matching: ([-\d.e+]+) '
                    r'sec\., counts: ([-\d.e+]+) sec\.')
WRITING = re.compile(r'^writing results: ([-\d.e+]+) sec\.', re.M)
SETUP = re.compile(r'"setup: ([-\d.e+]+) sec\.')


def row(label, binary, status, zcat, decompressed, time_file, log_file, load_avg, decoder="-",
        decoder_seconds="-"):
    values = dict.fromkeys(FIELDS, "-")
    values.update(label=label, binary=binary, status=status, zcat=zcat,
                  decompressed=decompressed, load_avg=load_avg.replace(" ", ""),
                  decoder=decoder, decoder_seconds=decoder_seconds)
    try:
        wall, rss = open(time_file).read().split()[-2:]
        values.update(wall=wall, rss_kb=rss)
    except (OSError, ValueError):
        pass
    log = open(log_file, errors="replace").read()
    loaded = LOADED.findall(log)
    if len(loaded) == 2:
        # The load is the time until matching starts: with both sides read
        # at once the two "loaded" times overlap.
        setup = SETUP.search(log)
        values["load"] = setup.group(1) if setup else "%.3f" % (
            float(loaded[0][5]) + float(loaded[1][5]))
        for side, figures in zip("ps", loaded):
            for name, value in zip(["functions", "blocks", "instructions", "calls", "edges"],
                                   figures):
                values[side + "_" + name] = value
    phases = PHASES.search(log)
    if phases:
        values.update(function=phases.group(1), block=phases.group(2), counts=phases.group(3))
    writing = WRITING.search(log)
    if writing:
        values["write"] = writing.group(1)
    print("\t".join(str(values[field]) for field in FIELDS))


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def fmt(value, digits=2):
    return "-" if value is None else ("%.*f" % (digits, value))


def tables(rows_file):
    rows = [dict(zip(FIELDS, line.rstrip("\n").split("\t"))) for line in open(rows_file)
            if line.strip()]
    for entry in rows:
        entry.setdefault("decoder", "-")
        entry.setdefault("decoder_seconds", "-")
    binaries = []
    for entry in rows:
        if entry["binary"] not in binaries:
            binaries.append(entry["binary"])
    print("Binaries: " + ", ".join("B%d = %s" % (i + 1, b) for i, b in enumerate(binaries)))
    print()
    print("| pair | bin | exit | wall s | peak RSS MB | load s | function matching s | "
          "basic block matching s | counts s | writing s | zcat floor s | wall / zcat | "
          "decoder | decoder floor s | wall / decoder | wall / load | decompressed MB | "
          "RSS / decompressed | load avg |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for entry in rows:
        wall, rss, zcat, load = (number(entry[k]) for k in ("wall", "rss_kb", "zcat", "load"))
        size = number(entry["decompressed"])
        decoder = number(entry["decoder_seconds"])
        print(("| %s " * 19 + "|") % (
            entry["label"], "B%d" % (binaries.index(entry["binary"]) + 1), entry["status"], fmt(wall),
            fmt(rss / 1024 if rss else None, 0), fmt(load), fmt(number(entry["function"])),
            fmt(number(entry["block"])), fmt(number(entry["counts"])), fmt(number(entry["write"])),
            fmt(zcat), fmt(wall / zcat if wall and zcat else None), entry["decoder"],
            fmt(decoder), fmt(wall / decoder if wall and decoder else None),
            fmt(wall / load if wall and load else None), fmt(size / 1e6 if size else None, 0),
            fmt(rss * 1024 / size if rss and size else None), entry["load_avg"]))
    print()
    print("| pair | side | functions | basic blocks | instructions | calls | flow graph edges |")
    print("|---|---|---|---|---|---|---|")
    seen = set()
    for entry in rows:
        if entry["label"] in seen or entry["p_functions"] == "-":
            continue
        seen.add(entry["label"])
        for side, name in (("p", "primary"), ("s", "secondary")):
            print("| %s | %s | %s |" % (entry["label"], name, " | ".join(
                entry[side + "_" + k] for k in ("functions", "blocks", "instructions", "calls",
                                                "edges"))))
    print()
    # Growth: the slope of log(time) over log(functions) between successive
    # synthetic sizes, from the median of each phase over the runs of a size;
    # 1 is linear, n log n shows as slightly above 1 (1.08 from 10^5 to 10^6).
    phases = [("wall", "wall"), ("load", "load"), ("function matching", "function"),
              ("basic block matching", "block"), ("counts", "counts"), ("writing", "write"),
              ("peak RSS", "rss_kb")]
    print("| bin | step | " + " | ".join(name for name, _ in phases) + " |")
    print("|---|---|" + "---|" * len(phases))
    for index, binary in enumerate(binaries):
        runs = {}
        for e in rows:
            if e["binary"] == binary and e["label"].startswith("synth-"):
                runs.setdefault(int(e["label"].split("-")[1]), []).append(e)
        synth = sorted(runs.items())
        for (n1, first), (n2, second) in zip(synth, synth[1:]):
            cells = []
            for _, key in phases:
                a, b = median(first, key), median(second, key)
                cells.append(fmt(math.log(b / a) / math.log(n2 / n1)) if a and b and a > 0
                             else "-")
            print("| B%d | %d → %d (%d, %d runs) | %s |" % (index + 1, n1, n2, len(first),
                                                         len(second), " | ".join(cells)))


def median(entries, key):
    """The median of a figure over runs, None when a run lacks it."""
    values = [number(e[key]) for e in entries]
    if not values or any(v is None for v in values):
        return None
    return statistics.median(values)


if __name__ == "__main__":
    if sys.argv[1] == "row":
        row(*sys.argv[2:12])
    else:
        tables(sys.argv[2])
