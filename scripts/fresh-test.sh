#!/usr/bin/env bash
# Follows the README on a fresh Debian bookworm system, as a new user would:
# makes one with debootstrap (the minbase variant plus git and
# ca-certificates, nothing else), mounts /proc, /sys and /dev in it (no
# cgroup file system), clones this repository into it (the commit checked
# out here, not the work tree's changes) and runs the README's two commands
# there:
#   bash scripts/run-example.sh   which must install no package of the tests
#   bash scripts/test.sh          which must pass with the browser tests and
#                                 the Slurm test run, not skipped
# Needs root (debootstrap and chroot) and the Debian package mirror; installs
# debootstrap when it is missing. Prints the time and disk of each step and
# writes them with the logs into the folder (default: a new folder under
# /var/tmp), whose system is removed at the end unless --keep is given.
# How long it takes and the disk it needs: README.md, "A fresh machine".
# usage: fresh-test.sh [--keep] [FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

keep=0
folder=""
for argument in "$@"; do
  case $argument in
    --keep) keep=1 ;;
    -*) echo "usage: fresh-test.sh [--keep] [FOLDER]" >&2; exit 2 ;;
    *) folder=$argument ;;
  esac
done
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-test.sh: needs root (debootstrap and chroot); run it with sudo" >&2
  exit 1
fi
if [ -z "$folder" ]; then
  folder=$(mktemp -d /var/tmp/velmora-fresh.XXXXXX)
fi
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
system="$folder/system"
if [ -e "$system" ]; then
  echo "fresh-test.sh: $system is there already: give a new folder, or remove it" >&2
  exit 1
fi
summary="$folder/summary.txt"
: >"$summary"

note() { echo "fresh-test.sh: $*" | tee -a "$summary"; }
# Disk used by the system, on its own file system only (not the mounts).
disk() { du -sxh "$system" 2>/dev/null | cut -f1; }

if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
fi

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[$i]}" 2>/dev/null || umount -lR "${mounted[$i]}" 2>/dev/null || true
  done
  if [ "$keep" -eq 0 ] && [ -d "$system" ]; then
    rm -rf --one-file-system "$system"
  fi
}
trap cleanup EXIT

# step NAME COMMAND...: runs COMMAND, its output into NAME.log, and notes
# the time it took and the disk after it.
step() {
  local name=$1 start status=0
  shift
  start=$(date +%s)
  "$@" >"$folder/$name.log" 2>&1 || status=$?
  note "$name: exit status $status in $(($(date +%s) - start)) s, system $(disk) after it (log: $folder/$name.log)"
  return "$status"
}

# Inside the system: a clean environment, as after logging in as root.
inside() {
  chroot "$system" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

note "commit $(git -C "$root" rev-parse HEAD) on $(nproc) processors, into $folder"
step debootstrap debootstrap --variant=minbase --include=git,ca-certificates bookworm "$system"
mount -t proc proc "$system/proc" && mounted+=("$system/proc")
mount -t sysfs sysfs "$system/sys" && mounted+=("$system/sys")
mount --rbind /dev "$system/dev" && mount --make-rslave "$system/dev" && mounted+=("$system/dev")
# The network as this machine has it: its name servers, and the certificate
# authorities added to it locally (a proxy's, for one), without which npm
# cannot reach its registry from the new system.
cp /etc/resolv.conf "$system/etc/resolv.conf"
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  cp /usr/local/share/ca-certificates/*.crt "$system/usr/local/share/ca-certificates/"
  inside update-ca-certificates >/dev/null 2>&1
fi
if [ -n "$(ls -A "$system/sys/fs/cgroup" 2>/dev/null)" ]; then
  note "a cgroup file system is mounted in the system: the test would not show the machine without one"
  exit 1
fi

git clone -q "$root" "$system/root/velmora"
inside dpkg-query -W -f='${Package}\n' | sort >"$folder/packages-fresh.txt"

status=0
step run-example inside bash -c 'cd /root/velmora && bash scripts/run-example.sh' || status=1
inside dpkg-query -W -f='${Package} ${Status}\n' | awk '/install ok installed/ {print $1}' |
  sort >"$folder/packages-run.txt"
comm -13 "$folder/packages-fresh.txt" "$folder/packages-run.txt" >"$folder/installed-by-run-example.txt"
note "run-example.sh installed $(wc -l <"$folder/installed-by-run-example.txt") packages ($folder/installed-by-run-example.txt)"
# The packages only the tests need: in the test set, not in the run set.
test_only=$(comm -23 <(bash "$root/scripts/install-deps.sh" --test --list | sort -u) \
  <(bash "$root/scripts/install-deps.sh" --run --list | sort -u))
wrong=$(comm -12 <(echo "$test_only") "$folder/packages-run.txt" | tr '\n' ' ')
if [ -n "$wrong" ]; then
  note "FAILED: run-example.sh installed packages only the tests need: $wrong"
  status=1
fi

step test inside bash -c 'cd /root/velmora && bash scripts/test.sh' || status=1
log="$folder/test.log"
# The tests that must have run: passed, not skipped, in the normal build
# (the Slurm test is registered there only) and in the sanitizer build.
for name in browser.report browser.json cluster.slurm; do
  count=$(grep -cE "Test +#[0-9]+: $name \.+ +Passed" "$log" || true)
  expected=2
  [ "$name" = cluster.slurm ] && expected=1
  if [ "$count" -ne "$expected" ]; then
    note "FAILED: $name passed in $count builds, not $expected"
    status=1
  fi
done
grep -E '^[0-9]+% tests passed' "$log" | sed 's/^/fresh-test.sh: ctest: /' | tee -a "$summary"
skipped=$(grep -E 'Test +#[0-9]+: .*[*]{3}(Skipped|Not Run)' "$log" |
  sed -E 's/.*Test +#[0-9]+: ([^ ]+) .*/\1/' | tr '\n' ' ' || true)
note "tests counted as skipped or not run by ctest: ${skipped:-none}"
if [ "$status" -eq 0 ]; then
  note "passed: the README's two commands work on a fresh Debian bookworm"
else
  note "FAILED (logs in $folder)"
fi
exit "$status"
