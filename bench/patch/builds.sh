#!/usr/bin/env bash
# Builds the library of each pair of bench/patch/run.sh twice, before and
# after a Debian security update of bookworm: the two source versions from
# Debian's archive (bookworm and bookworm-security, through a private apt
# configuration that leaves the system's alone), each configured and built
# in the same directory with the same compiler and flags, so that only the
# update tells the builds apart. Keeps the unstripped library (the truth)
# and a stripped copy (what the differ is given).
#
#   bench/patch/builds.sh [pair...]      (default: every pair)
#
# Layout under $VELMORA_PATCH_WORK (default bench/patch/work):
#   apt/                 the private apt lists and cache
#   src/<package>_<version>/   the unpacked sources
#   bin/<pair>-{before,after}{,.debug}   stripped and unstripped libraries
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
WORK=${VELMORA_PATCH_WORK:-$HERE/work}
JOBS=${JOBS:-2}
CFLAGS_USED="-O2 -g"
# A patch that touches Makefile.am or configure.ac must not make the build
# regenerate them (the autotools are not needed, and may be missing).
NO_AUTOTOOLS=(ACLOCAL=true AUTOMAKE=true AUTOCONF=true AUTOHEADER=true)

# pair: package, version before, version after, build system (configure,
# or cmake:<source folder>), library built, switches, more compiler flags
# ("-" for none). expat's update tests "XML_DTD == 1", which its CMake
# configuration cannot define, so XML_DTD comes from the flags there.
pairs() {
    cat <<'PAIRS'
expat	expat	2.5.0-1+deb12u2	2.5.0-1+deb12u6	cmake:expat	build/libexpat.so	-DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_DTD=OFF	-DXML_DTD=1
libxml2	libxml2	2.9.14+dfsg-1.3~deb12u4	2.9.14+dfsg-1.3~deb12u6	configure	.libs/libxml2.so	--without-python --without-lzma --without-icu --without-readline	-
libpng	libpng1.6	1.6.39-2+deb12u5	1.6.39-2+deb12u6	configure	.libs/libpng16.so	--disable-tools	-
libtiff	tiff	4.5.0-6+deb12u4	4.5.0-6+deb12u5	cmake:.	build/libtiff/libtiff.so	-Djpeg=OFF -Dold-jpeg=OFF -Djbig=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlerc=OFF -Dlibdeflate=OFF -Dcxx=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF	-
libxslt	libxslt	1.1.35-1+deb12u3	1.1.35-1+deb12u4	configure	libxslt/.libs/libxslt.so	--without-python --without-crypto --without-debugger	-
curl	curl	7.88.1-10+deb12u5	7.88.1-10+deb12u15	configure	lib/.libs/libcurl.so	--without-ssl --without-libpsl --without-brotli --without-zstd --without-nghttp2 --without-libidn2 --disable-ldap --without-librtmp --without-libssh2 --disable-manual --disable-docs	-
PAIRS
}

APT=(-o "Dir::Etc::SourceList=$WORK/apt/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
     -o "Dir::State::Lists=$WORK/apt/lists" -o "Dir::Cache=$WORK/apt/cache")

prepare_apt() {
    mkdir -p "$WORK/apt/lists/partial" "$WORK/apt/cache/archives/partial"
    cat >"$WORK/apt/sources.list" <<'SOURCES'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
SOURCES
    if [ ! -e "$WORK/apt/.updated" ]; then
        apt-get "${APT[@]}" -qq update
        touch "$WORK/apt/.updated"
    fi
}

# fetch package version: the unpacked source directory, printed.
fetch() {
    local package=$1 version=$2
    local directory="$WORK/src/${package}_$version"
    if [ ! -e "$directory/.done" ]; then
        rm -rf "$directory" && mkdir -p "$directory"
        (cd "$directory" && apt-get "${APT[@]}" source -qq "$package=$version" >&2)
        touch "$directory/.done"
    fi
    find "$directory" -mindepth 1 -maxdepth 1 -type d | head -1
}

# build pair side source system library switches flags
build() {
    local pair=$1 side=$2 source=$3 system=$4 library=$5 switches=$6 flags="$CFLAGS_USED"
    [ "$7" = - ] || flags="$flags $7"
    local out="$WORK/bin/$pair-$side"
    if [ -e "$out.debug" ] && [ -e "$out" ]; then
        return
    fi
    # One build directory for both versions: file names in the code (assert
    # messages) are then the same.
    local tree="$WORK/tree/$pair"
    rm -rf "$tree" && mkdir -p "$(dirname "$tree")" && cp -a "$source" "$tree"
    echo "building $pair ($side) in $tree" >&2
    if [ "$system" = configure ]; then
        (cd "$tree" && CFLAGS="$flags" ./configure -q --disable-static $switches >"$tree.log" 2>&1 &&
            make -j"$JOBS" "${NO_AUTOTOOLS[@]}" >>"$tree.log" 2>&1) ||
            { echo "build failed: $tree.log" >&2; exit 1; }
    else
        (cd "$tree" && cmake -S "${system#cmake:}" -B build -G Ninja -DCMAKE_BUILD_TYPE=None \
            -DCMAKE_C_FLAGS="$flags" $switches >"$tree.log" 2>&1 &&
            cmake --build build -j"$JOBS" >>"$tree.log" 2>&1) || { echo "build failed: $tree.log" >&2; exit 1; }
    fi
    mkdir -p "$WORK/bin"
    cp -L "$tree/$library" "$out.debug"
    strip --strip-all -o "$out" "$out.debug"
}

prepare_apt
wanted=" $* "
while IFS=$'\t' read -r pair package before after system library switches extra; do
    if [ $# -gt 0 ] && [[ $wanted != *" $pair "* ]]; then
        continue
    fi
    build "$pair" before "$(fetch "$package" "$before")" "$system" "$library" "$switches" "$extra"
    build "$pair" after "$(fetch "$package" "$after")" "$system" "$library" "$switches" "$extra"
done < <(pairs)
echo "builds in $WORK/bin" >&2
