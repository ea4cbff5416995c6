#!/usr/bin/env bash
# Builds the seed inputs of the PE reader's fuzz target (corpus-pe/) with
# MinGW-w64: small programs and DLLs without the C runtime, for x86-64 and
# i386, with imports by name and by ordinal, calls through slots and thunks,
# a jump table, exports and a forwarded export. The seeds are checked in; run
# this again only to renew them.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=$HERE/corpus-pe
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

cat >"$WORK/program.c" <<'C'
__declspec(dllimport) unsigned long __stdcall GetTickCount(void);
__declspec(dllimport) int by_ordinal(int);
void __stdcall Sleep(unsigned long);
__declspec(dllimport) void __stdcall ExitProcess(unsigned);
__attribute__((noinline)) int pick(int c) {
    switch (c) {
    case 0: return 11; case 1: return by_ordinal(c); case 2: return 31;
    case 3: return 47; case 4: return 53; case 5: return 71; default: return -1;
    }
}
void start(void) {
    Sleep(1);
    ExitProcess((unsigned)pick((int)GetTickCount()));
}
C
cat >"$WORK/library.c" <<'C'
__declspec(dllimport) unsigned long __stdcall GetTickCount(void);
int exported_add(int a, int b) { return a + b * (int)GetTickCount(); }
int exported_scale(int a) { return exported_add(a, a) * 5 + 3; }
int __stdcall DllMainCRTStartup(void *h, unsigned r, void *p) { return 1; }
C
cat >"$WORK/library.def" <<'C'
EXPORTS
  exported_add
  exported_scale @5 NONAME
  forwarded = KERNEL32.GetTickCount
C
printf 'LIBRARY ordinals.dll\nEXPORTS\n  by_ordinal @7 NONAME\n' >"$WORK/ordinals.def"

mkdir -p "$OUT"
for target in x86_64 i686; do
    prefix=$target-w64-mingw32-
    entry=start
    [ "$target" = i686 ] && entry=_start
    "${prefix}dlltool" --input-def "$WORK/ordinals.def" --output-lib "$WORK/libordinals-$target.a"
    "${prefix}gcc" -O2 -s -nostdlib -e "$entry" -o "$OUT/program-$target.exe" "$WORK/program.c" \
        -L"$WORK" -lordinals-"$target" -lkernel32
    "${prefix}gcc" -O2 -s -nostdlib -shared -o "$OUT/library-$target.dll" "$WORK/library.c" \
        "$WORK/library.def" -lkernel32
done
ls -l "$OUT"
