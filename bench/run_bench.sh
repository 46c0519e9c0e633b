#!/usr/bin/env bash
# Measures prefix4free against the machine's own I/O limit and against the
# straightforward implementation in literal_peer.cpp.
#
#   bench/run_bench.sh SCRATCH_DIR [LEVEL] [PEER_LEVEL]
#
# SCRATCH_DIR needs room for two level files of LEVEL (about 5.2 GB for the
# default LEVEL 31) plus a copy of all levels' bytes for the I/O test
# (about 7 GB); everything is written there and removed at the end.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 SCRATCH_DIR [LEVEL (default 31)] [PEER_LEVEL (default 27)]" >&2
  exit 2
fi
scratch=$(mkdir -p "$1" && cd "$1" && pwd)
level=${2:-31}
peer_level=${3:-27}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$scratch/build

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPREFIX4FREE_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
g++ -O2 -std=c++20 -o "$build/literal_peer" "$root/bench/literal_peer.cpp"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# Runs BINARY in a fresh directory until it has reported level UPTO, then
# stops it. Prints one line per level unless QUIET; leaves the totals in
# run_seconds, run_bytes, run_last_bytes and run_peak_kb.
run_until() {
  local bin=$1 upto=$2 quiet=${3:-}
  local dir=$scratch/run fifo=$scratch/report.fifo
  rm -rf "$dir" "$fifo"
  mkdir -p "$dir"
  mkfifo "$fifo"
  (cd "$dir" && exec "$bin" >"$fifo" 2>/dev/null) &
  local pid=$! start prev t it=0 num=0 secs bytes hwm
  start=$(now)
  prev=$start
  run_bytes=0
  run_peak_kb=0
  [ -n "$quiet" ] || printf '%6s %14s %14s %9s %9s\n' level values bytes seconds MB/s
  while IFS= read -r line; do
    case "$line" in
      " ITERATION"*) it=${line##* } ;;
      " NUMBER"*) num=${line##* } ;;
      " SUM"*)
        t=$(now)
        secs=$(elapsed "$prev" "$t")
        prev=$t
        bytes=$((num * 11))   # every record is 11 bytes below level 34
        run_bytes=$((run_bytes + bytes))
        run_last_bytes=$bytes
        hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
        [ "${hwm:-0}" -gt "$run_peak_kb" ] && run_peak_kb=$hwm
        [ -n "$quiet" ] || printf '%6d %14d %14d %9.3f %9.1f\n' "$it" "$num" "$bytes" "$secs" \
          "$(awk -v b="$bytes" -v s="$secs" 'BEGIN { print (s > 0 ? b / s / 1e6 : 0) }')"
        if [ "$it" -ge "$upto" ]; then
          kill "$pid" 2>/dev/null || true
          break
        fi
        ;;
    esac
  done <"$fifo"
  wait "$pid" 2>/dev/null || true
  run_seconds=$(elapsed "$start" "$prev")
  rm -rf "$dir" "$fifo"
}

echo "== prefix4free, levels 2 to $level, in $scratch"
run_until "$build/prefix4free" "$level"
program_seconds=$run_seconds
program_bytes=$run_bytes
program_peak_kb=$run_peak_kb
staging_kb=$((run_last_bytes / 11 * 16 / 1024))

echo "== the machine's limit: write and read back $program_bytes bytes"
io=$scratch/io-test
block=$((16 << 20))
count=$(((program_bytes + block - 1) / block))
oflag=direct iflag=direct
if ! dd if=/dev/zero of="$io" bs=$block count=1 oflag=direct status=none 2>/dev/null; then
  oflag=fullblock iflag=fullblock   # no direct I/O on this file system
fi
t0=$(now)
dd if=/dev/zero of="$io" bs=$block count=$count oflag=$oflag conv=fsync status=none
t1=$(now)
dd if="$io" of=/dev/null bs=$block iflag=$iflag status=none
t2=$(now)
rm -f "$io"
write_seconds=$(elapsed "$t0" "$t1")
read_seconds=$(elapsed "$t1" "$t2")
limit_seconds=$(elapsed "$t0" "$t2")
echo "write $write_seconds s, read $read_seconds s ($oflag)"

echo "== literal peer and prefix4free to level $peer_level"
run_until "$build/literal_peer" "$peer_level" quiet
peer_seconds=$run_seconds
run_until "$build/prefix4free" "$peer_level" quiet
fast_seconds=$run_seconds
echo "literal peer $peer_seconds s, prefix4free $fast_seconds s"

echo
echo "== summary ($(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(df -T "$scratch" | awk 'NR == 2 { print $2 }') at $scratch)"
awk -v p="$program_seconds" -v l="$limit_seconds" -v lv="$level" \
  'BEGIN { printf "levels 2-%d: program %.2f s, machine limit %.2f s, ratio program / limit %.2f\n", lv, p, l, p / l }'
awk -v a="$peer_seconds" -v b="$fast_seconds" -v lv="$peer_level" \
  'BEGIN { printf "to level %d: literal peer %.2f s, prefix4free %.2f s, %.1f times faster\n", lv, a, b, a / b }'
awk -v m="$program_peak_kb" -v s="$staging_kb" \
  'BEGIN { printf "peak resident memory %.0f MB; the largest level staged needs %.0f MB\n", m / 1024, s / 1024 }'
