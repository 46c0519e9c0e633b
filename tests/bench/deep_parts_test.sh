#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# bench/deep_parts.sh on small levels, in a fresh temporary directory with
# its results and state there too:
#
#   deep_parts_test.sh kill-and-resume COUNT SCRIPT
#     level 42 in 3 parts on one thread: the script's process group is
#     killed (SIGKILL) while part 1 counts, after part 0 is in results; a
#     second instance started meanwhile is refused; the same command then
#     resumes part 1 from its checkpoint and starts part 2, is paused as a
#     group (SIGSTOP, SIGCONT) and stopped by SIGTERM, and a third run ends
#     part 2. Every part must be in results once, each counted once (parts
#     1 and 2 in two runs, the second a resume), the README's table must
#     list them, and the merge must equal the unsharded report.
#   deep_parts_test.sh refusals COUNT SCRIPT
#     small parts stay plain and merge, a part given by --part is counted
#     alone; refused: a state directory inside the checkout, a level
#     without a number of parts, parts of another number in a level's
#     folder, the merge of an incomplete level.
set -euo pipefail
mode=$1
count=$(readlink -f "$2")
script=$(readlink -f "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*"; exit 1; }
# Waits (with a deadline, not a measurement: it only keeps a broken run
# from hanging the test) until COMMAND succeeds, or fails when the process
# PID has ended first.
wait_for() {
  local pid=$1 what=$2 tries=0
  shift 2
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || { cat run-1.out run-1.err 2>/dev/null; fail "the script ended before $what"; }
    tries=$((tries + 1))
    [ $tries -lt 2400 ] || fail "no $what after two minutes"
    sleep 0.05
  done
}
parts_of() { ls "$1" | grep -E '^part-[0-9]{3}-of-[0-9]{3}\.txt(\.xz)?$' || true; }

