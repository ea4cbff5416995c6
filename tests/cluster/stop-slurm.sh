#!/usr/bin/env bash
# Ends the daemons tests/cluster/start-slurm.sh STATE started, by the process
# ids in their pid files, and waits until they are gone. Harmless when some
# or none of them run.
set -uo pipefail

state=${1:?usage: stop-slurm.sh STATE}
# Jobs still running on this cluster end first, so that no job step
# outlives its daemon.
if [ -f "$state/slurmctld.pid" ] && [ -f "$state/slurm.conf" ]; then
  SLURM_CONF="$state/slurm.conf" timeout 10 scancel --user="$(id -un)" 2>/dev/null
  for _ in $(seq 1 30); do
    [ -z "$(SLURM_CONF="$state/slurm.conf" timeout 5 squeue -h 2>/dev/null)" ] && break
    sleep 0.5
  done
fi
for pidfile in "$state/slurmd.pid" "$state/slurmctld.pid" "$state/munge/munged.pid"; do
  [ -f "$pidfile" ] || continue
  pid=$(cat "$pidfile")
  [[ $pid =~ ^[0-9]+$ ]] || continue
  kill "$pid" 2>/dev/null || continue
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
done
