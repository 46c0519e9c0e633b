#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# How the counter's cost per node grows with the level, on one thread.
#
#   bench/depth_bench.sh [--baseline OLD_BINARY] [--repeat N] [--cpu C] [BINARY]
#
# Counts level 42 whole and a shard each of levels 50, 56 and 60 (sized so
# that each takes a few seconds on an AVX-512 core) with BINARY (default
# build/prefix4free-count, auto kernel) on one thread, pinned to processor C
# (default 0) where taskset is at hand, N times (default 5), and prints the
# best picoseconds per node (processor time, user and system, / nodes, a
# node a value of levels 2 to L that the count covers; on one thread the
# wall time but for the time other work took the processor from it) and the
# ratio to level 42's. With --baseline,
# OLD_BINARY runs each count too, alternating with BINARY, and its report
# must be byte-identical (of a shard's partial result, the job and count
# lines: the formats' versions record different things beside them); the
# speed-up is the ratio of the best times.
# Best of N, not the median: on a shared machine other work only ever adds
# time. Needs GNU time (/usr/bin/time). doc/count.md projects the time of
# each level to 63 from these rows.
set -eu

baseline=
repeat=5
cpu=0
while [ $# -gt 0 ]; do
    case $1 in
    --baseline) baseline=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    *) break ;;
    esac
done
binary=${1:-build/prefix4free-count}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
binary=$(absolute "$binary")
[ -z "$baseline" ] || baseline=$(absolute "$baseline")
pin=
if command -v taskset >/dev/null 2>&1; then pin="taskset -c $cpu"; fi

# The counts: level and shard ("-" for the whole level).
cases="42 - 50 0/256 56 0/8192 60 0/32768"

# comparable REPORT: a whole report as it stands; of a partial result the
# lines of its job and its counts, which every version writes alike.
comparable() {
    if head -n 1 "$1" | grep -q '^prefix4free-count partial'; then
        grep -E '^(levels|split|shard|kernels|count) ' "$1"
    else
        cat "$1"
    fi
}

# run BUILD LEVEL SHARD: appends "BUILD LEVEL SECONDS NODES" to the results;
# the report must match the first one of the level.
run() {
    if [ "$1" = new ]; then b=$binary; else b=$baseline; fi
    out="$work/report"
    if [ "$3" = - ]; then
        /usr/bin/time -f "%U %S" -o "$work/time" $pin "$b" --levels "$2" --threads 1 >"$out"
    else
        /usr/bin/time -f "%U %S" -o "$work/time" $pin "$b" --levels "$2" --shard "$3" --threads 1 >"$out"
    fi
    # Partial results of different versions differ in their header and in
    # what they record beside the counts; what the count found must not.
    comparable "$out" >"$work/counted"
    first="$work/first-$2"
    [ -e "$first" ] || cp "$work/counted" "$first"
    cmp -s "$first" "$work/counted" || { echo "level $2: the report of $b differs from the first one" >&2; exit 1; }
    # A whole count's report has NUMBER lines, a shard's partial result count lines.
    nodes=$(awk '$1 == "NUMBER" { n += $2 } $1 == "count" { n += $3 } END { printf "%.0f", n }' "$out")
    awk -v w="$1 $2" -v n="$nodes" '{ printf "%s %.3f %s\n", w, $1 + $2, n }' "$work/time" >>"$work/results"
}

builds=new
[ -z "$baseline" ] || builds="new old"
echo "prefix4free-count $binary${baseline:+ against $baseline}, one thread${pin:+ on processor $cpu}, best of $repeat"
set -- $cases
while [ $# -gt 0 ]; do
    i=0
    while [ $i -lt "$repeat" ]; do
        if [ $((i % 2)) -eq 0 ]; then order=$builds; else order=$(echo "$builds" | awk '{ for (i = NF; i > 0; --i) printf "%s ", $i }'); fi
        for build in $order; do run "$build" "$1" "$2"; done
        i=$((i + 1))
    done
    echo "$1 $2" >>"$work/cases"
    shift 2
done

awk -v baseline="$baseline" '
FILENAME ~ /cases$/ { shard[$1] = $2; order[++n] = $1; next }
{
    key = $1 " " $2
    if (!(key in best) || $3 < best[key]) best[key] = $3
    nodes[$2] = $4
}
END {
    printf "%-6s %-8s %-16s %-10s %-8s %s\n", "level", "shard", "nodes", "ps/node", "vs 42", baseline == "" ? "" : "speed-up"
    for (i = 1; i <= n; ++i) {
        l = order[i]
        ps = best["new " l] * 1e12 / nodes[l]
        if (i == 1) first = ps
        printf "%-6s %-8s %-16s %-10.3f %-8.3f", l, shard[l], nodes[l], ps, ps / first
        if (baseline != "") printf " %.3f", best["old " l] / best["new " l]
        printf "\n"
    }
}' "$work/cases" "$work/results"
