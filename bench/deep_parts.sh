#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Adds the next part of the deep counts to results/: picks the first missing
# part of the lowest unfinished level (57, then 58, 59, 60), counts it at idle
# priority as one shard of a double-checked, sample-checked count, checks the
# finished part with --verify, compresses it and moves it with its record into
# results/LEVEL/, then goes on with the next part. A stop (SIGTERM, SIGINT,
# a kill, a reboot) loses at most a save interval: the same command resumes
# the same part from its checkpoint.
#
#   bench/deep_parts.sh [options]
#     --once             stop after one part
#     --levels LIST      the levels to add parts to, ascending, comma-separated
#                        (default 57,58,59,60)
#     --max-level M      no level above M
#     --part I           count part I of the one level of --levels, or nothing
#                        if it is in results already (one Slurm task per part)
#     --shards N         N parts for every level instead of the script's table
#                        (57: 8, 58: 16, 59: 32, 60: 64); for a trial on a
#                        small level
#     --sample K         --sample-check K instead of the table's (57: 32,
#                        58: 16, 59: 8, 60: 4; 8 elsewhere); --verify
#                        recounts a quarter as many
#     --threads N        threads of the count (default: every processor this
#                        process may run on, so Slurm or taskset is respected)
#     --checkpoint-every S  seconds between saves (default 60)
#     --results DIR      where the parts go (default: results/ of this checkout)
#     --state DIR        checkpoints, logs and the build (default
#                        $PREFIX4FREE_DEEP_STATE, else
#                        ${XDG_STATE_HOME:-$HOME/.local/state}/prefix4free-deep);
#                        never inside the checkout
#     --binary PATH      count with PATH instead of a Release build of this
#                        checkout made in the state directory
#     --build-jobs J     parallel jobs of that build (default 6)
#     --merge-level L    print the merged report of level L's parts and exit
#     --readme           rewrite the table of results/README.md from the
#                        parts' records and exit
#     -h, --help         print this and exit
#
# At start it prints the process group to signal: `kill -STOP -- -PGID`
# pauses the script and its count, `kill -CONT -- -PGID` resumes them, and
# `kill PID` (SIGTERM) or Ctrl-C stops the count with its checkpoint saved.
# A second instance on the same state directory is refused (status 75);
# a count that fails or disagrees ends the script with its status.
#
# Under Slurm, one task per part of a level, the state directory on a file
# system the nodes share (requeued or rerun tasks resume from it):
#   sbatch --array=0-7 --nodes=1 --exclusive --requeue --output=deep-57-%a.log \
#     --wrap 'exec bench/deep_parts.sh --levels 57 --part "$SLURM_ARRAY_TASK_ID" --state "$HOME/prefix4free-deep"'
set -euo pipefail

# Parts per level and the sample each part recounts. A level-57 pass takes
# about 31 minutes on a whole 15-core AVX-512 machine, each level about 1.91
# times the one before, and --double-check is two passes, the second on the
# slower avx2 kernel (about 1.2 times the first at level 56): some 68
# minutes of the whole machine for level 57, 130 for 58, 250 for 59, 470 for
# 60. Doubling the parts with each level keeps a part near 8 minutes of the
# whole machine (10 where there is only AVX2), so even on a quarter of its
# cores, at idle priority beside other work, a part ends in about half an
# hour: well under an hour, and a session of a few hours adds several. The
# second method's recount of a subtree takes about 8 processor-seconds at
# level 56 and doubles with each level, so the sample halves as the parts
# double: some 8 processor-minutes per part, 6% of its time, and 256 subtrees
# of each level recounted; --verify recounts a quarter as many again.
declare -A level_shards=([57]=8 [58]=16 [59]=32 [60]=64)
declare -A level_sample=([57]=32 [58]=16 [59]=8 [60]=4)
# Parts above this are kept as xz: a level's subtree lines make about 6 MB
# whatever its number of parts, and xz keeps about a quarter of that. Every
# part of levels 57 to 60 is above it.
xz_above=65536

