#!/usr/bin/env bash
# The batch run of a folder submitted to a real single-node Slurm as a job
# array of shards gives the same results, byte for byte (the results file's
# date aside), as one local run, and the merged summary counts every pair.
# Needs root (the daemons run as root) and Slurm with munge installed; exits
# with 77, counted as skipped, without them.
# usage: slurm_test.sh VELMORA VELMORA-SYNTH SOURCE-DIR
set -euo pipefail

velmora=$1 synth=$2 source=$3
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the test starts Slurm's daemons as root"
  exit 77
fi
for tool in munged slurmctld slurmd sbatch squeue sinfo; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is missing (scripts/install-deps.sh installs slurm-wlm and munge)"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-slurm-test.XXXXXX")
cleanup() {
  bash "$source/tests/cluster/stop-slurm.sh" "$work/slurm"
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  for log in "$work"/logs/*.out "$work/slurm/slurmd.log" "$work/slurm/slurmctld.log"; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 30 "$log" >&2; }
  done
  exit 1
}

# Six related programs: one and five changed versions of it.
mkdir -p "$work/cluster" "$work/local" "$work/logs"
"$synth" -n 60 -s 7 --name p1 -o "$work/cluster/p1"
for i in 2 3 4 5 6; do
  "$synth" -n 60 -s 7 -m "$i" -c 20 --name "p$i" -o "$work/cluster/p$i"
done
cp "$work"/cluster/* "$work/local/"
sed -E 's/<Threads use="[^"]*"/<Threads use="1"/' "$source/config/Corvane.xml" >"$work/Corvane.xml"

"$velmora" -c "$work/Corvane.xml" -i "$work/local" -l -b --json >"$work/local.log" 2>&1 ||
  fail "the local batch run ended with $?"

# start-slurm.sh names the daemon that did not start and the reason it logged.
if ! bash "$source/tests/cluster/start-slurm.sh" "$work/slurm" >"$work/start.out" 2>&1; then
  cat "$work/start.out" >&2
  echo "FAILED: Slurm did not start (the reason is above)" >&2
  exit 1
fi
cat "$work/start.out"
# shellcheck disable=SC1091
source "$work/slurm/env"
status=0
bash "$source/tools/cluster/slurm-batch.sh" -n 3 -p 1 -c "$work/Corvane.xml" \
  --velmora "$velmora" --logs "$work/logs" --wait "$work/cluster" -- -l -b --json \
  >"$work/submit.out" || status=$?
cat "$work/submit.out"
[ "$status" -eq 0 ] || fail "the merge job ended with $status"
# Slurm keeps ended jobs for a few minutes: every task of the array ended well.
array_job=$(sed -n 's/^array job //p' "$work/submit.out")
tasks=$(scontrol -o show job "$array_job" | grep -c 'ExitCode=0:0') || true
[ "$tasks" -eq 3 ] || fail "$tasks of the 3 array tasks ended with exit code 0: $(scontrol -o show job "$array_job")"
for shard in 1 2 3; do
  [ -f "$work/cluster/batch-summary-$shard-of-3.json" ] || fail "no summary of shard $shard"
done

# The results of both runs, the compressed results file unpacked with its
# date masked; the summaries and the pair records of the overview are kept
# per shard, and compared as the overview they add up to.
results() {
  local folder=$1 file
  (cd "$folder" && find . -type f ! -name '*.callGraph' ! -name '*.flowGraphs' \
    ! -name 'batch-summary*.json' ! -name 'batch-pairs*.jsonl' | LC_ALL=C sort) | while read -r file; do
    echo "== $file"
    case $file in
      *.Tavrel) gzip -dc "$folder/$file" | sed -E 's#<Date>[^<]*</Date>#<Date/>#g' ;;
      *) cat "$folder/$file" ;;
    esac
  done
}
results "$work/local" >"$work/local.txt"
results "$work/cluster" >"$work/cluster.txt"
[ "$(grep -c '^== .*\.Tavrel$' "$work/local.txt")" -eq 30 ] || fail "the local run wrote no 30 results"
cmp "$work/local.txt" "$work/cluster.txt" ||
  fail "the shards' results differ from the local run's: $(diff "$work/local.txt" "$work/cluster.txt" | head -n 5)"

merged="$work/cluster/batch-summary.json"
[ -f "$merged" ] || fail "no merged summary"
for field in '"shards": 3,' '"found": \[1, 2, 3\],' '"missing": \[\],' '"pairs": 30,' \
  '"diffed": 30,' '"failed": 0,' '"failures": \[\],'; do
  grep -q "^  $field\$" "$merged" || fail "the merged summary lacks $field: $(cat "$merged")"
done
echo "3 shards on Slurm: 30 pairs, the same results as the local run"
