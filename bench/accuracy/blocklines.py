#!/usr/bin/env python3
"""Scores the basic block matches of accuracy runs by source lines.

usage: blocklines.py CORPUS_BIN LINES_BIN RUN

CORPUS_BIN holds the stripped builds that were diffed, LINES_BIN the same
builds made with -g (their .debug twins carry the line tables), RUN the
results logs of bench/accuracy/run.sh. A block match counts as "same line"
when one of its instruction pairs (or, without pairs, its two first
instructions) comes from the same file and line on both sides. Only pairs of
two gcc builds of one program, and function matches whose two symbol names
agree, are scored; a build whose code differs from the diffed one is left out.
"""
import bisect
import collections
import glob
import os
import re
import subprocess
import sys

HEX = re.compile(r"[0-9a-f]+")


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def code_of(path):
    # The disassembly without its header line, which names the file.
    return run("objdump", "-d", "--no-show-raw-insn", path).split("\n", 3)[-1]


def line_table(path):
    rows = []
    for line in run("objdump", "--dwarf=decodedline", path).splitlines():
        fields = line.split()
        if len(fields) >= 3 and fields[1].isdigit() and re.fullmatch(r"0x[0-9a-f]+", fields[2]):
            rows.append((int(fields[2], 16), (fields[0], int(fields[1]))))
    rows.sort()
    addresses = [address for address, _ in rows]

    def line_of(address):
        index = bisect.bisect_right(addresses, address) - 1
        return rows[index][1] if index >= 0 else None

    return line_of


def symbols(path):
    names = {}
    for line in run("nm", "--defined-only", path).splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "Tt":
            names[int(fields[0], 16)] = fields[2]
    return names


def function_matches(path):
    """(primary, secondary, [(primary block, secondary block, step, [(pi, si)])])"""
    functions = []
    function = block = None
    for line in open(path, errors="replace"):
        fields = line.rstrip("\n").split("\t")
        if len(fields) >= 9 and HEX.fullmatch(fields[0]) and HEX.fullmatch(fields[1]):
            function = (int(fields[0], 16), int(fields[1], 16), [])
            functions.append(function)
            block = None
        elif (function and len(fields) == 4 and fields[0] == "" and HEX.fullmatch(fields[1])
              and HEX.fullmatch(fields[2]) and not fields[3].isdigit()):
            block = (int(fields[1], 16), int(fields[2], 16), fields[3], [])
            function[2].append(block)
        elif (block and len(fields) == 4 and fields[:2] == ["", ""] and HEX.fullmatch(fields[2])
              and HEX.fullmatch(fields[3])):
            block[3].append((int(fields[2], 16), int(fields[3], 16)))
    return functions


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    corpus, lines, results = sys.argv[1:]
    builds = {}

    def build(name):
        if name not in builds:
            debug = os.path.join(lines, name + ".debug")
            if not os.path.exists(debug):
                builds[name] = None  # not a program with a line build
                return None
            same = code_of(os.path.join(corpus, name)) == code_of(os.path.join(lines, name))
            builds[name] = (line_table(debug), symbols(debug)) if same else None
            if not same:
                print(f"left out {name}: its line build has other code", file=sys.stderr)
        return builds[name]

    totals = collections.defaultdict(lambda: [0, 0])
    pairs = 0
    for path in sorted(glob.glob(os.path.join(results, "*.results"))):
        primary, secondary = os.path.basename(path)[: -len(".results")].split(" vs ")
        program = primary.split("-")[0]
        if (secondary.split("-")[0] != program or "-gcc-" not in primary
                or "-gcc-" not in secondary):
            continue
        left, right = build(primary), build(secondary)
        if left is None or right is None:
            continue
        pairs += 1
        (left_line, left_names), (right_line, right_names) = left, right
        for first, second, blocks in function_matches(path):
            name = left_names.get(first)
            if name is None or name != right_names.get(second):
                continue
            for primary_block, secondary_block, step, instructions in blocks:
                if instructions:
                    same = any(left_line(a) == right_line(b) for a, b in instructions)
                else:
                    same = left_line(primary_block) == right_line(secondary_block)
                for key in (step, "all steps"):
                    totals[key][0 if same else 1] += 1
    print(f"{pairs} pairs of gcc builds from {results}")
    print("| step | block matches | same line | share |")
    print("|---|---:|---:|---:|")
    for step, (same, other) in sorted(totals.items(), key=lambda item: -sum(item[1])):
        print(f"| {step} | {same + other} | {same} | {same / (same + other):.3f} |")


if __name__ == "__main__":
    main()
