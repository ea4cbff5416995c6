#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages, and the npm
# packages of the browser and JSON tests (web/package-lock.json, into
# web/node_modules). Idempotent: packages already present are left alone, so a
# second run costs one dpkg query. With --bench it also installs what the
# benchmark scripts under bench/ use.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format
  libclang-rt-14-dev
  # The exporter's tests link AArch64 and x86-64 fixtures with lld.
  lld
  libboost1.81-dev
  libboost-program-options1.81-dev libboost-filesystem1.81-dev
  libboost-thread1.81-dev libboost-iostreams1.81-dev libboost-graph1.81-dev
  libboost-date-time1.81-dev libboost-json1.81-dev
  zlib1g-dev libpugixml-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  gcc libcapstone-dev libelf-dev libdw-dev libssl-dev
  # The exporter's PE tests build Windows programs with MinGW-w64; Wine's
  # builtin DLLs are real PE files to export.
  gcc-mingw-w64-x86-64 gcc-mingw-w64-i686 libwine
  chromium
  # The cluster test runs batch shards on a single-node Slurm on this machine.
  slurm-wlm munge
)
# Node.js and npm run the report and JSON tests; a machine that has them from
# elsewhere keeps its own.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi
if [ "${1:-}" = "--bench" ]; then
  # Sources fetched with apt-get source are unpacked by dpkg-source; sqlite's
  # amalgamation is generated with tclsh; the perf script reports through
  # python3 and bc and measures with GNU time.
  packages+=(dpkg-dev tcl python3 bc time)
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

# The npm packages exactly as locked; installed again only when the lock
# changed since the last install.
web=$(cd "$(dirname "$0")/../web" && pwd)
if ! cmp -s "$web/package-lock.json" "$web/node_modules/.velmora-installed-lock"; then
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$web/package-lock.json" "$web/node_modules/.velmora-installed-lock"
fi