case $mode in
kill-and-resume)
  mkdir results
  cp "$(dirname "$script")/../results/README.md" results/README.md
  run=(bash "$script" --levels 42 --shards 3 --sample 4 --threads 1 --checkpoint-every 0.1
       --results "$work/results" --state "$work/state" --binary "$count")
  # A process group of its own, as an interactive shell would give it.
  setsid "${run[@]}" > run-1.out 2> run-1.err &
  pid=$!
  # Part 1 counting, with finished subtrees saved.
  saved() { grep -qs '^done ' state/42/part-001-of-003.ckpt; }
  wait_for "$pid" "a save of part 1" saved
  grep -q "process group $pid: pause with kill -STOP -- -$pid" run-1.out ||
    fail "the script did not name its own process group: $(head -n 1 run-1.out)"

  status=0
  "${run[@]}" > second.out 2> second.err || status=$?
  [ $status = 75 ] || fail "a second instance ended with status $status, not 75"
  [ "$(wc -l < second.err)" = 1 ] && grep -q 'another deep_parts.sh runs on' second.err ||
    fail "a second instance said: $(cat second.err)"
  [ ! -s second.out ] || fail "a second instance printed: $(cat second.out)"
  kill -0 "$pid" 2>/dev/null || fail "the first instance ended while the second was refused"

  kill -KILL -- -"$pid"
  wait "$pid" 2>/dev/null || true
  [ "$(parts_of results/42)" = part-000-of-003.txt.xz ] ||
    fail "results after the kill: $(ls results/42)"

  # The rerun resumes part 1; paused as a whole while part 2 counts (the
  # count in the script's group, so stopped with it), continued, then
  # stopped by SIGTERM to the script alone, which the count must take as
  # its own stop: saved, and ended.
  setsid "${run[@]}" > run-2.out 2> run-2.err &
  pid=$!
  saved() { grep -qs '^done ' state/42/part-002-of-003.ckpt; }
  wait_for "$pid" "a save of part 2" saved
  kill -STOP -- -"$pid"
  # The group's processes, one line each: state and name (its first 15
  # characters, as the kernel keeps it).
  group() {
    local f stat
    for f in /proc/[0-9]*; do
      { read -r stat < "$f/stat"; } 2>/dev/null || continue
      stat=${stat##*) }
      set -- $stat
      [ "$3" = "$pid" ] && echo "$1 $(cat "$f/comm" 2>/dev/null)"
    done
    return 0
  }
  # (Read whole before grep, which may stop reading at its first match.)
  members=$(group)
  grep -q ' prefix4free-cou' <<< "$members" || fail "the count is not in the script's process group: $members"
  all_stopped() { members=$(group); ! grep -vq '^T ' <<< "$members"; }
  wait_for "$pid" "every process of the group stopped" all_stopped
  kill -CONT -- -"$pid"
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  [ $status = 143 ] || fail "stopped by SIGTERM, the script ended with status $status: $(cat run-2.err)"
  grep -q 'stopped by SIGTERM: level 42, part-002-of-003 saved' run-2.out || fail "the script's stop: $(tail -n 1 run-2.out)"
  grep -q 'prefix4free-count: stopped by SIGTERM: saved' state/42/part-002-of-003.log ||
    fail "the count did not save on the script's SIGTERM: $(tail -n 2 state/42/part-002-of-003.log)"
  flock -n state/42/part-002-of-003.ckpt.lock true || fail "the count still runs after the script's stop"
  grep -q 'part-000-of-003: counting' run-2.out && fail "the rerun counted part 0 again"

  "${run[@]}" > run-3.out 2> run-3.err || fail "the third run failed: $(cat run-3.err)"
  grep -Eq 'part-00[01]-of-003: counting' run-3.out && fail "the third run counted part 0 or 1 again"
  [ "$(parts_of results/42 | tr '\n' ' ')" = "part-000-of-003.txt.xz part-001-of-003.txt.xz part-002-of-003.txt.xz " ] ||
    fail "results after the rerun: $(ls -a results/42)"
  [ "$(ls -a results/42 | grep -c '^\.part')" = 0 ] || fail "temporary files left in results/42"
  for i in 0 1 2; do
    record=results/42/part-00$i-of-003.record
    [ -f "$record" ] || fail "no $record"
    grep -qx 'double-checked: 1' "$record" || fail "$record: not double-checked"
    grep -q '^sample check: 4 of .* all agree with the walk$' "$record" || fail "$record: no sample check"
    grep -q '^verify: part-00'$i'-of-003.txt: verified' "$record" || fail "$record: no verify line"
    grep -q '^check pass kernels: [a-z]' "$record" || fail "$record: no kernel of the check pass"
  done
  grep -qx 'runs: 1' results/42/part-000-of-003.record || fail "part 0 was counted more than once"
  record=results/42/part-001-of-003.record
  grep -qx 'runs: 2' "$record" || fail "part 1 was not counted in two runs: $(grep '^run' "$record")"
  grep -q '^run 1: .*ended without a record (killed)$' "$record" || fail "the killed run is not recorded as such"
  grep -Eq '^resume: resumed with [1-9][0-9]* of [0-9]+ subtrees done$' "$record" ||
    fail "part 1 did not resume from its checkpoint: $(cat "$record")"
  record=results/42/part-002-of-003.record
  grep -qx 'runs: 2' "$record" || fail "part 2 was not counted in two runs: $(grep '^run' "$record")"
  grep -q '^run 1: .*status 143$' "$record" || fail "the run stopped by SIGTERM is not recorded as such"
  grep -Eq '^resume: resumed with [1-9][0-9]* of [0-9]+ subtrees done$' "$record" ||
    fail "part 2 did not resume from its checkpoint: $(cat "$record")"
  # The spent checkpoints are gone; the logs stay in the state directory.
  [ -z "$(ls state/42 | grep -v '\.log$')" ] || fail "left in the state directory: $(ls state/42)"

  [ "$(grep -c '^| 42 | ' results/README.md)" = 3 ] || fail "the README's table: $(tail -n 5 results/README.md)"
  grep -q '^| 42 | 1 of 3 | .* | 2 | 4 seed [0-9]* |$' results/README.md || fail "the README's row of part 1"
  grep -q '^| 42 | 0 of 3 | .* | 1 | 4 seed [0-9]* |$' results/README.md || fail "the README's row of part 0"

  "$count" --levels 42 > whole.txt
  bash "$script" --merge-level 42 --shards 3 --results "$work/results" --state "$work/state" \
    --binary "$count" > merged.txt
  cmp -s whole.txt merged.txt || fail "the merged parts differ from the unsharded report"
  grep -q 'level 42 is complete; its merged report:' run-3.out || fail "no merged report once the level was complete"
  echo "3 parts, part 1 resumed after a kill, part 2 after a pause and SIGTERM, a second instance refused, merged as the unsharded report"
  ;;

refusals)
  # A checkout of its own, so that nothing is ever made in the real one.
  mkdir -p checkout/bench
  cp "$script" checkout/bench/deep_parts.sh
  script=$work/checkout/bench/deep_parts.sh
  common=(--binary "$count" --results "$work/results" --threads 2)

  status=0
  bash "$script" "${common[@]}" --levels 30 --shards 2 --state "$work/checkout/state" 2> inside.err || status=$?
  [ $status = 2 ] && grep -q 'is inside the checkout' inside.err || fail "a state directory in the checkout: status $status, $(cat inside.err)"
  [ ! -e checkout/state ] && [ ! -e results ] || fail "something was made before the refusal"

  status=0
  bash "$script" "${common[@]}" --levels 30 --state "$work/state" 2> table.err || status=$?
  [ $status = 2 ] && grep -q 'level 30 has no number of parts in the table: give --shards N' table.err ||
    fail "a level outside the table: status $status, $(cat table.err)"

  # One Slurm task's part, then the rest: small parts stay as written.
  bash "$script" "${common[@]}" --levels 30 --shards 2 --part 1 --state "$work/state" > part-1.out ||
    fail "--part 1 failed"
  [ "$(parts_of results/30)" = part-001-of-002.txt ] || fail "after --part 1: $(ls results/30)"
  status=0
  bash "$script" "${common[@]}" --merge-level 30 --shards 2 --state "$work/state" > /dev/null 2> lacks.err || status=$?
  [ $status = 2 ] && grep -q 'level 30 lacks part-000-of-002' lacks.err || fail "merge of an incomplete level: status $status, $(cat lacks.err)"
  bash "$script" "${common[@]}" --levels 30 --shards 2 --state "$work/state" > rest.out || fail "the rest failed"
  [ "$(parts_of results/30 | tr '\n' ' ')" = "part-000-of-002.txt part-001-of-002.txt " ] || fail "level 30: $(ls results/30)"
  grep -q 'part-001-of-002: counting' rest.out && fail "part 1 counted twice"
  "$count" --levels 30 > whole.txt
  bash "$script" "${common[@]}" --merge-level 30 --shards 2 --state "$work/state" > merged.txt
  cmp -s whole.txt merged.txt || fail "level 30 merged differs from the unsharded report"

  cp results/30/part-000-of-002.txt results/30/part-000-of-004.txt
  status=0
  bash "$script" "${common[@]}" --levels 30 --shards 2 --state "$work/state" 2> other.err || status=$?
  [ $status = 2 ] && grep -q 'part-000-of-004.txt is not one of the 2 parts of level 30' other.err ||
    fail "parts of another number: status $status, $(cat other.err)"
  echo "refusals as expected; small parts plain, --part alone, merged as the unsharded report"
  ;;
*) fail "unknown mode $mode" ;;
esac
