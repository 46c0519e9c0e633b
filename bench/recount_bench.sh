#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The second method's time against the walk's, for the ratio doc/count.md
# gives: whole counts with --method blocks and --method walk (the fastest
# kernel) on THREADS threads and on one, their reports compared.
#
#   bench/recount_bench.sh [LEVELS [ONE_THREAD_LEVELS [THREADS [BINARY]]]]
#
# Defaults: LEVELS "40 42", ONE_THREAD_LEVELS "36 38", THREADS every
# processor (nproc), BINARY build/prefix4free-count. Prints one line per
# count: level, threads, both wall times in seconds and blocks/walk.
set -eu
levels=${1:-"40 42"}
one_thread_levels=${2:-"36 38"}
threads=${3:-$(nproc)}
binary=${4:-build/prefix4free-count}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

seconds() {  # the wall time of "$@", its output in $scratch/out
  start=$(date +%s.%N)
  "$@" >"$scratch/out"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

run() {  # level threads
  walk=$(seconds "$binary" --levels "$1" --threads "$2" --method walk)
  mv "$scratch/out" "$scratch/walk"
  blocks=$(seconds "$binary" --levels "$1" --threads "$2" --method blocks)
  cmp -s "$scratch/out" "$scratch/walk" || { echo "level $1: the reports differ" >&2; exit 1; }
  printf 'level %s, %s threads: blocks %.2f s, walk %.2f s, ratio %.1f\n' "$1" "$2" "$blocks" "$walk" \
    "$(echo "$blocks / $walk" | bc -l)"
}

for level in $levels; do run "$level" "$threads"; done
for level in $one_thread_levels; do run "$level" 1; done
