#!/usr/bin/env bash
# Adds Windows builds to the accuracy corpus: Lua 5.4 (Debian's source
# package, as corpus.sh fetches it) compiled with MinGW-w64 for x86-64 at -O0
# and -O2, each stripped and exported, then the two diffed and scored like
# the ELF pairs.
#
#   bench/accuracy/corpus-pe.sh [-o CSV]      (default CSV: docs/accuracy-pe.csv)
#
# The scores go to CSV and, as a report, to the file beside it (.md).
#
# Layout under bench/accuracy/work/ (shared with corpus.sh):
#   bin/lua5.4-mingw-<opt>.exe{,.debug}   stripped build and the same with symbols
#   export/lua5.4-mingw-<opt>{,.debug}.{callGraph,flowGraphs}
#   run-pe/                               the diff's results and its pair list
# Environment: VELMORA_BUILD_DIR (default: build/ of the repository).
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh source-path=SCRIPTDIR
. "$HERE/common.sh"
CSV=$ROOT/docs/accuracy-pe.csv
CC=x86_64-w64-mingw32-gcc
STRIP=x86_64-w64-mingw32-strip
OPTS="O0 O2"

while getopts "o:" option; do
    case $option in
    o) CSV=$(realpath -m "$OPTARG") ;;
    *)
        echo "usage: corpus-pe.sh [-o CSV]" >&2
        exit 2
        ;;
    esac
done

command -v "$CC" >/dev/null || {
    echo "corpus-pe.sh: $CC not found; run scripts/install-deps.sh" >&2
    exit 1
}
for tool in velmora velmora-export velmora-accuracy; do
    [ -x "$BUILD/$tool" ] || {
        echo "corpus-pe.sh: $BUILD/$tool not found; build it first" >&2
        exit 1
    }
done

# The Lua source as corpus.sh unpacks it (fetched when it is missing).
dir=$(source_dir lua5.4)
# Debian's patches include a header that its package build generates.
[ -f "$dir/src/lua5.4-deb-multiarch.h" ] ||
    echo '#define DEB_HOST_MULTIARCH "x86_64-w64-mingw32"' >"$dir/src/lua5.4-deb-multiarch.h"

mkdir -p "$WORK/bin" "$WORK/export"
for opt in $OPTS; do
    name=lua5.4-mingw-$opt
    # Exports older than the exporter are made again (they may lack what it
    # now writes).
    if [ ! "$WORK/export/$name.callGraph" -nt "$BUILD/velmora-export" ] ||
        [ ! "$WORK/export/$name.debug.callGraph" -nt "$BUILD/velmora-export" ]; then
        # shellcheck disable=SC2046 # the source list is split on purpose
        "$CC" "-$opt" -w "-ffile-prefix-map=$dir=." -DLUA_COMPAT_5_3 -o "$WORK/bin/$name.exe.debug" \
            $(find "$dir/src" -maxdepth 1 -name '*.c' ! -name luac.c | sort) -lm
        "$STRIP" --strip-all -o "$WORK/bin/$name.exe" "$WORK/bin/$name.exe.debug"
        # The export files are named after the programs; the scorer wants
        # <base> and <base>.debug.
        cp "$WORK/bin/$name.exe" "$WORK/bin/$name"
        cp "$WORK/bin/$name.exe.debug" "$WORK/bin/$name.debug"
        "$BUILD/velmora-export" -j 1 -o "$WORK/export" "$WORK/bin/$name" "$WORK/bin/$name.debug"
        rm -f "$WORK/bin/$name" "$WORK/bin/$name.debug"
        echo "corpus-pe.sh: built $name" >&2
    fi
done

RUN=$WORK/run-pe
rm -rf "$RUN"
mkdir -p "$RUN"
cp "$CONFIG" "$RUN/config.xml"
primary=lua5.4-mingw-O0
secondary=lua5.4-mingw-O2
printf '%s\t%s\t%s\t%s\t%s\t%s\n' held-out "mingw-O0/mingw-O2" "lua5.4 mingw-O0/mingw-O2 (PE x86-64)" \
    "$WORK/export/$primary" "$WORK/export/$secondary" "$RUN/$primary vs $secondary.results" \
    >"$RUN/pairs.txt"
"$BUILD/velmora" -i "$WORK/export/$primary" -j "$WORK/export/$secondary" -o "$RUN" -l \
    -c "$RUN/config.xml"
mkdir -p "$(dirname "$CSV")"
rm -f "$CSV"
"$BUILD/velmora-accuracy" score pe "$RUN/pairs.txt" "$CSV"
{
    echo "# Matching accuracy on Windows programs"
    echo
    echo "Written by \`bench/accuracy/corpus-pe.sh\`; scored as in [accuracy.md](accuracy.md)."
    echo
    echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "- Machine: $(uname -srm), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores"
    echo "- Compiler: $("$CC" --version | head -n 1)"
    echo "- Program: lua5.4 $(cd "$dir" && dpkg-parsechangelog -S Version 2>/dev/null) (Debian bookworm source), PE32+ x86-64"
    echo "- Configuration: ${CONFIG#"$ROOT"/}, velmora revision $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
    echo
    "$BUILD/velmora-accuracy" report "$CSV"
} >"${CSV%.csv}.md"
echo "corpus-pe.sh: wrote $CSV and ${CSV%.csv}.md" >&2
