#!/bin/sh
# Speed of prefix4free-count's kernels, side by side.
#
#   bench/count_bench.sh [LEVELS [ONE_THREAD_LEVELS [THREADS [BINARY]]]]
#
# Counts to each of LEVELS (default "40 44") on THREADS threads (default:
# every processor, as nproc reports) and to each of ONE_THREAD_LEVELS
# (default: LEVELS) on one thread, once with every kernel this processor
# runs, and checks that all reports of a level agree. Prints for each run the
# nanoseconds per tree node and core (wall time x threads / nodes; a tree
# node is a value of levels 2 to L, their number the sum of the report's
# counts) and the wall time, then the speed-up of the kernel that auto picks
# over the portable one and each kernel's scaling ratio (one-thread time over
# THREADS times the THREADS-thread time). On one thread the portable kernel
# needs about 10 minutes for level 44; "40 44" "40" skips that.
set -eu

levels=${1:-40 44}
one_levels=${2:-$levels}
threads=${3:-$(nproc)}
binary=${4:-build/prefix4free-count}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The kernels this processor runs, from the --kernel message of an unknown name.
kernels=$("$binary" --kernel '?' 2>&1 | sed -n 's/.*this processor runs //p' | tr -d ,)
chosen=$("$binary" --version | sed -n 's/.*(kernel \([a-z0-9]*\)).*/\1/p')
[ -n "$kernels" ] && [ -n "$chosen" ] || { echo "cannot tell the kernels of $binary" >&2; exit 1; }

now() { date +%s.%N; }

# run LEVEL THREADS KERNEL: appends "LEVEL THREADS KERNEL SECONDS NODES" to
# the results and checks the report against the first one of LEVEL.
run() {
    out="$work/report-$1-$2-$3"
    start=$(now)
    "$binary" --levels "$1" --threads "$2" --kernel "$3" >"$out" 2>/dev/null
    end=$(now)
    first="$work/first-$1"
    [ -e "$first" ] || cp "$out" "$first"
    cmp -s "$first" "$out" || { echo "level $1: the report of kernel $3 on $2 threads differs" >&2; exit 1; }
    nodes=$(awk '$1 == "NUMBER" { n += $2 } END { printf "%.0f", n }' "$out")
    awk -v a="$start" -v b="$end" -v l="$1" -v t="$2" -v k="$3" -v n="$nodes" \
        'BEGIN { printf "%s %s %s %.3f %s\n", l, t, k, b - a, n }' >>"$work/results"
}

echo "prefix4free-count, $binary: kernels $kernels (auto picks $chosen), $threads threads"
for level in $(printf '%s\n' $levels $one_levels | sort -nu); do
    for kernel in $kernels; do
        case " $one_levels " in *" $level "*) run "$level" 1 "$kernel" ;; esac
        case " $levels " in *" $level "*) run "$level" "$threads" "$kernel" ;; esac
    done
done

awk -v kernels="$kernels" -v chosen="$chosen" -v p="$threads" '
{ key = $1 " " $2; t[key " " $3] = $4; nodes[$1] = $5; if (!(key in seen)) { seen[key]; rows[++n] = key } }
END {
    nk = split(kernels, k, " ")
    printf "\nns per node and core (wall seconds)\n%-6s %-8s %-16s", "level", "threads", "nodes"
    for (i = 1; i <= nk; ++i) printf " %-18s", k[i]
    printf "\n"
    for (r = 1; r <= n; ++r) {
        split(rows[r], f, " ")
        printf "%-6s %-8s %-16s", f[1], f[2], nodes[f[1]]
        for (i = 1; i <= nk; ++i) {
            s = t[rows[r] " " k[i]]
            printf " %-18s", sprintf("%.4f (%.2f s)", s * f[2] * 1e9 / nodes[f[1]], s)
        }
        printf "\n"
    }
    printf "\nspeed-up of %s over portable\n", chosen
    for (r = 1; r <= n; ++r) {
        split(rows[r], f, " ")
        printf "  level %s, %s thread%s: %.2f\n", f[1], f[2], f[2] == 1 ? "" : "s", t[rows[r] " portable"] / t[rows[r] " " chosen]
    }
    printf "\nscaling ratio on %d threads (one-thread time / (%d x %d-thread time))\n", p, p, p
    for (r = 1; r <= n; ++r) {
        split(rows[r], f, " ")
        if (f[2] != 1 || !((f[1] " " p) in seen)) continue
        printf "  level %s:", f[1]
        for (i = 1; i <= nk; ++i) printf " %s %.3f", k[i], t[f[1] " 1 " k[i]] / t[f[1] " " p " " k[i]] / p
        printf "\n"
    }
}' "$work/results"
