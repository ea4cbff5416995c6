#!/usr/bin/env bash
# When a Slurm daemon does not start, start-slurm.sh says which one and
# prints the reason it logged, and exits with 1: never silently. The daemons
# are stand-ins on PATH that fail as slurmd does without a cgroup file
# system, at once or after going into the background; no root needed.
# usage: start_failure_test.sh SOURCE-DIR
set -euo pipefail

source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-slurm-start.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# stand_in NAME BODY: a program NAME on $work/bin that reads the log and pid
# file names from the slurm.conf given with -f and runs BODY.
stand_in() {
  cat >"$work/bin/$1" <<SCRIPT
#!/usr/bin/env bash
conf=\$(sed -n '/-f/{n;p}' <(printf '%s\n' "\$@"))
log=\$(sed -n 's/^${2}LogFile=//p' "\$conf" 2>/dev/null)
pidfile=\$(sed -n 's/^${2}PidFile=//p' "\$conf" 2>/dev/null)
$3
SCRIPT
  chmod +x "$work/bin/$1"
}

# check CASE EXPECTED...: start-slurm.sh with the stand-ins fails with every
# EXPECTED text in its messages.
check() {
  local name=$1 status=0
  shift
  bash "$source/tests/cluster/start-slurm.sh" "$work/state-$name" >"$work/$name.out" 2>&1 || status=$?
  if [ "$status" -ne 1 ]; then
    echo "FAILED ($name): start-slurm.sh ended with $status, not 1"
    failures=$((failures + 1))
  fi
  local text
  for text in "$@"; do
    if ! grep -qF -- "$text" "$work/$name.out"; then
      echo "FAILED ($name): no \"$text\" in what start-slurm.sh printed:"
      sed 's/^/  /' "$work/$name.out"
      failures=$((failures + 1))
    fi
  done
}

mkdir -p "$work/bin"
export PATH="$work/bin:$PATH"
stand_in munged Munge 'exit 0'
stand_in slurmctld Slurmctld 'sleep 300 & echo $! >"$pidfile"; echo "[t] Running as primary controller" >"$log"'
stand_in sinfo Sinfo 'exit 0'
stand_in scancel Scancel 'exit 0'
stand_in squeue Squeue 'exit 0'
cgroup_errors='echo "[t] error: No filesystem mounted on /sys/fs/cgroup" >>"$log"
echo "[t] error: Unable to initialize cgroup plugin" >>"$log"
echo "[t] error: slurmd initialization failed" >>"$log"'

stand_in slurmd Slurmd "$cgroup_errors
exit 1"
check at-once "slurmd did not start (exit status 1)" "slurmd's last errors" \
  "error: Unable to initialize cgroup plugin" "error: slurmd initialization failed"

stand_in slurmd Slurmd "$cgroup_errors
sh -c 'exit 0' & wait \$!; echo \$! >\"\$pidfile\"
exit 0"
check in-background "slurmd ended while starting" "error: No filesystem mounted on /sys/fs/cgroup"

stand_in slurmd Slurmd 'exit 0'
stand_in slurmctld Slurmctld 'exit 3'
check controller "slurmctld did not start (exit status 3)" "(slurmctld wrote no log"

for state in "$work"/state-*; do
  bash "$source/tests/cluster/stop-slurm.sh" "$state" >/dev/null 2>&1 || true
done
[ "$failures" -eq 0 ] || exit 1
echo "3 passed, 0 failed"
