#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The Slurm job-array recipe of doc/count.md on a real scheduler: a one-node Slurm
# cluster on 127.0.0.1 (Debian's slurmctld, slurmd and munge) runs the
# recipe as doc/count.md writes it, with small levels and four tasks; one task is
# cancelled half-way and rerun alone from its checkpoint as doc/count.md says,
# another is requeued half-way, and the merge must equal the unsharded count.
#
#   tests/slurm/slurm_test.sh [path/to/prefix4free-count]
#
# Needs root (to install the packages and start the daemons); skips
# otherwise. Touches no address but 127.0.0.1, leaves /etc/slurm alone (the
# cluster's configuration lives in a temporary directory) and stops the
# daemons it started by their pids, also on failure. Every wait has a
# deadline; the whole test gives up after five minutes.
set -euo pipefail
# The whole test under a deadline, which the cleanup below still answers.
if [ -z "${PREFIX4FREE_SLURM_TEST_TIMED:-}" ]; then
  export PREFIX4FREE_SLURM_TEST_TIMED=1
  exec timeout -k 20 300 bash "$0" "$@"
fi

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
binary=$(readlink -f "${1:-$root/build/prefix4free-count}")
# The level is chosen below, from this machine's speed, so that each task
# runs long enough to be stopped half-way.
levels=
shards=4
stopped_task=1
requeued_task=2
port_base=16817

say() { echo "slurm_test: $*"; }
die() { say "FAILED: $*"; exit 1; }

if [ "$(id -u)" != 0 ]; then
  say "skipped: needs root to install and start Slurm and munge"
  exit 0
fi
[ -x "$binary" ] || die "no program at $binary (build it first)"

need=()
for pkg in slurmctld slurmd slurm-client munge; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  say "installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  timeout 240 apt-get update -qq
  timeout 240 apt-get install -y -qq "${need[@]}" >/dev/null
fi

work=$(mktemp -d /tmp/prefix4free-slurm-XXXXXX)
started_munged=0
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  for pidfile in "$work/slurmd.pid" "$work/slurmctld.pid"; do
    [ -s "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  if [ "$started_munged" = 1 ] && [ -s /run/munge/munged.pid ]; then
    pid=$(cat /run/munge/munged.pid)
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  if [ "$status" != 0 ]; then
    for log in slurmctld.log slurmd.log; do
      [ -f "$work/$log" ] && { say "last lines of $log:"; tail -n 15 "$work/$log"; }
    done
    for f in "$work"/job/part-*; do [ -f "$f" ] && { say "$f:"; head -n 5 "$f"; }; done
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'say "FAILED: stopped (timed out after five minutes?)"; exit 1' INT TERM

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1; shift
  local until=$((SECONDS + seconds))
  while ! "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.1
  done
}

# munge: a key owned by munge, its run directory made by hand where no
# systemd makes it, and the daemon started unless one already answers.
if [ ! -s /etc/munge/munge.key ]; then
  install -d -o munge -g munge -m 0700 /etc/munge
  dd if=/dev/urandom of=/etc/munge/munge.key bs=1024 count=1 status=none
fi
chown munge:munge /etc/munge/munge.key
chmod 0400 /etc/munge/munge.key
install -d -o munge -g munge -m 0755 /run/munge
if ! timeout 10 sh -c 'munge -n | unmunge' >/dev/null 2>&1; then
  runuser -u munge -- /usr/sbin/munged
  started_munged=1
  wait_for 20 sh -c 'munge -n | unmunge' || die "munged does not answer"
fi

host=$(hostname -s)
mkdir -p "$work/state" "$work/spool" "$work/job"
export SLURM_CONF="$work/slurm.conf"
cat > "$SLURM_CONF" <<CONF
ClusterName=prefix4free
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port_base
SlurmdPort=$((port_base + 1))
CommunicationParameters=NoInAddrAny
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
KillWait=10
MinJobAge=600
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=10 State=UP
CONF

timeout 30 slurmctld -f "$SLURM_CONF" -i
wait_for 30 test -s "$work/slurmctld.pid" || die "slurmctld did not start"
timeout 30 slurmd -f "$SLURM_CONF" -N "$host"
wait_for 30 test -s "$work/slurmd.pid" || die "slurmd did not start"
idle() { timeout 10 sinfo -h -n "$host" -o %t | grep -q idle; }
wait_for 60 idle || die "the node did not come up: $(timeout 10 sinfo -h -N -o '%N %t %E' 2>&1)"
say "cluster up on 127.0.0.1 ($host, $(nproc) CPUs)"

