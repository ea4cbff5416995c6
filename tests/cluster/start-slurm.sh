#!/usr/bin/env bash
# Starts a single-node Slurm on this machine for the cluster test: munged,
# slurmctld and slurmd as root, every file under STATE (a fresh directory),
# no cgroups and no systemd, so that it runs in a plain container or chroot
# too (no cgroup file system, a host name that does not resolve). Waits
# until the node takes jobs. Writes STATE/env, to be sourced by the clients;
# tests/cluster/stop-slurm.sh STATE ends the daemons again. When a daemon
# does not start, it says which and prints the reason from its log, and
# exits with 1.
set -euo pipefail

state=${1:?usage: start-slurm.sh STATE}
mkdir -p "$state"
state=$(cd "$state" && pwd)

# The last errors a daemon logged, then the end of its log.
show_log() {
  local name=$1 log=$2
  if [ ! -s "$log" ]; then
    echo "($name wrote no log: $log)" >&2
    return
  fi
  if grep -q 'error:' "$log"; then
    echo "$name's last errors ($log):" >&2
    grep 'error:' "$log" | grep -v 'mpi/pmix\|MPI: Cannot create context' | tail -n 3 | sed 's/^/  /' >&2
  fi
  echo "--- the end of $log" >&2
  tail -n 15 "$log" >&2
}
# fail MESSAGE DAEMON...: the message, then the logs of the daemons named.
fail() {
  echo "start-slurm.sh: $1" >&2
  shift
  local daemon
  for daemon in "$@"; do
    case $daemon in
      munged) show_log munged "$state/munge/munged.log" ;;
      *) show_log "$daemon" "$state/$daemon.log" ;;
    esac
  done
  exit 1
}
trap 'fail "line $LINENO ended with status $?: $BASH_COMMAND"' ERR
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
  --seed-file="$state/munge/munged.seed" || fail "munged did not start (exit status $?)" munged

host=$(hostname -s)
cpus=$(nproc)
ctld_port=$(free_port 16817)
slurmd_port=$(free_port $((ctld_port + 1)))
cat >"$state/slurm.conf" <<CONF
ClusterName=velmora-test
SlurmctldHost=$host(127.0.0.1)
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
# With no cgroup file system mounted, slurmd's automatic choice of cgroup
# plugin fails although no cgroup is used (linuxproc, task/none): the v1
# plugin starts without one.
case "$(stat -f -c %T /sys/fs/cgroup 2>/dev/null || true)" in
  cgroup2fs | tmpfs) ;;
  *) echo "CgroupPlugin=cgroup/v1" >"$state/cgroup.conf" ;;
esac
cat >"$state/env" <<ENV
export SLURM_CONF=$state/slurm.conf
ENV
export SLURM_CONF="$state/slurm.conf"

# -i: start afresh, whatever state a directory of this name held.
slurmctld -i -f "$SLURM_CONF" || fail "slurmctld did not start (exit status $?)" slurmctld
slurmd -f "$SLURM_CONF" || fail "slurmd did not start (exit status $?)" slurmd

# False for a daemon that ended after it went into the background (one
# that has not written its pid file yet counts as running).
running() {
  local pid
  pid=$(cat "$1" 2>/dev/null) || return 0
  [[ $pid =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null
}
trap - ERR
for _ in $(seq 1 60); do
  if [ "$(sinfo -h -n "$host" -o %t 2>/dev/null)" = "idle" ]; then
    echo "slurm is up on $host (controller port $ctld_port, $cpus CPUs)"
    exit 0
  fi
  sleep 1
  running "$state/slurmctld.pid" || fail "slurmctld ended while starting" slurmctld
  running "$state/slurmd.pid" || fail "slurmd ended while starting" slurmd
done
sinfo -N -l >&2 || true
fail "the node did not become idle within 60 seconds" slurmd slurmctld
