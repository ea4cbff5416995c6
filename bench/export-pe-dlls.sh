#!/usr/bin/env bash
# Exports real Windows DLLs shipped by Debian (Wine's builtin PE DLLs, package
# libwine) one at a time, each under /usr/bin/time -v, and prints per DLL its
# size, exit code, functions, wall clock and peak memory.
#
#   bench/export-pe-dlls.sh [COUNT]    (default 10: the COUNT largest DLLs)
#
# Environment: VELMORA_BUILD_DIR (default: build/ of the repository),
# WINE_DLLS (default: /usr/lib/x86_64-linux-gnu/wine/x86_64-windows).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VELMORA_BUILD_DIR:-$ROOT/build}
DLLS=${WINE_DLLS:-/usr/lib/x86_64-linux-gnu/wine/x86_64-windows}
COUNT=${1:-10}
[ -d "$DLLS" ] || {
    echo "export-pe-dlls.sh: $DLLS not found; run scripts/install-deps.sh" >&2
    exit 1
}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

failed=0
printf '%-24s %10s %5s %9s %9s %9s\n' DLL bytes exit functions "wall s" "peak MB"
# shellcheck disable=SC2012 # names without blanks; ls sorts by size
for dll in $(ls -S "$DLLS"/*.dll | head -n "$COUNT"); do
    name=$(basename "$dll")
    status=0
    /usr/bin/time -v -o "$WORK/time" "$BUILD/velmora-export" -j 1 -v -o "$WORK" "$dll" \
        >"$WORK/log" 2>&1 || status=$?
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$WORK/time" |
        awk -F: '{s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s}')
    peak=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$WORK/time")
    functions=$(grep -o '[0-9]* functions' "$WORK/log" | head -n 1 | cut -d' ' -f1 || true)
    printf '%-24s %10s %5s %9s %9s %9s\n' "$name" "$(stat -c %s "$dll")" "$status" \
        "${functions:-?}" "$wall" "$peak"
    [ "$status" -eq 0 ] || {
        failed=1
        cat "$WORK/log" >&2
    }
    rm -f "$WORK"/*.callGraph "$WORK"/*.flowGraphs
done
exit $failed