say() { echo "deep_parts: $*"; }
die() { echo "deep_parts: $*" >&2; exit 2; }

checkout=$(cd "$(dirname "$0")/.." && pwd -P)
once=0
levels=57,58,59,60
max_level=
only_part=
shards_override=
sample_override=
threads=
checkpoint_every=60
results=
state=${PREFIX4FREE_DEEP_STATE:-${XDG_STATE_HOME:-$HOME/.local/state}/prefix4free-deep}
binary=
build_jobs=6
merge_level=
readme_only=0

need_value() { [ $# -ge 2 ] && [ -n "$2" ] || die "$1 needs a value (see --help)"; }
while [ $# -gt 0 ]; do
  case "$1" in
    --once) once=1; shift ;;
    --levels) need_value "$@"; levels=$2; shift 2 ;;
    --max-level) need_value "$@"; max_level=$2; shift 2 ;;
    --part) need_value "$@"; only_part=$2; shift 2 ;;
    --shards) need_value "$@"; shards_override=$2; shift 2 ;;
    --sample) need_value "$@"; sample_override=$2; shift 2 ;;
    --threads) need_value "$@"; threads=$2; shift 2 ;;
    --checkpoint-every) need_value "$@"; checkpoint_every=$2; shift 2 ;;
    --results) need_value "$@"; results=$2; shift 2 ;;
    --state) need_value "$@"; state=$2; shift 2 ;;
    --binary) need_value "$@"; binary=$2; shift 2 ;;
    --build-jobs) need_value "$@"; build_jobs=$2; shift 2 ;;
    --merge-level) need_value "$@"; merge_level=$2; shift 2 ;;
    --readme) readme_only=1; shift ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 2 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) die "unknown argument $1 (see --help)" ;;
  esac
done

is_number() { [[ $1 =~ ^[0-9]+$ ]]; }
for value in "$max_level" "$only_part" "$shards_override" "$sample_override" "$threads" "$build_jobs" "$merge_level"; do
  [ -z "$value" ] || is_number "$value" || die "not a number: $value"
done
[[ $levels =~ ^[0-9]+(,[0-9]+)*$ ]] || die "--levels takes levels separated by commas, such as 57,58"
IFS=, read -r -a level_list <<< "$levels"
if [ -n "$max_level" ]; then
  kept_levels=()
  for level in "${level_list[@]}"; do [ "$level" -le "$max_level" ] && kept_levels+=("$level"); done
  level_list=("${kept_levels[@]}")
