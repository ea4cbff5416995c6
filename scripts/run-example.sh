#!/usr/bin/env bash
# Installs what building and running them needs, builds the differ and its exporter, installs the
# shipped configuration for the user when there is none, and diffs two real
# programs: two versions of the zlib library as Debian ships them (fetched
# with apt-get download and unpacked with dpkg-deb, not installed), given to
# velmora directly, which exports them with velmora-export on the fly. Results
# go to out/example.
# Where Debian offers only one version of zlib, it diffs a made-up program of
# 2,000 functions against a changed version of it (velmora-synth) instead.
# Besides the results log and document it writes the HTML report and the JSON
# results, and says where to open the report.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Only what building and running the two programs needs; scripts/test.sh
# installs what the tests need.
bash "$root/scripts/install-deps.sh" --run
# The tests and micro-benchmarks are left out of the build while their
# libraries are not installed.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
options=()
installed libgtest-dev || options+=(-DVELMORA_BUILD_TESTS=OFF)
installed libbenchmark-dev || options+=(-DVELMORA_BUILD_BENCH=OFF)
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target velmora velmora-export velmora-synth

# The per-user configuration, where velmora looks first.
config_dir="${XDG_CONFIG_HOME:-}"
case "$config_dir" in /*) ;; *) config_dir="$HOME/.config" ;; esac
config="$config_dir/Halvorn/Tavrel/Corvane.xml"
if [ ! -e "$config" ]; then
  mkdir -p "$(dirname "$config")"
  cp "$root/config/Corvane.xml" "$config"
  echo "installed the shipped configuration as $config"
fi

out="$root/out/example"
mkdir -p "$out"

package=zlib1g
mapfile -t versions < <(apt-cache madison "$package" 2>/dev/null | awk '{print $3}' | sort -uV | tail -n 2)
if [ "${#versions[@]}" -eq 2 ]; then
  names=()
  for version in "${versions[@]}"; do
    unpacked="$out/$package-${version#*:}"
    rm -rf "$unpacked" && mkdir -p "$unpacked"
    (cd "$unpacked" && apt-get download -qq "$package=$version" 2>/dev/null)
    dpkg-deb -x "$unpacked"/*.deb "$unpacked"
    library=$(find "$unpacked" -name 'libz.so.*.*' -type f | head -n 1)
    name="libz-${version#*:}.so"
    cp "$library" "$out/$name"
    names+=("$name")
  done
  primary=${names[0]}
  secondary=${names[1]}
else
  echo "only one version of $package is available: diffing made-up programs instead"
  "$root/build/velmora-synth" -n 2000 -s 7 --name example-1.0 -o "$out/example-1.0"
  "$root/build/velmora-synth" -n 2000 -s 7 -m 8 --name example-1.1 -o "$out/example-1.1"
  primary=example-1.0
  secondary=example-1.1
fi

"$root/build/velmora" -i "$out/$primary" -j "$out/$secondary" -o "$out" -l -b -r --json -v
pair="$out/$primary vs $secondary"
echo "results: $pair.Tavrel, $pair.results and $pair.json"
echo "open the report in a browser: file://$(printf '%s' "$pair.html" | sed 's/ /%20/g')"
echo "next: $root/build/velmora -h lists the options; $root/build/velmora -i A -j B diffs two programs"
