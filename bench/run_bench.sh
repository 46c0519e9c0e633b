#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Measures prefix4free against the machine's own I/O limit, measured in the
# same run, and against the straightforward implementation in
# literal_peer.cpp:
#   1. levels 2 to LEVEL, level by level, and the time dd takes to write the
#      same bytes with direct I/O and read the previous level back;
#   2. the same while ten niced busy loops compete for the cores;
#   3. the peak resident memory of the run to LEVEL;
#   4. levels 2 to PEER_LEVEL, the literal peer and prefix4free side by side.
#
#   bench/run_bench.sh SCRATCH_DIR [LEVEL (default 34)] [PEER_LEVEL (default 26)]
#
# SCRATCH_DIR needs room for the two level files of LEVEL at once (38 GB
# for level 34, 19 GB for 33, 10 GB for 32); everything is written there and
# removed at the end. The disk's speed varies from run to run, so only the
# ratios within one run mean anything.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 SCRATCH_DIR [LEVEL (default 34)] [PEER_LEVEL (default 26)]" >&2
  exit 2
fi
scratch=$(mkdir -p "$1" && cd "$1" && pwd)
level=${2:-34}
peer_level=${3:-26}
detail_from=$((level - 3 > 2 ? level - 3 : 2))   # levels timed one by one against dd
root=$(cd "$(dirname "$0")/.." && pwd)
build=$scratch/build
busy_pids=()

cleanup() {
  for p in "${busy_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$scratch/run" "$scratch/report.fifo" "$scratch/io-test"
}
trap cleanup EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPREFIX4FREE_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
g++ -O2 -std=c++20 -o "$build/literal_peer" "$root/bench/literal_peer.cpp"

elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Runs BINARY in a fresh directory until it has reported level UPTO, then
# stops it. Fills, per level k: secs[k] (from the report of k - 1, or the
# start, to the report of k) and bytes[k] (its file); run_seconds is the time
# to the report of UPTO and run_peak_kb the peak resident memory seen. The
# loop that reads the report runs no other program at the small levels
# (time stamps from bash itself, /proc read by the shell), so that it never
# falls behind the report.
run_until() {
  local bin=$1 upto=$2
  local dir=$scratch/run fifo=$scratch/report.fifo
  rm -rf "$dir" "$fifo"
  mkdir -p "$dir"
  mkfifo "$fifo"
  local start=$EPOCHREALTIME
  (cd "$dir" && exec "$bin" >"$fifo" 2>/dev/null) &
  local pid=$! it=0 num=0 key value rest size k
  local -a stamps=()
  secs=() bytes=()
  run_peak_kb=0
  while IFS= read -r line; do
    case "$line" in
      " ITERATION"*) it=${line##* } ;;
      " NUMBER"*) num=${line##* } ;;
      " SUM"*)
        stamps[$it]=$EPOCHREALTIME
        # Wide records from level 34 on: the file itself says how big it is
        # (it stays prev.txt for the whole next level, seconds at this level).
        bytes[$it]=$((num * 11))
        if [ "$it" -ge 30 ] && size=$(stat -c %s "$dir/prev.txt" 2>/dev/null); then bytes[$it]=$size; fi
        while read -r key value rest; do
          [ "$key" = VmHWM: ] && [ "$value" -gt "$run_peak_kb" ] && run_peak_kb=$value
        done <"/proc/$pid/status" 2>/dev/null || true
        if [ "$it" -ge "$upto" ]; then
          kill "$pid" 2>/dev/null || true
          break
        fi
        ;;
    esac
  done <"$fifo"
  wait "$pid" 2>/dev/null || true
  stamps[1]=$start
  for ((k = 2; k <= it; k++)); do secs[$k]=$(elapsed "${stamps[$((k - 1))]}" "${stamps[$k]}"); done
  run_seconds=$(elapsed "$start" "${stamps[$it]}")
  rm -rf "$dir" "$fifo"
}

# Seconds for dd to write WRITE bytes with direct I/O (and fsync), then read
# READ bytes of them back with direct I/O: the disk's part of a level that
# writes WRITE bytes and reads READ.
dd_limit() {
  local write=$1 read=$2 io=$scratch/io-test block=$((16 << 20)) t0 t1 t2
  local wcount=$(((write + block - 1) / block)) rcount=$(((read + block - 1) / block))
  t0=$EPOCHREALTIME
  dd if=/dev/zero of="$io" bs=$block count=$wcount oflag=$oflag conv=fsync status=none
  t1=$EPOCHREALTIME
  [ "$rcount" -gt 0 ] && dd if="$io" of=/dev/null bs=$block count=$rcount iflag=$iflag status=none
  t2=$EPOCHREALTIME
  rm -f "$io"
  dd_write=$(elapsed "$t0" "$t1")
  dd_read=$(elapsed "$t1" "$t2")
  dd_seconds=$(elapsed "$t0" "$t2")
}