fi
[ -n "$merge_level" ] && level_list=("$merge_level")
[ ${#level_list[@]} -gt 0 ] || die "no level left to count"
for level in "${level_list[@]}"; do
  [ "$level" -ge 2 ] && [ "$level" -le 63 ] || die "level $level is not from 2 to 63"
  [ -n "$shards_override" ] || [ -n "${level_shards[$level]:-}" ] ||
    die "level $level has no number of parts in the table: give --shards N"
done
[ -z "$shards_override" ] || [ "$shards_override" -ge 1 ] || die "--shards needs at least 1"
if [ -n "$only_part" ]; then
  [ ${#level_list[@]} -eq 1 ] || die "--part needs exactly one level in --levels"
  [ "$only_part" -lt "${shards_override:-${level_shards[${level_list[0]}]}}" ] ||
    die "level ${level_list[0]} has no part $only_part"
fi

shards_of() { echo "${shards_override:-${level_shards[$1]}}"; }
sample_of() { echo "${sample_override:-${level_sample[$1]:-8}}"; }
part_name() { printf 'part-%03d-of-%03d' "$2" "$(shards_of "$1")"; }
# The part as it is kept in results/LEVEL: plain or xz, or nothing.
part_in_results() {
  local base
  base=$results/$1/$(part_name "$1" "$2")
  if [ -f "$base.txt.xz" ]; then echo "$base.txt.xz"; elif [ -f "$base.txt" ]; then echo "$base.txt"; fi
}

# The state directory holds checkpoints of hours of counting and a build:
# inside the checkout, a `git clean` or a commit of everything could take it.
# (Refused before it is made, so that nothing is left in the checkout.)
state=$(realpath -m "$state")
case "$state/" in
  "$checkout"/*) die "the state directory $state is inside the checkout $checkout: give --state DIR outside it" ;;
esac
mkdir -p "$state" || die "cannot make the state directory $state"
state=$(cd "$state" && pwd -P)
results=${results:-$checkout/results}
mkdir -p "$results" || die "cannot make $results"
results=$(cd "$results" && pwd -P)

# The parts of a level already in results must be those of the level's
# number of parts, or a merge could never take them.
for level in "${level_list[@]}"; do
  n=$(shards_of "$level")
  for f in "$results/$level"/part-*; do
    [ -e "$f" ] || continue
    case "${f##*/}" in
      part-[0-9][0-9][0-9]-of-"$(printf '%03d' "$n")".*) ;;
      *) die "$f is not one of the $n parts of level $level that this run counts" ;;
    esac
  done
done

# --- the binary ---------------------------------------------------------

# A build of its own, so that rebuilding the checkout (or switching its
# branch) never changes the program under a running count. Builds of several
# Slurm tasks on a shared state directory take turns.
build_binary() {
  local log=$state/build.log
  say "building prefix4free-count from $checkout in $state/build (log: $log)"
  if ! flock "$state/build.lock" sh -c '
      nice -n 19 cmake -S "$1" -B "$2/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DPREFIX4FREE_TESTS=OFF -DPREFIX4FREE_PYTHON=OFF &&
      nice -n 19 cmake --build "$2/build" --target prefix4free-count -j "$3"' \
      sh "$checkout" "$state" "$build_jobs" > "$log" 2>&1; then
    tail -n 20 "$log" >&2
    die "the build failed (log: $log)"
  fi
  local commit
  commit=$(git -C "$checkout" rev-parse --short=12 HEAD 2>/dev/null || echo unknown)
  # Only the program's own sources count; a change to the docs or the
  # tests does not change what it counts.
  if [ "$commit" != unknown ] &&
     ! git -C "$checkout" diff --quiet HEAD -- src include cmake CMakeLists.txt 2>/dev/null; then
    commit="$commit with changes to its sources not committed"
  fi
  echo "$commit" > "$state/build/commit"
  binary=$state/build/prefix4free-count
}

binary_source() {
  if [ "$binary" = "$state/build/prefix4free-count" ] && [ -f "$state/build/commit" ]; then
    echo "built from $(cat "$state/build/commit")"
  else
    echo "given as $binary"
  fi
}

prepare_binary() {
  if [ -z "$binary" ]; then
    build_binary
  else
    [ -x "$binary" ] || die "no program at $binary"
    binary=$(cd "$(dirname "$binary")" && pwd -P)/$(basename "$binary")
  fi
}

# --- merging and the README ---------------------------------------------

# Prints the merged report of a level whose parts are all in results/.
merge_level_report() {
  local level=$1 n i f tmp status
  n=$(shards_of "$level")
  tmp=$(mktemp -d)
  for ((i = 0; i < n; i++)); do
    f=$(part_in_results "$level" "$i")
    if [ -z "$f" ]; then
      rm -rf "$tmp"
      echo "deep_parts: level $level lacks $(part_name "$level" "$i") in $results/$level" >&2
      return 2
    fi
    case $f in
      *.xz) xz -dc "$f" > "$tmp/$(part_name "$level" "$i").txt" ;;
      *) cp "$f" "$tmp/" ;;
    esac
  done
  status=0
  "$binary" --merge --require-double-check "$tmp"/part-*.txt || status=$?
  rm -rf "$tmp"
  return $status
}

level_complete() {
  local level=$1 n i
  n=$(shards_of "$level")
  for ((i = 0; i < n; i++)); do [ -n "$(part_in_results "$level" "$i")" ] || return 1; done
}

