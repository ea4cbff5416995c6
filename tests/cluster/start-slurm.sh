#!/usr/bin/env bash
# Starts a single-node Slurm on this machine for the cluster test: munged,
# slurmctld and slurmd as root, every file under STATE (a fresh directory),
# no cgroups and no systemd, so that it runs in a plain container too. Waits
# until the node takes jobs. Writes STATE/env, to be sourced by the clients;
# tests/cluster/stop-slurm.sh STATE ends the daemons again.
set -euo pipefail

state=${1:?usage: start-slurm.sh STATE}
mkdir -p "$state"
state=$(cd "$state" && pwd)
chmod 0700 "$state"
mkdir -p "$state/munge" "$state/ctld" "$state/d"
chmod 0700 "$state/munge"

# A free TCP port from `first` up, so that no other Slurm on the machine
# gets in the way.
free_port() {
  local port=$1
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    port=$((port + 1))
  done
  echo "$port"
}

# munged: its own key, socket and files. It runs as root only when forced.
dd if=/dev/urandom of="$state/munge/munge.key" bs=1024 count=1 status=none
chmod 0400 "$state/munge/munge.key"
socket="$state/munge/munge.socket"
munged --force --key-file="$state/munge/munge.key" --socket="$socket" \
  --pid-file="$state/munge/munged.pid" --log-file="$state/munge/munged.log" \
  --seed-file="$state/munge/munged.seed"

host=$(hostname -s)
cpus=$(nproc)
ctld_port=$(free_port 16817)
slurmd_port=$(free_port $((ctld_port + 1)))
cat >"$state/slurm.conf" <<CONF
ClusterName=velmora-test
SlurmctldHost=$host
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$state/ctld
SlurmdSpoolDir=$state/d
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd.pid
SlurmctldLogFile=$state/slurmctld.log
SlurmdLogFile=$state/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
ReturnToService=2
MaxArraySize=10001
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
cat >"$state/env" <<ENV
export SLURM_CONF=$state/slurm.conf
ENV
export SLURM_CONF="$state/slurm.conf"

# -i: start afresh, whatever state a directory of this name held.
slurmctld -i -f "$SLURM_CONF"
slurmd -f "$SLURM_CONF"

for _ in $(seq 1 60); do
  if [ "$(sinfo -h -n "$host" -o %t 2>/dev/null)" = "idle" ]; then
    echo "slurm is up on $host (controller port $ctld_port, $cpus CPUs)"
    exit 0
  fi
  sleep 1
done
echo "start-slurm.sh: the node did not become idle within 60 seconds" >&2
sinfo -N -l >&2 || true
tail -n 20 "$state/slurmctld.log" "$state/slurmd.log" >&2 || true
exit 1
