#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The speed of the sequence's questions: membership tests per second on one
# core (10^6 random 63-bit values through the Python module's array call,
# and the members alone), and range counts inside a level against a whole
# count of that level, per member. Best of REPEATS runs each, pinned.
#
#   bench/questions_bench.sh BUILD_DIR [CPUS (default 0-5)] [REPEATS (default 5)]
#
# Runs in a fresh temporary directory; writes nothing else.
set -eu
build=$(cd "$1" && pwd)
cpus=${2:-0-5}
repeats=${3:-5}
threads=$(taskset -c "$cpus" nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "membership, one core (cpu ${cpus%%[-,]*}), best of $repeats:"
PYTHONPATH="$build/python" taskset -c "${cpus%%[-,]*}" python3 - "$repeats" <<'PY'
import array, random, sys, time
import prefix4free
repeats = int(sys.argv[1])
rng = random.Random(1)
values = array.array("Q", (rng.randrange(1, 1 << 63) for _ in range(10 ** 6)))
members = array.array("Q")
while len(members) < 10 ** 5:
    n = rng.randrange(1 << 62, 1 << 63)
    if prefix4free.is_member(n):
        members.append(n)
for name, data in (("random 63-bit values", values), ("63-bit members only", members)):
    best = min(_time for _time in (
        (lambda t0: (prefix4free.is_member(data), time.perf_counter() - t0)[1])(time.perf_counter())
        for _ in range(repeats)))
    print(f"  {name}: {len(data) / best:,.0f} tests/s ({len(data)} in {best:.3f} s)")
PY

best_of() {
    best=
    for _ in $(seq "$repeats"); do
        start=$(date +%s.%N)
        "$@" > out.txt
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
    done
    echo "$best"
}

count="$build/prefix4free-count"
for level in 40 44; do
    whole=$(best_of taskset -c "$cpus" "$count" --levels "$level" --threads "$threads" --format json)
    # The walk meets every level's nodes; a range's members are of one level.
    nodes=$(python3 -c "import json; print(json.load(open('out.txt'))['levels'][-1]['count'])")
    lo=$(( (1 << (level - 1)) + (1 << (level - 3)) ))
    hi=$(( lo + (1 << (level - 3)) - 1 ))
    part=$(best_of taskset -c "$cpus" "$count" --range "$lo" "$hi" --threads "$threads")
    members=$(cat out.txt)
    python3 -c "
w, n, p, m = $whole, $nodes, $part, $members
print(f'level $level on $threads threads: whole count {w:.3f} s, {w / n * 1e12:.1f} ps per member of level $level; '
      f'range [2^{$level - 1} + 2^{$level - 3}, +2^{$level - 3}) {p:.3f} s for {m} members, {p / m * 1e12:.1f} ps per member '
      f'({p / m / (w / n):.2f}x)')"
done

# Values: into memory (the Python module's values, one thread) and printed
# to /dev/null, over a window of level 63 dense with members.
a=$((0x2d5a5a5a5a5a5a5a))
b=$((a + (1 << 30)))
t=$(best_of taskset -c "${cpus%%[-,]*}" "$count" --values "$a" "$b")
n=$(wc -l < out.txt)
python3 -c "print(f'--values over 2^30 values at 2^61.5, {$n} members, to a file: {$t:.3f} s, {$n / $t:,.0f} members/s')"
t=$(best_of taskset -c "$cpus" "$count" --values "$a" "$b" --threads "$threads")
python3 -c "print(f'the same on $threads threads: {$t:.3f} s, {$n / $t:,.0f} members/s')"
PYTHONPATH="$build/python" taskset -c "$cpus" python3 - "$a" "$b" "$repeats" "$threads" <<'PY'
import sys, time
import prefix4free
a, b, repeats, threads = map(int, sys.argv[1:])
for t_count in (1, threads):
    best = None
    for _ in range(repeats):
        t0 = time.perf_counter()
        v = prefix4free.values(a, b, threads=t_count)
        t = time.perf_counter() - t0
        best = t if best is None or t < best else best
    print(f"values() into memory, {t_count} threads: {len(v)} members in {best:.3f} s, {len(v) / best:,.0f} members/s")
PY

# The n-th member for n = 10^12 against the range count up to it.
t=$(best_of taskset -c "$cpus" "$count" --nth 1e12 --threads "$threads")
v=$(cat out.txt)
u=$(best_of taskset -c "$cpus" "$count" --up-to "$v" --threads "$threads")
python3 -c "print(f'--nth 1e12 = $v: {$t:.3f} s; --up-to $v: {$u:.3f} s ({$t / $u:.2f}x)')"
