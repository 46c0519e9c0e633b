#!/bin/sh
# Throughput and scaling of prefix4free-count.
#
#   bench/count_bench.sh [LEVELS [THREADS [BINARY]]]
#
# Counts to LEVELS (default 40) once on one thread and once on THREADS
# (default: every processor, as nproc reports), checks that both reports
# agree, and prints the nanoseconds per tree node and core of each run and
# the speed-up of THREADS over one. A tree node is a value of levels 2 to
# LEVELS; their number is the sum of the report's counts.
set -eu

levels=${1:-40}
threads=${2:-$(nproc)}
binary=${3:-build/prefix4free-count}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }

run() { # run THREADS OUTPUT: prints the wall seconds
    start=$(now)
    "$binary" --levels "$levels" --threads "$1" >"$2" 2>/dev/null
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

echo "prefix4free-count to level $levels, $binary"
t1=$(run 1 "$work/one")
tn=$(run "$threads" "$work/all")
cmp -s "$work/one" "$work/all" || { echo "reports differ between 1 and $threads threads" >&2; exit 1; }
nodes=$(awk '$1 == "NUMBER" { n += $2 } END { printf "%.0f", n }' "$work/all")

awk -v n="$nodes" -v t1="$t1" -v tn="$tn" -v p="$threads" 'BEGIN {
    printf "tree nodes                 %.0f\n", n
    printf "1 thread                   %.2f s, %.3f ns/node\n", t1, t1 * 1e9 / n
    printf "%d threads                 %.2f s, %.3f ns/node per core\n", p, tn, tn * p * 1e9 / n
    printf "speed-up                   %.2f on %d threads (scaling ratio %.3f)\n", t1 / tn, p, t1 / tn / p
}'