# The unsharded count, one level deeper until it takes a few seconds: each
# of the tasks then runs about a second, whatever the processor and kernel.
for levels in $(seq 36 46); do
  begin=$EPOCHREALTIME
  "$binary" --levels "$levels" > "$work/whole.txt" || die "the unsharded count to level $levels failed"
  elapsed=$(awk -v a="$begin" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
  awk -v e="$elapsed" 'BEGIN { exit !(e >= 4) }' && break
done
say "level $levels: the unsharded count took $elapsed s"

# The recipe exactly as doc/count.md has it, with a small count.
sed -n '/^#SBATCH --job-name=prefix4free$/,/^```$/p' "$root/doc/count.md" | sed '$d' > "$work/recipe"
[ -s "$work/recipe" ] || die "no Slurm recipe found in doc/count.md"
{
  echo '#!/bin/sh'
  sed -e "s|^#SBATCH --array=0-63\$|#SBATCH --array=0-$((shards - 1))|" \
      -e "s|^N=64\$|N=$shards|" \
      -e "s|--levels 48|--levels $levels|" \
      -e "s|build/prefix4free-count|$binary|" "$work/recipe"
} > "$work/job/job.sh"
for want in "--array=0-$((shards - 1))" "N=$shards" "--levels $levels" "$binary" "--progress "; do
  grep -q -- "$want" "$work/job/job.sh" || die "the recipe in doc/count.md has changed: no '$want' in it"
done
cd "$work/job"

# Job ids of a submission, and the end of all its tasks.
submit() { timeout 30 sbatch --parsable "$@" | cut -d';' -f1; }
gone() { [ -z "$(timeout 10 squeue -h -j "$1" -o %i 2>/dev/null)" ]; }
running() { timeout 10 squeue -h -j "$1" -t R -o %i | grep -q .; }

start=$SECONDS
job=$(submit job.sh)
say "job array $job submitted ($shards tasks, level $levels)"
# Task $stopped_task is stopped half-way: once its checkpoint is there (its
# first save comes at the start) and a little later.
wait_for 120 test -e "checkpoint-$stopped_task" || die "task $stopped_task never started"
sleep 0.3
timeout 10 scancel "${job}_$stopped_task"
say "task $stopped_task cancelled while it ran"
# Task $requeued_task is requeued while it runs, as pre-emption does: it is
# stopped, queued again and resumes from its checkpoint.
wait_for 120 test -e "checkpoint-$requeued_task" || die "task $requeued_task never started"
sleep 0.3
timeout 10 scontrol requeue "${job}_$requeued_task"
# A requeued job waits a while before it may start again; not here.
wait_for 30 sh -c "scontrol show job ${job}_$requeued_task | grep -q JobState=PENDING" ||
  die "task $requeued_task was not requeued"
timeout 10 scontrol update JobId="${job}_$requeued_task" StartTime=now
say "task $requeued_task requeued while it ran"
wait_for 180 gone "$job" || die "the job array did not end"
restarts=$(timeout 10 scontrol show job "${job}_$requeued_task" | grep -o 'Restarts=[0-9]*' || true)
[ "$restarts" = Restarts=1 ] || die "task $requeued_task shows $restarts, not one restart"
[ "$(grep -c '^done ' "checkpoint-$requeued_task")" = 1 ] || die "task $requeued_task did not finish"

state=$(timeout 10 scontrol show job "${job}_$stopped_task" | grep -o 'JobState=[A-Z]*' || true)
[ "$state" = JobState=CANCELLED ] || die "task $stopped_task ended as $state, not CANCELLED"
done_line=$(grep -c '^done ' "checkpoint-$stopped_task" || true)
[ "$done_line" -gt 0 ] || die "the stopped task saved no finished subtrees"
grep -q 'stopped by SIGTERM: saved' "part-$stopped_task.err" ||
  die "the stopped task did not say it saved: $(cat "part-$stopped_task.err")"
if "$binary" --merge part-*.txt >/dev/null 2>&1; then die "the merge took a stopped task's part"; fi

# doc/count.md's rerun of one failed task.
rerun=$(submit --array="$stopped_task" job.sh)
say "task $stopped_task rerun as job $rerun"
wait_for 120 gone "$rerun" || die "the rerun did not end"
state=$(timeout 10 scontrol show job "${rerun}_$stopped_task" | grep -o 'JobState=[A-Z]*' || true)
[ "$state" = JobState=COMPLETED ] || die "the rerun ended as $state: $(cat "part-$stopped_task.err")"
# Its standard error holds the lines of --progress alone, the one after its
# last save among them.
progress_line='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z (resumed with [0-9]+ of [0-9]+ subtrees done; )?subtrees [0-9]+/[0-9]+, [0-9.]+% done, .* nodes/s, (about .* left|estimating)(, checkpoint saved)?$'
if grep -Ev "$progress_line" "part-$stopped_task.err" | grep -q .; then
  die "the rerun wrote more than its progress to standard error: $(cat "part-$stopped_task.err")"
fi
grep -q 'checkpoint saved$' "part-$stopped_task.err" ||
  die "the rerun wrote no progress line at its last save: $(cat "part-$stopped_task.err")"
took=$((SECONDS - start))

"$binary" --merge part-*.txt > merged.txt
cmp merged.txt "$work/whole.txt" || die "the merged report differs from the unsharded count"
say "the merge of $shards tasks, one cancelled and rerun, one requeued, equals the unsharded count ($took s under Slurm)"
echo "1 passed, 0 failed"
