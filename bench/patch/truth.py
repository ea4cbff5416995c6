#!/usr/bin/python3
"""Truth and scores of bench/patch: which functions a security update changed.

    truth.py [--exact-names] BEFORE.debug AFTER.debug RESULTS.json [BASELINE.json]

BEFORE.debug and AFTER.debug are the unstripped builds; RESULTS.json is what
velmora --json wrote for their stripped copies (code addresses are the same),
BASELINE.json the same diff by an earlier velmora (its function matching
only). Prints one JSON object: the scores and the functions misjudged.

Truth per function pair (the same symbol name, one function of that name on
each side; of several names of one function, the shortest): the two instruction streams of objdump, normalised the same way
on both sides and then compared exactly. Branches inside the function become
the target's instruction index; calls and jumps to other functions their
symbol; RIP-relative references the thing they point to: a string in
read-only data by its content, a GOT slot by the symbol its relocation names,
an object symbol by name and offset, other read-only data without a symbol
("anonymous": float constants, jump tables) as one placeholder. Immediates,
displacements and registers stay as objdump prints them; no-operations are
"nop" whatever their operands (padding). Symbol names of
other functions lose gcc's clone suffixes (".constprop.0", ".isra.0",
".part.0", ".cold"): a call of parserCreate that becomes a call of
parserCreate.constprop.0 calls the same source function, which the update
changed (and which is judged as itself); with --exact-names they are kept.
"""
import bisect
import json
import re
import subprocess
import sys

from elftools.elf.elffile import ELFFile
from elftools.elf.relocation import RelocationSection
from elftools.elf.sections import SymbolTableSection

LINE = re.compile(r"^\s*([0-9a-f]+):\t(.*)$")
COMMENT = re.compile(r"\s+#\s+([0-9a-f]+)(?:\s+<([^>]*)>)?\s*$")
TARGET = re.compile(r"^([0-9a-f]+) <([^>]*)>$")
RIP = re.compile(r"\[rip[+-]0x[0-9a-f]+\]")
CLONE = re.compile(r"(\.(constprop|isra|part|cold|lto_priv)(\.\d+)?)+")
EXACT_NAMES = False


def callee(name):
    return name if EXACT_NAMES else CLONE.sub("", name)


class Program:
    def __init__(self, path):
        self.file = open(path, "rb")
        self.elf = ELFFile(self.file)
        self.functions = {}  # name -> (address, size), unique names only
        seen = {}
        self.objects = []  # (address, size, name)
        for section in self.elf.iter_sections():
            if not isinstance(section, SymbolTableSection) or section.name != ".symtab":
                continue
            for symbol in section.iter_symbols():
                kind = symbol["st_info"]["type"]
                if symbol["st_shndx"] == "SHN_UNDEF" or symbol["st_size"] == 0:
                    continue
                if kind == "STT_FUNC":
                    seen.setdefault(symbol.name, []).append((symbol["st_value"], symbol["st_size"]))
                elif kind in ("STT_OBJECT", "STT_TLS"):
                    self.objects.append((symbol["st_value"], symbol["st_size"], symbol.name))
        for name, places in seen.items():
            if len(set(places)) == 1:
                self.functions[name] = places[0]
        self.objects.sort()
        self.object_starts = [entry[0] for entry in self.objects]
        self.slots = {}
        dynsym = self.elf.get_section_by_name(".dynsym")
        for section in self.elf.iter_sections():
            if isinstance(section, RelocationSection):
                table = self.elf.get_section(section["sh_link"])
                for relocation in section.iter_relocations():
                    index = relocation["r_info_sym"]
                    if index:
                        self.slots[relocation["r_offset"]] = "got:" + table.get_symbol(index).name
                    elif relocation.is_RELA():
                        self.slots[relocation["r_offset"]] = ("relative", relocation["r_addend"])
        self.readonly = []
        for section in self.elf.iter_sections():
            flags = section["sh_flags"]
            if flags & 2 and not flags & 1 and not flags & 4 and section["sh_type"] != "SHT_NOBITS":
                self.readonly.append((section["sh_addr"], section["sh_addr"] + section["sh_size"], section))
        self.by_address = {}
        for name, (address, size) in self.functions.items():
            self.by_address.setdefault(address, name)
        self.function_starts = sorted(self.by_address)
        self.listings = self._disassemble(path)

    def _disassemble(self, path):
        """name -> [(address, text)] within the symbol's size. objdump lists
        the code of several symbols at one address (xmlFoo and
        xmlFoo__internal_alias) under one of them: every name of the address
        gets that listing."""
        output = subprocess.run(["objdump", "-d", "-M", "intel", "--no-show-raw-insn", "-w", path],
                                check=True, capture_output=True, text=True).stdout
        by_start = {}
        current = None
        for line in output.splitlines():
            header = re.match(r"^([0-9a-f]+) <(.*)>:$", line)
            if header:
                current = None
                address = int(header.group(1), 16)
                name = header.group(2)
                if name in self.functions and self.functions[name][0] == address:
                    current = by_start.setdefault(address, [])
                    end = address + self.functions[name][1]
                continue
            match = LINE.match(line)
            if current is not None and match:
                address = int(match.group(1), 16)
                if address < end and (not current or address > current[-1][0]):
                    current.append((address, match.group(2)))
        return {name: by_start.get(address, []) for name, (address, _) in self.functions.items()}

    def string_at(self, address):
        for start, end, section in self.readonly:
            if start <= address < end:
                data = section.data()[address - start:address - start + 4097]
                terminator = data.find(b"\0")
                text = data[:terminator] if terminator > 0 else b""
                if text and all(32 <= c < 127 or c in (9, 10, 13) for c in text):
                    return text.decode()
                return None
        return None

    def resolve(self, address):
        """What a data address stands for."""
        slot = self.slots.get(address)
        if isinstance(slot, str):
            return slot
        if isinstance(slot, tuple):
            return "got->" + self.resolve(slot[1])
        if address in self.by_address:
            return "fn:" + callee(self.by_address[address])
        text = self.string_at(address)
        if text is not None:
            return "str:" + json.dumps(text)
        i = bisect.bisect_right(self.object_starts, address) - 1
        if i >= 0:
            start, size, name = self.objects[i]
            if address < start + size:
                return "obj:%s+%d" % (name, address - start)
        if any(start <= address < end for start, end, _ in self.readonly):
            return "anonymous-readonly"
        return "data?"

    def normalised(self, name):
        listing = self.listings.get(name, [])
        index = {address: i for i, (address, _) in enumerate(listing)}
        start, size = self.functions[name]
        stream = []
        for address, text in listing:
            comment = COMMENT.search(text)
            if comment:
                text = text[:comment.start()]
                target = self.resolve(int(comment.group(1), 16))
                text = RIP.sub("[" + target + "]", text)
            parts = text.split(None, 1)
            mnemonic = " ".join(text.split()[:1])
            operands = parts[1].strip() if len(parts) > 1 else ""
            # Prefixes that objdump prints before the mnemonic stay part of it.
            while mnemonic in ("bnd", "notrack", "rep", "repz", "repnz", "lock", "data16", "cs", "ds") and operands:
                more = operands.split(None, 1)
                mnemonic += " " + more[0]
                operands = more[1] if len(more) > 1 else ""
            if "nop" in mnemonic.split():
                # Padding to an alignment: its operands and prefixes mean nothing.
                stream.append("nop")
                continue
            branch = TARGET.match(operands)
            if branch:
                target = int(branch.group(1), 16)
                if start <= target < start + size:
                    operands = "L%d" % index.get(target, -1)
                else:
                    operands = "<" + callee(re.sub(r"@plt$", "", branch.group(2))) + ">"
            stream.append(mnemonic + " " + " ".join(operands.split()))
        return stream


