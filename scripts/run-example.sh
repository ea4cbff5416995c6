#!/usr/bin/env bash
# Installs the dependencies, builds the differ and diffs two example programs:
# a made-up program of 2,000 functions and a changed version of it, written in
# the input format by velmora-synth. Results go to out/example.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target velmora velmora-synth

out="$root/out/example"
mkdir -p "$out"
"$root/build/velmora-synth" -n 2000 -s 7 --name example-1.0 -o "$out/example-1.0"
"$root/build/velmora-synth" -n 2000 -s 7 -m 8 --name example-1.1 -o "$out/example-1.1"

"$root/build/velmora" -c "$root/config/Corvane.xml" \
  -i "$out/example-1.0" -j "$out/example-1.1" -o "$out" -l -b -v
echo "results: $out/example-1.0 vs example-1.1.Tavrel and $out/example-1.0 vs example-1.1.results"
