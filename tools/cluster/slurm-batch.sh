#!/usr/bin/env bash
# Submits a velmora batch run over a folder to Slurm: one job array task per
# shard (velmora --shard K/N, threads from SLURM_CPUS_PER_TASK), and a job
# that adds up the shard summaries once every task has ended. The folder must
# be on a filesystem every node sees. docs/cluster.md explains the use.
set -euo pipefail

usage() {
  cat <<'TEXT'
usage: slurm-batch.sh [options] FOLDER [-- VELMORA-OPTIONS...]
  -n, --shards N       number of shards, one array task each (default 4)
  -p, --cpus N         CPUs per task; velmora runs that many threads (default 1)
  -c, --config FILE    velmora configuration (required: each task runs a copy with
                       its thread count set to the CPUs Slurm gave it)
      --velmora PATH   the velmora program (default: velmora on PATH)
      --logs DIR       where Slurm writes the tasks' output (default FOLDER/slurm-logs)
      --sbatch ARG     one more argument for both sbatch calls (repeatable)
      --wait           wait for the merge job and exit with its exit code
VELMORA-OPTIONS go to every shard (-l, -x, --json, --resume, ...).
Prints the ids of the array job and the merge job.
TEXT
}

# The part an array task runs: shard SLURM_ARRAY_TASK_ID of N. The thread
# count lives in the configuration, so the task runs with a private copy
# that holds the CPUs Slurm gave it.
run_task() {
  local shards=$1 folder=$2 config=$3 velmora=$4
  shift 4
  # Global: the exit trap reads it after the function returned.
  copy=$(mktemp "${TMPDIR:-/tmp}/velmora-shard.XXXXXX.xml")
  trap 'rm -f "$copy"' EXIT
  sed -E "s/<Threads use=\"[^\"]*\"/<Threads use=\"${SLURM_CPUS_PER_TASK:-1}\"/" \
    "$config" >"$copy"
  if ! grep -q "<Threads use=\"${SLURM_CPUS_PER_TASK:-1}\"" "$copy"; then
    echo "slurm-batch.sh: $config has no <Threads use=...>: velmora picks its own count" >&2
  fi
  "$velmora" -c "$copy" -i "$folder" --shard "${SLURM_ARRAY_TASK_ID}/$shards" "$@"
}

if [ "${1:-}" = "--task" ]; then
  shift
  run_task "$@"
  exit
fi

shards=4 cpus=1 config="" velmora=velmora logs="" wait=0
sbatch_args=()
while [ $# -gt 0 ]; do
  case $1 in
    -n | --shards) shards=$2; shift 2 ;;
    -p | --cpus) cpus=$2; shift 2 ;;
    -c | --config) config=$2; shift 2 ;;
    --velmora) velmora=$2; shift 2 ;;
    --logs) logs=$2; shift 2 ;;
    --sbatch) sbatch_args+=("$2"); shift 2 ;;
    --wait) wait=1; shift ;;
    -h | --help) usage; exit 0 ;;
    --) break ;;
    -*) echo "slurm-batch.sh: unknown option $1" >&2; usage >&2; exit 1 ;;
    *) break ;;
  esac
done
if [ $# -lt 1 ] || [ "$1" = "--" ]; then
  usage >&2
  exit 1
fi
folder=$1
shift
if [ "${1:-}" = "--" ]; then shift; fi
for number in "$shards" "$cpus"; do
  if ! [[ $number =~ ^[1-9][0-9]*$ ]]; then
    echo "slurm-batch.sh: $number is not a whole number from 1 up" >&2
    exit 1
  fi
done
if [ ! -d "$folder" ]; then
  echo "slurm-batch.sh: $folder is not a folder" >&2
  exit 1
fi

# Tasks run elsewhere, maybe in another directory: every path is absolute.
folder=$(cd "$folder" && pwd)
if [ ! -f "$config" ]; then
  echo "slurm-batch.sh: give velmora's configuration with -c FILE${config:+ ($config is no file)}" >&2
  exit 1
fi
config=$(cd "$(dirname "$config")" && pwd)/$(basename "$config")
if [[ $velmora == */* ]]; then
  velmora=$(cd "$(dirname "$velmora")" && pwd)/$(basename "$velmora")
else
  velmora=$(command -v "$velmora") || {
    echo "slurm-batch.sh: velmora is not on PATH; give it with --velmora" >&2
    exit 1
  }
fi
logs=${logs:-$folder/slurm-logs}
mkdir -p "$logs"
logs=$(cd "$logs" && pwd)
self=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")

# Databases are exported by shard 1 only; a folder that has any is exported
# first, up front, so that no shard reads an export still being written.
dependency=()
if compgen -G "$folder/*.[iI][dD][bB]" >/dev/null || compgen -G "$folder/*.[iI]64" >/dev/null; then
  export_job=$(sbatch --parsable "${sbatch_args[@]}" --job-name=velmora-export \
    --output="$logs/export-%j.out" --wrap "$(printf '%q ' "$velmora" -c "$config" -i "$folder" -e)")
  dependency=(--dependency="afterok:${export_job%%;*}")
  echo "export job ${export_job%%;*}"
fi

array_job=$(sbatch --parsable "${sbatch_args[@]}" "${dependency[@]}" --job-name=velmora-batch \
  --array="1-$shards" --cpus-per-task="$cpus" --output="$logs/shard-%A_%a.out" \
  "$self" --task "$shards" "$folder" "$config" "$velmora" "$@")
array_job=${array_job%%;*}
echo "array job $array_job"

# afterany: the merge also runs when shards failed, to name what is missing.
merge_args=(--parsable "${sbatch_args[@]}" --dependency="afterany:$array_job"
  --job-name=velmora-merge --output="$logs/merge-%j.out")
merge_command=$(printf '%q ' "$velmora" -v --merge-summaries "$folder")
if [ "$wait" = 1 ]; then
  echo "merge job submitted, waiting for it"
  status=0
  merge_job=$(sbatch --wait "${merge_args[@]}" --wrap "$merge_command") || status=$?
  echo "merge job ${merge_job%%;*} ended with exit code $status"
  exit "$status"
else
  merge_job=$(sbatch "${merge_args[@]}" --wrap "$merge_command")
  echo "merge job ${merge_job%%;*}"
fi
