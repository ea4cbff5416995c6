# Sourced by the accuracy scripts once HERE names their folder: the folders
# and the configuration they work with (VELMORA_ACCURACY_WORK,
# VELMORA_BUILD_DIR and JOBS say otherwise), the programs they score by
# default, and the Debian source packages the corpus is built from.
# shellcheck shell=bash
# shellcheck disable=SC2034 # each script uses some of the settings

ROOT=$(cd "$HERE/../.." && pwd)
WORK=${VELMORA_ACCURACY_WORK:-$HERE/work}
BUILD=${VELMORA_BUILD_DIR:-$ROOT/build}
JOBS=${JOBS:-2}
CONFIG=$ROOT/config/Corvane.xml
PROGRAMS="zlib bzip2 lua5.4 sqlite3 expat pcre2"
VERSION_PAIRS="lua5.2:lua5.3 lua5.3:lua5.4"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# apt-get source needs a deb-src entry; Debian images often ship without one.
ensure_deb_src() {
    if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return
    fi
    echo "${0##*/}: adding a deb-src entry for bookworm" >&2
    as_root tee /etc/apt/sources.list.d/velmora-deb-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    as_root apt-get update -qq
}

# Prints the source directory of a package, fetching it first if needed.
source_dir() {
    local package=$1 dir
    dir=$(find "$WORK/src" -maxdepth 1 -type d -name "$package-[0-9]*" 2>/dev/null | sort | tail -n 1)
    if [ -z "$dir" ]; then
        ensure_deb_src
        mkdir -p "$WORK/src"
        (cd "$WORK/src" && apt-get source -qq "$package" >&2)
        dir=$(find "$WORK/src" -maxdepth 1 -type d -name "$package-[0-9]*" | sort | tail -n 1)
    fi
    [ -n "$dir" ] || {
        echo "${0##*/}: no source of $package in $WORK/src" >&2
        exit 1
    }
    echo "$dir"
}