readme_marker='<!-- bench/deep_parts.sh --readme writes what follows from the parts'"'"' records: edit above this line only -->'

field() { awk -v key="$2: " 'index($0, key) == 1 { print substr($0, length(key) + 1); exit }' "$1"; }

# Rewrites the table below the marker of results/README.md from every
# record in results/, so that it says what the parts are, never what a
# script once appended.
write_readme() {
  local readme=$results/README.md record tmp
  [ -f "$readme" ] || return 0
  grep -qxF "$readme_marker" "$readme" || { say "no table marker in $readme: left as it is"; return 0; }
  tmp=$readme.new
  {
    awk -v marker="$readme_marker" '{ print } $0 == marker { exit }' "$readme"
    echo
    echo "| Level | Part | Machine | Kernels (first / check pass) | Started (UTC) | Finished (UTC) | Wall | Processor time | Runs | Sample check |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
    for record in $(ls "$results"/*/part-*.record 2>/dev/null | sort -V); do
      printf '| %s | %s | %s | %s / %s | %s | %s | %s | %s | %s | %s |\n' \
        "$(field "$record" level)" "$(field "$record" part)" "$(field "$record" machine)" \
        "$(field "$record" "first pass kernels")" "$(field "$record" "check pass kernels")" \
        "$(field "$record" started)" "$(field "$record" finished)" "$(field "$record" wall)" \
        "$(field "$record" "processor time")" "$(field "$record" runs)" "$(field "$record" "sample-checked")"
    done
  } > "$tmp"
  mv "$tmp" "$readme"
}

if [ "$readme_only" = 1 ]; then
  write_readme
  exit 0
fi

# --- stopping and pausing -----------------------------------------------

child=
stop_signal=
on_stop() {
  stop_signal=$1
  # The count saves its checkpoint on SIGTERM; a second SIGTERM (one sent to
  # the whole group reaches it too) does not hurry it.
  [ -z "$child" ] || kill -TERM "$child" 2>/dev/null || true
}
trap 'on_stop INT' INT
trap 'on_stop TERM' TERM
trap 'on_stop HUP' HUP

# Runs a command in the background and waits for it, so that a signal to
# the script is passed on while the command runs. Its status is in
# $run_status, its processor seconds in $run_cpu.
run_status=0
run_cpu=0
run_child() {
  local before after
  before=$(children_cpu)
  "$@" &
  child=$!
  while :; do
    run_status=0
    wait "$child" || run_status=$?
    # A trap ends the wait early; the command may still run.
    kill -0 "$child" 2>/dev/null || break
  done
  run_status=0
  wait "$child" || run_status=$?
  child=
  after=$(children_cpu)
  run_cpu=$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.0f", a - b }')
}
# The processor seconds (user and system) of the script's children that
# have ended and been waited for: cutime and cstime of /proc/PID/stat, in
# clock ticks ($$ is the script itself, also in a command substitution).
children_cpu() {
  local stat
  read -r stat < /proc/$$/stat
  stat=${stat##*) }
  awk -v stat="$stat" -v hz="$(getconf CLK_TCK)" 'BEGIN { split(stat, f, " "); print (f[14] + f[15]) / hz }'
}

stopped_exit() {
  case $stop_signal in INT) exit 130 ;; TERM) exit 143 ;; *) exit 129 ;; esac
}

# --- the machine ----------------------------------------------------------

cpu_model() {
  local model
  model=$(sed -n 's/^model name[[:space:]]*: //p; T; q' /proc/cpuinfo 2>/dev/null || true)
  [ -n "$model" ] || model=$(uname -m)
  echo "$model"
}
avx512_flags() {
  local flags
  # (grep fails where there is none: not an error.)
  flags=$( (grep -o 'avx512[a-z_0-9]*' /proc/cpuinfo 2>/dev/null || true) | sort -u | tr '\n' ' ' | sed 's/ $//')
  echo "${flags:-none}"
}
# One line, fields separated by " | ": the processor's model, its AVX-512
# features, and the processors this process may run on of those online.
machine_line() {
  echo "$(cpu_model) | $(avx512_flags) | $(nproc) of $(getconf _NPROCESSORS_ONLN)"
}

# --- one part -------------------------------------------------------------

utc() { date -u +%Y-%m-%dT%H:%M:%SZ; }
duration() {
  local s=$1
  if [ "$s" -ge 3600 ]; then printf '%dh%02dm' $((s / 3600)) $((s % 3600 / 60))
  elif [ "$s" -ge 60 ]; then printf '%dm%02ds' $((s / 60)) $((s % 60))
  else printf '%ds' "$s"; fi
}

# The record of a finished part, from its runs, its count's log and the
# part itself.
write_record() {
  local level=$1 i=$2 work=$3 name=$4 kept=$5 out=$6
  local n part=$work/$name.txt runs=$work/$name.runs log=$work/$name.log
  n=$(shards_of "$level")
  local wall cpu count started finished
  count=$(grep -c '^start ' "$runs")
  started=$(awk '/^start / { print $2; exit }' "$runs")
  finished=$(awk '/^end / { t = $2 } END { print t }' "$runs")
  wall=$(awk '/^end / { s += $3 } END { print s + 0 }' "$runs")
  cpu=$(awk '/^end / { s += $4 } END { print s + 0 }' "$runs")
  {
    echo "# Part $i of $n of level $level, counted and checked by bench/deep_parts.sh."
    echo "level: $level"
    echo "part: $i of $n"
    echo "file: $kept"
    echo "bytes: $(wc -c < "$part") (uncompressed)"
    echo "sha256: $(sha256sum < "$part" | cut -d' ' -f1) (uncompressed)"
    echo "program: $("$binary" --version), $(binary_source)"
    echo "command: $(cat "$work/$name.command")"
    # The machine of the last run (each run's is below).
    sed -n 's/^start [^ ]* //p' "$runs" | tail -n 1 | awk -F ' [|] ' '{
      print "machine: " $1 ", " ($2 == "none" ? "no AVX-512" : "AVX-512") ", " $3 " processors"
      print "avx512: " $2 }'
    echo "first pass kernels: $(sed -n 's/^kernels //p' "$part" | head -n 1)"
    echo "check pass kernels: $(sed -n 's/^kernels //p' "$work/$name.ckpt.check" 2>/dev/null | head -n 1)"
    echo "double-checked: $(sed -n 's/^double-checked //p' "$part")"
    echo "sample-checked: $(sed -n 's/^sample-checked //p' "$part")"
    echo "started: $started"
    echo "finished: $finished"
    echo "wall: $(duration "$wall")"
    echo "processor time: $(duration "$cpu")"
    echo "runs: $count"
    # Each run: its start and machine, and its end, wall and processor
    # seconds and status; a run killed outright has no end.
    awk 'function machine(line,  f) {
           split(line, f, / [|] /)
           return f[1] ", " (f[2] == "none" ? "no AVX-512" : "AVX-512") ", " f[3] " processors"
         }
         function killed() { print "run " r ": started " st " on " m "; ended without a record (killed)" }
         /^start / { if (open) killed()
                     r++; st = $2; m = $0; sub(/^start [^ ]* /, "", m); m = machine(m); open = 1 }
         /^end / { print "run " r ": started " st " on " m "; ended " $2 ", " $3 " s, " $4 " processor-s, status " $5
                   open = 0 }
         END { if (open) killed() }' "$runs"
    # When each pass ended, by the --progress lines of its last save.
    echo "first pass ended: $(awk '/ pass 1 of 2/ { t = $1 } END { print t }' "$log")"
    echo "check pass ended: $(awk '/ pass 2 of 2/ { t = $1 } END { print t }' "$log")"
    grep -o 'resumed with [0-9]* of [0-9]* subtrees done' "$log" | sort -u | sed 's/^/resume: /' || true
    sed -n 's/^prefix4free-count: sample check: /sample check: /p' "$log" | tail -n 1
    echo "verify: $(cat "$work/$name.verify")"
    case $kept in
      *.xz) echo "check it: xz -dk $kept && prefix4free-count --verify ${kept%.xz}" ;;
      *) echo "check it: prefix4free-count --verify $kept" ;;
    esac
  } > "$out"
}

# Takes the lock of part I of LEVEL, one per part, so that Slurm tasks of
# one level on a shared state directory never count the same part at once.
# Fails when another instance holds it.
part_lock=
lock_part() {
  local work=$state/$1 name
  name=$(part_name "$1" "$2")
  mkdir -p "$work"
  exec {part_lock}> "$work/$name.lock"
  # Another instance may have finished it since it was found missing.
  if ! flock -n "$part_lock" || [ -n "$(part_in_results "$1" "$2")" ]; then
    exec {part_lock}>&-
    return 1
  fi
}

# Counts part I of LEVEL (resuming its checkpoint), whose lock is held,
# checks it and moves it into results/.
count_part() {
  local level=$1 i=$2 n k name work
  n=$(shards_of "$level")
  k=$(sample_of "$level")
  name=$(part_name "$level" "$i")
  work=$state/$level
  # The seed is drawn once per part, so that a resumed sample-checked count
  # draws the subtrees it kept in its checkpoint.
  [ -s "$work/$name.seed" ] || od -An -N8 -tu8 /dev/urandom | tr -d ' ' > "$work/$name.seed"
  local seed
  seed=$(cat "$work/$name.seed")
  local cmd=(nice -n 19 "$binary" --levels "$level" --shard "$i/$n" --double-check
             --sample-check "$k" --sample-seed "$seed" --checkpoint "$work/$name.ckpt"
             --checkpoint-every "$checkpoint_every" --progress 600)
  [ -z "$threads" ] || cmd+=(--threads "$threads")
  echo "${cmd[*]}" > "$work/$name.command"

  [ -z "$stop_signal" ] || stopped_exit
  local t0 start
  start=$(utc)
  t0=$(date +%s)
  echo "start $start $(machine_line)" >> "$work/$name.runs"
  say "level $level, $name: counting (log: $work/$name.log)"
  run_child "${cmd[@]}" > "$work/$name.txt.new" 2>> "$work/$name.log"
  echo "end $(utc) $(( $(date +%s) - t0 )) $run_cpu $run_status" >> "$work/$name.runs"
  # A count stopped by a signal of its own (Ctrl-C reaches the whole group,
  # and may end it before the script's trap has run) saved its checkpoint
  # and ended by that signal: the script stops too.
  if [ -z "$stop_signal" ]; then
    case $run_status in 129) stop_signal=HUP ;; 130) stop_signal=INT ;; 143) stop_signal=TERM ;; esac
  fi
  if [ -n "$stop_signal" ]; then
    say "stopped by SIG$stop_signal: level $level, $name saved in $work; the same command resumes it"
    stopped_exit
  fi
  if [ "$run_status" != 0 ]; then
    tail -n 5 "$work/$name.log" >&2
    echo "deep_parts: the count of level $level, $name ended with status $run_status (log: $work/$name.log)" >&2
    exit "$run_status"
  fi
  mv -f "$work/$name.txt.new" "$work/$name.txt"

  # The part as written, checked by the second method on a sample of its own.
  local verify_sample=$(( (k + 3) / 4 ))
  local vcmd=(nice -n 19 "$binary" --verify "$work/$name.txt" --sample "$verify_sample")
  [ -z "$threads" ] || vcmd+=(--threads "$threads")
  run_child "${vcmd[@]}" > "$work/$name.verify" 2>> "$work/$name.log"
  [ -z "$stop_signal" ] || stopped_exit
  if [ "$run_status" != 0 ]; then
    cat "$work/$name.verify" >&2
    echo "deep_parts: --verify of level $level, $name ended with status $run_status (log: $work/$name.log)" >&2
    exit "$run_status"
  fi
  sed -i "s|^$work/||" "$work/$name.verify"

  local kept=$name.txt
  if [ "$(wc -c < "$work/$name.txt")" -gt "$xz_above" ]; then
    nice -n 19 xz -6 -c "$work/$name.txt" > "$work/$name.txt.xz"
    xz -dc "$work/$name.txt.xz" | cmp -s - "$work/$name.txt" || die "xz did not give back $work/$name.txt"
    kept=$name.txt.xz
  fi
  write_record "$level" "$i" "$work" "$name" "$kept" "$work/$name.record"

  # Into results/ by a rename within its directory, the part last: a part
  # there is whole, and the rerun after a kill before it counts nothing
  # again (the finished checkpoint gives the part back at once).
  local dest=$results/$level
  mkdir -p "$dest"
  cp "$work/$name.record" "$dest/.$name.record.tmp"
  mv -f "$dest/.$name.record.tmp" "$dest/$name.record"
  cp "$work/$kept" "$dest/.$kept.tmp"
  mv -f "$dest/.$kept.tmp" "$dest/$kept"
  say "level $level, $name: in $dest/$kept ($(field "$dest/$name.record" wall), $(field "$dest/$name.record" verify))"

  # The checkpoints are spent; the log stays in the state directory.
  rm -f "$work/$name".ckpt* "$work/$name.txt" "$work/$name.txt.xz" "$work/$name.txt.new" \
        "$work/$name.seed" "$work/$name.runs" "$work/$name.command" "$work/$name.verify" "$work/$name.record"
  exec {part_lock}>&-
  rm -f "$work/$name.lock"
  write_readme
}

# --- main -----------------------------------------------------------------

if [ -n "$merge_level" ]; then
  prepare_binary
  merge_level_report "$merge_level"
  exit
fi

# One instance per state directory picks parts; a Slurm task of one part
# locks only that part.
if [ -z "$only_part" ]; then
  exec {instance_lock}> "$state/lock"
  if ! flock -n "$instance_lock"; then
    echo "deep_parts: another deep_parts.sh runs on $state" >&2
    exit 75
  fi
fi

read -r proc_stat < /proc/$$/stat
proc_stat=${proc_stat##*) }
read -r _ _ pgid _ <<< "$proc_stat"
say "pid $$, process group $pgid: pause with kill -STOP -- -$pgid, resume with kill -CONT -- -$pgid, stop with kill $$"
if [ "$pgid" != $$ ]; then
  say "(the group is that of the process that started this script: start it from an interactive shell, or with setsid, to pause it alone)"
fi
say "state in $state, parts into $results"

prepare_binary
# A stop during the build, which the trap could not pass on.
[ -z "$stop_signal" ] || stopped_exit

if [ -n "$only_part" ]; then
  level=${level_list[0]}
  if [ -n "$(part_in_results "$level" "$only_part")" ]; then
    say "level $level, $(part_name "$level" "$only_part"): in results already"
    exit 0
  fi
  lock_part "$level" "$only_part" || { echo "deep_parts: another deep_parts.sh counts level $level, $(part_name "$level" "$only_part")" >&2; exit 75; }
  count_part "$level" "$only_part"
  if level_complete "$level"; then
    say "level $level is complete; its merged report:"
    merge_level_report "$level"
  fi
  exit 0
fi

while :; do
  picked=
  for level in "${level_list[@]}"; do
    n=$(shards_of "$level")
    for ((i = 0; i < n; i++)); do
      [ -z "$(part_in_results "$level" "$i")" ] || continue
      if lock_part "$level" "$i"; then picked=1; break; fi
    done
    if [ -n "$picked" ]; then
      count_part "$level" "$i"
      if level_complete "$level"; then
        say "level $level is complete; its merged report:"
        merge_level_report "$level"
      fi
      break
    fi
  done
  if [ -z "$picked" ]; then
    say "no part left to count in levels ${level_list[*]}"
    exit 0
  fi
  [ "$once" = 0 ] || exit 0
  [ -z "$stop_signal" ] || stopped_exit
done
