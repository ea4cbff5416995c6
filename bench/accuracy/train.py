#!/usr/bin/env python3
"""Trains the learned pair score of "function: learned similarity assignment".

    train.py MODEL CALIBRATION VERIFICATION NAMESDIR EVIDENCEDIR...

Reads the evidence files the similarity steps write where
VELMORA_PAIR_EVIDENCE is set (src/matching/pairevidencedump.h) and the
symbol names of the builds (NAMESDIR/<base>.names, from `velmora-accuracy
names`), labels every candidate pair by the names (right: the pair of one
unique name; wrong: a pair of which either function's true partner is
another function, or of two differently named functions; other pairs are
left out), and trains a gradient-boosted tree model with XGBoost, one thread
and fixed seeds, so that the same files give the same model. Writes the model
(XGBoost's JSON) to MODEL and the isotonic calibration of its probabilities to
CALIBRATION: fitted on the pairs the learned step accepted in the evidence of
the last EVIDENCEDIR (the run with the learned step),
each predicted by a model trained without its program (one fold per
program), so that the calibration sees what a program the model has not seen
gives. Only the training programs (zlib, bzip2, lua) may be read: a file of
any other build is an error.

The matches the learned verification scored ("M" lines of the last
EVIDENCEDIR) train its model, written to VERIFICATION; the table of what
each threshold would take back (out-of-fold, one fold per program) is
printed.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xgboostlib  # noqa: E402

TRAINING = ("zlib", "bzip2", "lua", "libyaml", "lzo2")
PARAMETERS = {
    "objective": "binary:logistic",
    "eval_metric": "logloss",
    "tree_method": "hist",
    "max_depth": 6,
    "eta": 0.1,
    "min_child_weight": 2,
    "subsample": 1.0,
    "colsample_bytree": 1.0,
    "lambda": 1.0,
    "nthread": 1,
    "seed": 0,
    "verbosity": 0,
}
ROUNDS = 200


def program_of(base):
    name = base.split("-")[0]
    if not name.startswith(TRAINING):
        sys.exit("train.py: %s is not a training program: the held-out ones stay held out" % base)
    return "lua" if name.startswith("lua") else name


def read_names(path):
    names = {}
    with open(path) as lines:
        for line in lines:
            address, _blocks, name = line.rstrip("\n").split("\t", 2)
            names[int(address, 16)] = name
    return names


def unique(names):
    counts = {}
    for name in names.values():
        counts[name] = counts.get(name, 0) + 1
    return {address: name for address, name in names.items() if counts[name] == 1}


class Truth:
    def __init__(self, primary, secondary):
        self.primary = primary
        self.secondary = secondary
        left = unique(primary)
        right = {name: address for address, name in unique(secondary).items()}
        self.partner = {p: right[name] for p, name in left.items() if name in right}
        self.taken = set(self.partner.values())

    def label(self, p, s):
        if p in self.partner:
            return 1 if self.partner[p] == s else 0
        if s in self.taken:
            return 0
        if p in self.primary and s in self.secondary and self.primary[p] != self.secondary[s]:
            return 0
        return None


def read_evidence(path, names_dir, truths):
    """(program, rows, labels, accepted rows, accepted labels) of one file."""
    rows, labels, accepted, accepted_labels, matches, match_labels = [], [], [], [], [], []
    seen = set()
    current = {}
    fresh_block = True
    truth = None
    program = None
    with open(path) as lines:
        for line in lines:
            fields = line.rstrip("\n").split("\t")
            kind = fields[0]
            if kind.startswith("#"):
                primary, secondary = fields[0][2:], fields[1]
                program = program_of(primary)
                program_of(secondary)
                key = (primary, secondary)
                if key not in truths:
                    truths[key] = Truth(read_names(os.path.join(names_dir, primary + ".names")),
                                        read_names(os.path.join(names_dir, secondary + ".names")))
                truth = truths[key]
            elif kind == "C":
                if fresh_block:
                    current = {}
                    fresh_block = False
                p, s = int(fields[1], 16), int(fields[2], 16)
                values = tuple(float(v) for v in fields[3:])
                current[(p, s)] = values
                label = truth.label(p, s)
                if label is None or (p, s, values) in seen:
                    continue
                seen.add((p, s, values))
                rows.append(values)
                labels.append(label)
            elif kind == "R":
                fresh_block = True
            elif kind == "M":
                p, s = int(fields[1], 16), int(fields[2], 16)
                label = truth.label(p, s)
                if label is not None:
                    matches.append(tuple(float(v) for v in fields[4:]))
                    match_labels.append(label)
            elif kind == "A":
                p, s = int(fields[1], 16), int(fields[2], 16)
                label = truth.label(p, s)
                if label is not None:
                    accepted.append(current[(p, s)])
                    accepted_labels.append(label)
    return program, rows, labels, accepted, accepted_labels, matches, match_labels


def file_order(path):
    """Files in the order of their folder, their pair and their place in the
    diff: never by the process number in the name, so that the rows, and
    with them the model, come in the same order on every run."""
    with open(path) as lines:
        header = lines.readline()
    counter = int(os.path.basename(path).rsplit("-", 1)[1].split(".")[0])
    return os.path.dirname(path), header, counter


def train(rows, labels):
    columns = len(rows[0])
    booster = xgboostlib.Booster(xgboostlib.Matrix(rows, columns, labels), PARAMETERS)
    booster.train(ROUNDS)
    return booster


def isotonic(pairs):
    """Pool-adjacent-violators on (prediction, label): blocks of
    (highest prediction, mean label), ascending."""
    blocks = []  # [sum of labels, count, highest prediction]
    for prediction, label in sorted(pairs):
        blocks.append([float(label), 1, prediction])
        while len(blocks) > 1 and blocks[-2][0] / blocks[-2][1] >= blocks[-1][0] / blocks[-1][1]:
            total, count, highest = blocks.pop()
            blocks[-1][0] += total
            blocks[-1][1] += count
            blocks[-1][2] = highest
    return [(highest, total / count, count) for total, count, highest in blocks]


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    model_path, calibration_path, verification_path, names_dir = sys.argv[1:5]
    files = sorted((os.path.join(folder, name) for folder in sys.argv[5:]
                    for name in os.listdir(folder) if name.endswith(".tsv")), key=file_order)
    calibrating = os.path.abspath(sys.argv[-1])
    truths = {}
    by_program = {}
    for path in files:
        program, rows, labels, accepted, accepted_labels, matches, match_labels = read_evidence(
            path, names_dir, truths)
        if program is None:
            continue
        entry = by_program.setdefault(program, [[], [], [], [], [], []])
        entry[0] += rows
        entry[1] += labels
        if os.path.dirname(os.path.abspath(path)) == calibrating:
            entry[2] += accepted
            entry[3] += accepted_labels
            entry[4] += matches
            entry[5] += match_labels
    programs = sorted(by_program)
    all_rows = [row for p in programs for row in by_program[p][0]]
    all_labels = [label for p in programs for label in by_program[p][1]]
    print("train.py: %d labelled candidates (%d right) from %d files of %s" %
          (len(all_rows), sum(all_labels), len(files), ", ".join(programs)), file=sys.stderr)
    booster = train(all_rows, all_labels)
    booster.save(model_path)
    # Out-of-fold predictions of the accepted pairs, one fold per program.
    calibration_pairs = []
    for program in programs:
        rows, labels, accepted, accepted_labels = by_program[program][:4]
        if not accepted:
            continue
        others = [p for p in programs if p != program]
        fold = train([row for p in others for row in by_program[p][0]],
                     [label for p in others for label in by_program[p][1]])
        predictions = fold.predict(xgboostlib.Matrix(accepted, len(accepted[0])))
        calibration_pairs += list(zip(predictions, accepted_labels))
        right = sum(accepted_labels)
        print("train.py: %s: %d accepted pairs, %d right, mean out-of-fold probability %.3f" %
              (program, len(accepted), right, sum(predictions) / len(predictions)),
              file=sys.stderr)
    print("train.py: accepted pairs by out-of-fold probability (what a higher threshold of the "
          "learned step would leave out):", file=sys.stderr)
    print("threshold | left out | of them wrong | kept | precision kept", file=sys.stderr)
    for threshold in (0.5, 0.6, 0.7, 0.8, 0.9, 0.95):
        out = [label for prediction, label in calibration_pairs if prediction < threshold]
        kept = [label for prediction, label in calibration_pairs if prediction >= threshold]
        print("%.2f | %d | %d | %d | %.4f" % (threshold, len(out), out.count(0), len(kept),
                                              sum(kept) / max(len(kept), 1)), file=sys.stderr)
    with open(calibration_path, "w") as out:
        out.write("# Isotonic calibration of the learned pair score (bench/accuracy/train.py):\n"
                  "# highest probability of a block, share of right pairs in it, pairs.\n")
        for highest, share, count in isotonic(calibration_pairs):
            out.write("%.6f %.6f %d\n" % (highest, share, count))
    train_verification(verification_path, programs, by_program)
    print("train.py: wrote %s, %s and %s" % (model_path, calibration_path, verification_path),
          file=sys.stderr)


def train_verification(path, programs, by_program):
    rows = [row for p in programs for row in by_program[p][4]]
    labels = [label for p in programs for label in by_program[p][5]]
    if not rows:
        # No run with the verification step yet: a model that keeps everything.
        rows, labels = [[0.0] * 24, [1.0] * 24], [1, 1]
    train(rows, labels).save(path)
    scored = []
    for program in programs:
        if not by_program[program][4]:
            continue
        others = [p for p in programs if p != program and by_program[p][4]]
        if not others:
            continue
        fold = train([row for p in others for row in by_program[p][4]],
                     [label for p in others for label in by_program[p][5]])
        predictions = fold.predict(xgboostlib.Matrix(by_program[program][4],
                                                     len(by_program[program][4][0])))
        scored += list(zip(predictions, by_program[program][5]))
    if not scored:
        return
    total_right = sum(label for _, label in scored)
    print("train.py: verification, out-of-fold on %d scored matches (%d right):" %
          (len(scored), total_right), file=sys.stderr)
    print("threshold | taken back | of them wrong | precision after | right kept", file=sys.stderr)
    for threshold in (0.0, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7):
        taken = [label for prediction, label in scored if prediction < threshold]
        kept = [label for prediction, label in scored if prediction >= threshold]
        print("%.2f | %d | %d | %.4f | %d" % (threshold, len(taken), taken.count(0),
                                             sum(kept) / max(len(kept), 1), sum(kept)),
              file=sys.stderr)


if __name__ == "__main__":
    main()