oflag=direct iflag=direct
if ! dd if=/dev/zero of="$scratch/io-test" bs=4096 count=1 oflag=direct status=none 2>/dev/null; then
  oflag=fullblock iflag=fullblock   # no direct I/O on this file system
fi
rm -f "$scratch/io-test"

# The program's run just made against dd: levels 2 to detail_from - 1 as
# one, then level by level. Prints the table and leaves total_ratio.
compare_with_dd() {
  local label=$1 w=0 r=0 p=0 k limit_total=0 program_total=0
  for ((k = 2; k < detail_from; k++)); do
    w=$((w + bytes[k]))
    r=$((r + (k > 2 ? bytes[k - 1] : 11)))
    p=$(awk -v a="$p" -v b="${secs[$k]}" 'BEGIN { print a + b }')
  done
  printf '%-10s %14s %14s %9s %9s %9s %9s %7s\n' levels written read program dd-write dd-read limit ratio
  dd_limit "$w" "$r"
  printf '%-10s %14d %14d %9.3f %9s %9s %9s %7s\n' "2-$((detail_from - 1))" "$w" "$r" "$p" "$dd_write" "$dd_read" \
    "$dd_seconds" "$(ratio "$p" "$dd_seconds")"
  limit_total=$dd_seconds
  program_total=$p
  for ((k = detail_from; k <= level; k++)); do
    dd_limit "${bytes[$k]}" "${bytes[$((k - 1))]}"
    printf '%-10s %14d %14d %9.3f %9s %9s %9s %7s\n' "$k" "${bytes[$k]}" "${bytes[$((k - 1))]}" "${secs[$k]}" \
      "$dd_write" "$dd_read" "$dd_seconds" "$(ratio "${secs[$k]}" "$dd_seconds")"
    limit_total=$(awk -v a="$limit_total" -v b="$dd_seconds" 'BEGIN { print a + b }')
    program_total=$(awk -v a="$program_total" -v b="${secs[$k]}" 'BEGIN { print a + b }')
  done
  total_ratio=$(ratio "$program_total" "$limit_total")
  printf '%-10s %14s %14s %9.3f %9s %9s %9.3f %7s   (%s)\n' "2-$level" "" "" "$program_total" "" "" \
    "$limit_total" "$total_ratio" "$label"
}

echo "== prefix4free, levels 2 to $level, in $scratch ($(df -T "$scratch" | awk 'NR == 2 { print $2 }'))"
run_until "$build/prefix4free" "$level"
quiet_peak_kb=$run_peak_kb
printf '%6s %14s %9s %9s\n' level bytes seconds MB/s
for ((k = 2; k <= level; k++)); do
  printf '%6d %14d %9.3f %9.1f\n' "$k" "${bytes[$k]}" "${secs[$k]}" \
    "$(awk -v b="${bytes[$k]}" -v s="${secs[$k]}" 'BEGIN { print (s > 0 ? b / s / 1e6 : 0) }')"
done
echo "== against dd ($oflag), measured now"
compare_with_dd quiet
quiet_ratio=$total_ratio

echo "== the same with ten niced busy loops competing for the cores"
for i in 1 2 3 4 5 6 7 8 9 10; do
  nice -n 19 bash -c 'while :; do :; done' &
  busy_pids+=($!)
done
run_until "$build/prefix4free" "$level"
for p in "${busy_pids[@]}"; do kill "$p" 2>/dev/null || true; done
wait "${busy_pids[@]}" 2>/dev/null || true
busy_pids=()
busy_peak_kb=$run_peak_kb
compare_with_dd "busy loops"
busy_ratio=$total_ratio

echo "== levels 2 to $peer_level: literal peer and prefix4free"
run_until "$build/literal_peer" "$peer_level"
peer_seconds=$run_seconds
fast=()
for i in 1 2 3; do
  run_until "$build/prefix4free" "$peer_level"
  fast+=("$run_seconds")
done
fast_seconds=$(printf '%s\n' "${fast[@]}" | sort -n | sed -n 2p)
echo "literal peer $peer_seconds s; prefix4free ${fast[*]} s (median $fast_seconds s)"

echo
echo "== summary ($(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo))"
echo "levels 2-$level: program / dd limit $quiet_ratio quiet, $busy_ratio with ten niced busy loops"
echo "peak resident memory to level $level: $((quiet_peak_kb / 1024)) MiB quiet, $((busy_peak_kb / 1024)) MiB busy"
awk -v a="$peer_seconds" -v b="$fast_seconds" -v lv="$peer_level" \
  'BEGIN { printf "levels 2-%d: literal peer %.2f s, prefix4free %.3f s, %.0f times faster\n", lv, a, b, a / b }'
