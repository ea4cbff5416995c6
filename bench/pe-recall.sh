#!/usr/bin/env bash
# Function-start recall of velmora-export on a stripped MinGW-w64 program:
# the share of the function symbols of its unstripped build (COFF symbols of
# function type, as binutils reads them) whose address is a function of the
# stripped copy's export.
#
#   bench/pe-recall.sh UNSTRIPPED.exe          (x86-64; i386 with PREFIX=i686-w64-mingw32-)
#
# Prints the counts, the recall and up to 20 missed symbols. Environment:
# VELMORA_BUILD_DIR (default: build/ of the repository).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VELMORA_BUILD_DIR:-$ROOT/build}
PREFIX=${PREFIX:-x86_64-w64-mingw32-}
[ $# -eq 1 ] || {
    echo "usage: pe-recall.sh UNSTRIPPED.exe" >&2
    exit 2
}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

"${PREFIX}strip" --strip-all -o "$WORK/stripped" "$1"
"$BUILD/velmora-export" -j 1 -o "$WORK" "$WORK/stripped" >/dev/null
"${PREFIX}objdump" -t "$1" | grep -F '(ty   20)' | awk '{print $NF}' | sort -u >"$WORK/functions"
"${PREFIX}nm" "$1" | awk 'NF == 3 && ($2 == "T" || $2 == "t") {print $3, $1}' | sort >"$WORK/nm"
join "$WORK/functions" "$WORK/nm" >"$WORK/truth"

python3 - "$WORK/stripped.callGraph" "$WORK/truth" <<'PY'
import gzip, struct, sys
data = gzip.open(sys.argv[1]).read()
offset = 4
name_length, = struct.unpack_from('<I', data, offset)
offset += 4 + name_length + 32
count, _calls = struct.unpack_from('<II', data, offset)
offset += 8
found = set()
for _ in range(count):
    address, = struct.unpack_from('<Q', data, offset)
    length, = struct.unpack_from('<I', data, offset + 28)
    found.add(address)
    offset += 32 + length
names = {}
for line in open(sys.argv[2]):
    name, address = line.split()
    names.setdefault(int(address, 16), name)
missed = sorted(names[a] for a in names if a not in found)
hit = len(names) - len(missed)
print(f"function starts (symbol addresses): {len(names)}; found: {hit}; "
      f"recall {hit / len(names):.4f}; exported functions: {count}")
if missed:
    print("missed:", " ".join(missed[:20]) + (" ..." if len(missed) > 20 else ""))
PY
