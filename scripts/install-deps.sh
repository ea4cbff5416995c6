#!/usr/bin/env bash
# Installs the dependencies from Debian's packages, in three sets:
#   --run    what building and running velmora and velmora-export needs
#            (scripts/run-example.sh)
#   --test   that, and what the tests need: clang and the sanitizers,
#            GoogleTest and Google Benchmark, the exporter's fixtures (lld,
#            MinGW-w64, Wine's DLLs), Chromium, Slurm with munge, Node.js
#            with npm and the npm packages of web/package-lock.json (into
#            web/node_modules); the default (scripts/test.sh)
#   --bench  that, and what the benchmark scripts under bench/ use
# Idempotent: packages already present are left alone, so a second run costs
# one dpkg query. --list prints the Debian packages of the set, one a line,
# and installs nothing.
set -euo pipefail

usage() {
  echo "usage: install-deps.sh [--run|--test|--bench] [--list]" >&2
  exit 2
}
set_name=test
list=0
for argument in "$@"; do
  case $argument in
    --run) set_name=run ;;
    --test) set_name=test ;;
    --bench) set_name=bench ;;
    --list) list=1 ;;
    *) usage ;;
  esac
done

packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev
  libboost-program-options1.81-dev libboost-filesystem1.81-dev
  libboost-thread1.81-dev libboost-iostreams1.81-dev libboost-graph1.81-dev
  libboost-date-time1.81-dev libboost-json1.81-dev
  zlib1g-dev libpugixml-dev
  # Input files are decompressed with ISA-L's inflate.
  libisal-dev
  # velmora-export disassembles with Capstone and reads ELF with libelf/libdw.
  libcapstone-dev libelf-dev libdw-dev
  # The learned pair score predicts with XGBoost's C library; the training
  # (bench/accuracy/train.py) calls the same library.
  libxgboost-dev
)
if [ "$set_name" != run ]; then
  packages+=(
    clang clang-format libclang-rt-14-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    # The exporter's tests link AArch64 and x86-64 fixtures with lld.
    lld
    gdb # the name porting test asks gdb for the symbols of a named copy
    # The exporter's PE tests build Windows programs with MinGW-w64; Wine's
    # builtin DLLs are real PE files to export.
    gcc-mingw-w64-x86-64 gcc-mingw-w64-i686 libwine
    chromium
    # The cluster test runs batch shards on a single-node Slurm on this machine.
    slurm-wlm munge
  )
  # Node.js and npm run the report and JSON tests; a machine that has them
  # from elsewhere keeps its own.
  if [ "$list" -eq 1 ] || ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    packages+=(nodejs npm)
  fi
fi
if [ "$set_name" = bench ]; then
  # Sources fetched with apt-get source are unpacked by dpkg-source; sqlite's
  # amalgamation is generated with tclsh; the perf script reports through
  # python3 and bc and measures with GNU time; its floors use the fastest
  # gzip decoders (ISA-L's igzip, libdeflate's gunzip).
  packages+=(dpkg-dev tcl python3 bc time isal libdeflate-tools)
fi

if [ "$list" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$set_name" != run ] || exit 0

# The locked npm packages name the oldest Node.js they run on; an older one
# (from another package source) is named here rather than failing a test.
web=$(cd "$(dirname "$0")/../web" && pwd)
node "$(dirname "$0")/../tests/browser/nodeversion.mjs" "$web/package-lock.json"

# The npm packages exactly as locked; installed again only when the lock
# changed since the last install.
if ! cmp -s "$web/package-lock.json" "$web/node_modules/.velmora-installed-lock"; then
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$web/package-lock.json" "$web/node_modules/.velmora-installed-lock"
fi
