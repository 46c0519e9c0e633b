#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Speed of prefix4free-count's kernels, side by side, and against another
# build of it.
#
#   bench/count_bench.sh [--baseline OLD_BINARY] [--repeat N] [--kernels LIST]
#                        [LEVELS [ONE_THREAD_LEVELS [THREADS [BINARY]]]]
#
# Counts to each of LEVELS (default "40 44") on THREADS threads (default:
# every processor, as nproc reports) and to each of ONE_THREAD_LEVELS
# (default: LEVELS) on one thread, N times (default 1) with every kernel
# that BINARY (default build/prefix4free-count) lists as running here (or
# with those of the space-separated LIST only), and
# checks that all reports of a level agree. With --baseline, OLD_BINARY runs
# each count too, alternating with BINARY (which goes first alternates as
# well), so that both see the same load of a shared machine.
#
# Prints for each count the median nanoseconds per tree node and core (wall
# time x threads / nodes; a tree node is a value of levels 2 to L, their
# number the sum of the report's counts) and wall time; the speed-up of the
# kernel that auto picks over the portable one; with --baseline, each
# kernel's speed-up over OLD_BINARY (its median time over BINARY's); and the
# scaling ratio on THREADS threads (one-thread time over THREADS times the
# THREADS-thread time) of each kernel beside that of a loop that touches no
# memory (bench/spin.cpp, built here with g++): the machine's own ceiling.
# On one thread the portable kernel needs about 10 minutes for level 44;
# "40 44" "40" skips that.
set -eu

baseline=
repeat=1
only=
while [ $# -gt 0 ]; do
    case $1 in
    --baseline) baseline=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --kernels) only=$2; shift 2 ;;
    *) break ;;
    esac
done
levels=${1:-40 44}
one_levels=${2:-$levels}
threads=${3:-$(nproc)}
binary=${4:-build/prefix4free-count}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

absolute() { case $1 in /*) echo "$1" ;; *) echo "$OLDPWD/$1" ;; esac; }
binary=$(absolute "$binary")
[ -z "$baseline" ] || baseline=$(absolute "$baseline")

kernels=$("$binary" --list-kernels | awk '$2 == "runs" { printf "%s%s", sep, $1; sep = " " }')
chosen=$("$binary" --version | sed -n 's/.*(kernel \([a-z0-9]*\)).*/\1/p')
[ -n "$kernels" ] && [ -n "$chosen" ] || { echo "cannot tell the kernels of $binary" >&2; exit 1; }
if [ -n "$only" ]; then
    for k in $only; do
        case " $kernels " in *" $k "*) ;; *) echo "kernel $k does not run here (these do: $kernels)" >&2; exit 1 ;; esac
    done
    kernels=$only
fi
builds=new
if [ -n "$baseline" ]; then
    builds="new old"
    for k in $kernels; do
        "$baseline" --levels 2 --kernel "$k" >/dev/null 2>&1 || { echo "$baseline has no kernel $k" >&2; exit 1; }
    done
fi

now() { date +%s.%N; }

# run BUILD LEVEL THREADS KERNEL: appends "BUILD LEVEL THREADS KERNEL
# SECONDS NODES" to the results and checks the report against the first one
# of LEVEL.
run() {
    if [ "$1" = new ]; then b=$binary; else b=$baseline; fi
    out="$work/report"
    start=$(now)
    "$b" --levels "$2" --threads "$3" --kernel "$4" >"$out" 2>/dev/null
    end=$(now)
    first="$work/first-$2"
    [ -e "$first" ] || cp "$out" "$first"
    cmp -s "$first" "$out" || { echo "level $2: the report of $1 kernel $4 on $3 threads differs" >&2; exit 1; }
    nodes=$(awk '$1 == "NUMBER" { n += $2 } END { printf "%.0f", n }' "$out")
    awk -v a="$start" -v b="$end" -v w="$1 $2 $3 $4" -v n="$nodes" \
        'BEGIN { printf "%s %.3f %s\n", w, b - a, n }' >>"$work/results"
}

# runs LEVEL THREADS KERNEL: N times each build, alternating.
runs() {
    i=0
    while [ $i -lt "$repeat" ]; do
        if [ $((i % 2)) -eq 0 ]; then order=$builds; else order=$(echo "$builds" | awk '{ for (i = NF; i > 0; --i) printf "%s ", $i }'); fi
        for build in $order; do run "$build" "$@"; done
        i=$((i + 1))
    done
}