def score(changed_truth, changed_tool):
    tp = len(changed_truth & changed_tool)
    precision = tp / len(changed_tool) if changed_tool else 1.0
    recall = tp / len(changed_truth) if changed_truth else 1.0
    return precision, recall


def matching(results, before, after, truth_pairs):
    """Precision, recall and F1 of function matching over the named pairs."""
    address_pairs = {(before.functions[n][0], after.functions[n][0]) for n in truth_pairs}
    primaries = {p for p, _ in address_pairs}
    secondaries = {s for _, s in address_pairs}
    found = {(int(m["primary"]["address"], 16), int(m["secondary"]["address"], 16)) for m in results["matches"]}
    judged = {(p, s) for p, s in found if p in primaries or s in secondaries}
    correct = judged & address_pairs
    precision = len(correct) / len(judged) if judged else 1.0
    recall = len(correct) / len(address_pairs) if address_pairs else 1.0
    f1 = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
    return {"precision": precision, "recall": recall, "f1": f1, "pairs": len(address_pairs)}


def main():
    global EXACT_NAMES
    arguments = [argument for argument in sys.argv[1:] if argument != "--exact-names"]
    EXACT_NAMES = len(arguments) != len(sys.argv) - 1
    before = Program(arguments[0])
    after = Program(arguments[1])
    results = json.load(open(arguments[2]))
    # One name per pair of functions: aliases (xmlFoo and
    # xmlFoo__internal_alias) are one function.
    names = []
    seen = set()
    for name in sorted(set(before.functions) & set(after.functions), key=lambda n: (len(n), n)):
        place = (before.functions[name][0], after.functions[name][0])
        if place not in seen:
            seen.add(place)
            names.append(name)
    names.sort()
    truth = {name: before.normalised(name) != after.normalised(name) for name in names}
    by_pair = {(int(m["primary"]["address"], 16), int(m["secondary"]["address"], 16)): m for m in results["matches"]}
    judged = {}
    for name in names:
        match = by_pair.get((before.functions[name][0], after.functions[name][0]))
        if match is not None:
            judged[name] = match
    changed_truth = {n for n in judged if truth[n]}
    changed_tool = {n for n, m in judged.items() if m["change"] in ("structure", "operands")}
    unchanged_truth = set(judged) - changed_truth
    unchanged_tool = set(judged) - changed_tool
    changed_precision, changed_recall = score(changed_truth, changed_tool)
    unchanged_precision, unchanged_recall = score(unchanged_truth, unchanged_tool)
    report = {
        "named pairs": len(names),
        "pairs the diff matched": len(judged),
        "changed (truth)": len(changed_truth),
        "changed (tool)": len(changed_tool),
        "changed precision": round(changed_precision, 4),
        "changed recall": round(changed_recall, 4),
        "unchanged precision": round(unchanged_precision, 4),
        "unchanged recall": round(unchanged_recall, 4),
        "classes": results["changes"],
        "matching": matching(results, before, after, names),
        "missed changes": sorted(changed_truth - changed_tool),
        "false changes": sorted("%s (%s)" % (n, judged[n]["change"]) for n in changed_tool - changed_truth),
    }
    if len(arguments) > 3:
        report["matching before"] = matching(json.load(open(arguments[3])), before, after, names)
    json.dump(report, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