# The pure-compute reference: STEPS split over 1 and over THREADS threads.
spin_steps=5000000000  # about 9 s on one thread: long enough that starting threads does not count
g++ -O2 -std=c++20 -pthread -o "$work/spin" "$here/spin.cpp"
spin() {
    start=$(now)
    "$work/spin" "$1" "$spin_steps" >/dev/null
    end=$(now)
    awk -v a="$start" -v b="$end" -v t="$1" 'BEGIN { printf "spin 0 %s spin %.3f 0\n", t, b - a }' >>"$work/results"
}

echo "prefix4free-count, $binary${baseline:+ against $baseline}: kernels $kernels (auto picks $chosen)," \
     "$threads threads, medians of $repeat"
i=0
while [ $i -lt "$repeat" ]; do spin 1; spin "$threads"; i=$((i + 1)); done
for level in $(printf '%s\n' $levels $one_levels | sort -nu); do
    for kernel in $kernels; do
        case " $one_levels " in *" $level "*) runs "$level" 1 "$kernel" ;; esac
        case " $levels " in *" $level "*) runs "$level" "$threads" "$kernel" ;; esac
    done
done

awk -v kernels="$kernels" -v chosen="$chosen" -v p="$threads" -v baseline="$baseline" '
function median(key,    n, i, j, v, x) {
    n = split(times[key], v, " ")
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; --j) { x = v[j]; v[j] = v[j - 1]; v[j - 1] = x }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}
{
    key = $1 " " $2 " " $3 " " $4; times[key] = times[key] " " $5
    if ($1 == "spin") next
    nodes[$2] = $6; row = $2 " " $3
    if (!(row in seen)) { seen[row]; rows[++n] = row }
}
END {
    nk = split(kernels, k, " ")
    for (b = 1; b <= (baseline == "" ? 1 : 2); ++b) {
        build = b == 1 ? "new" : "old"
        printf "\n%s: ns per node and core (wall seconds)\n%-6s %-8s %-16s", b == 1 ? "this build" : "baseline " baseline, "level", "threads", "nodes"
        for (i = 1; i <= nk; ++i) printf " %-18s", k[i]
        printf "\n"
        for (r = 1; r <= n; ++r) {
            split(rows[r], f, " ")
            printf "%-6s %-8s %-16s", f[1], f[2], nodes[f[1]]
            for (i = 1; i <= nk; ++i) {
                s = median(build " " rows[r] " " k[i])
                printf " %-18s", sprintf("%.4f (%.2f s)", s * f[2] * 1e9 / nodes[f[1]], s)
            }
            printf "\n"
        }
    }
    # (Only when both were measured: --kernels may leave either out.)
    with_portable = index(" " kernels " ", " portable ") && index(" " kernels " ", " " chosen " ")
    if (with_portable) printf "\nspeed-up of %s over portable\n", chosen
    for (r = 1; r <= n && with_portable; ++r) {
        split(rows[r], f, " ")
        printf "  level %s, %s thread%s: %.2f\n", f[1], f[2], f[2] == 1 ? "" : "s",
               median("new " rows[r] " portable") / median("new " rows[r] " " chosen)
    }
    if (baseline != "") {
        printf "\nspeed-up over the baseline (its median time / this build'"'"'s)\n%-6s %-8s", "level", "threads"
        for (i = 1; i <= nk; ++i) printf " %-8s", k[i]
        printf "\n"
        for (r = 1; r <= n; ++r) {
            split(rows[r], f, " ")
            printf "%-6s %-8s", f[1], f[2]
            for (i = 1; i <= nk; ++i) printf " %-8.3f", median("old " rows[r] " " k[i]) / median("new " rows[r] " " k[i])
            printf "\n"
        }
    }
    printf "\nscaling ratio on %d threads (one-thread time / (%d x %d-thread time))\n", p, p, p
    printf "  a loop that touches no memory: %.3f\n", median("spin 0 1 spin") / median("spin 0 " p " spin") / p
    for (r = 1; r <= n; ++r) {
        split(rows[r], f, " ")
        if (f[2] != 1 || !((f[1] " " p) in seen)) continue
        printf "  level %s:", f[1]
        for (i = 1; i <= nk; ++i) printf " %s %.3f", k[i], median("new " f[1] " 1 " k[i]) / median("new " f[1] " " p " " k[i]) / p
        printf "\n"
    }
}' "$work/results"
