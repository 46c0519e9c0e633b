#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs a cross-build (tests/cross/build.sh ARCH) under qemu-user, no binfmt
# needed, and checks it against the x86-64 build:
#   1. the ctest suite under the first processor model, less the tests that
#      emulation makes too slow or cannot host (EMULATION_EXCLUDE below);
#   2. the kernel tests (ctest label "kernel") under every further model;
#   3. under every model, the counter's report to level $PREFIX4FREE_CROSS_LEVELS
#      with every kernel the model runs, and with auto, byte for byte against
#      the x86-64 counter's;
#   4. prefix4free's report to level 24 (its first 92 lines) against x86-64's;
#   5. shards across architectures: shard 0/2 emulated, 1/2 on x86-64, merged
#      by both builds, against the unsharded report.
#
#   tests/cross/run.sh ARCH [CPU...]   CPU: a qemu -cpu model (QEMU_CPU),
#       e.g. max, cortex-a72, max,sve-default-vector-length=64; none given:
#       qemu's default model
#   PREFIX4FREE_HOST_BUILD      the x86-64 build (default build)
#   PREFIX4FREE_CROSS_LEVELS    the counter's last level (default 40)
#   PREFIX4FREE_CROSS_EXCLUDE   ctest -E regex instead of EMULATION_EXCLUDE
#   PREFIX4FREE_CROSS_SUITE=0   skip steps 1 and 2 (the reports only)
#   PREFIX4FREE_JOBS            parallel tests (default nproc)
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/cross/common.sh
cross_setup "${1:?usage: tests/cross/run.sh ARCH [CPU...]}"
shift
cpus=("$@")
[ ${#cpus[@]} -gt 0 ] || cpus=("")
host=${PREFIX4FREE_HOST_BUILD:-build}
# Absolute, as level files are made in a directory of their own: either
# build may be given relative to the checkout or as an absolute path.
absolute() { case $1 in /*) echo "$1" ;; *) echo "$(pwd)/$1" ;; esac; }
host=$(absolute "$host")
build=$(absolute "$build")
levels=${PREFIX4FREE_CROSS_LEVELS:-40}
need_packages qemu-user

# Tests left out under emulation (on every architecture: aarch64 and s390x
# run the suite in CI), for what qemu-user does in the program's process:
#  - the address-space limits (MemoryLimit, AddressSpace) apply to qemu and
#    its own mappings for the guest, not to the program as the tests expect;
#  - the counter's stops by a caught signal (StopBySignal) wait until
#    /proc/PID/status shows the handler in place, but qemu catches every
#    signal itself from its start, so the stop can come before the
#    program's own handler and kill it without its message;
#  - the kill-and-resume tests size their kills by the run they kill, and an
#    emulated run of a count long enough to be killed natively takes minutes:
#    their dozens of runs would take most of an hour;
#  - the small-disk test fills a 1 MB file system with the saves of two
#    passes to level 40, which takes seconds natively and minutes under
#    emulation; what it tests is the file system's, not the processor's;
#  - the n-th members past level 56 (and the many n-th of a random table,
#    and the n-th that a callback stops, which waits for the subtrees in hand)
#    count whole subtrees of level 57 and 58, a second natively and more
#    than the five minutes a test has under emulation; the kernels and the
#    walk they use are tested under emulation on their own; and the counts
#    files of a real count to 40, which test the reading of a file, not the
#    processor, at a minute each under emulation;
#  - the ranges and n-th stopped and resumed, and counted in shards, which run the
#    program a dozen times over ranges of seconds natively; their files'
#    refusals still run;
#  - a child of fork starting threads of its own (Crew.AChildOfFork...):
#    qemu-user fails an assertion when the child of a process with threads
#    starts one (the child ends with status 127), whatever the program.
EMULATION_EXCLUDE='MemoryLimit|AddressSpace|StopBySignal|KillAndResume|OnASmallDisk|NthBounds|NthPastLevel57|MadeUp57Nth|LongQuestionStopped.*/Nth|CountsFileUnchanged.*Real40|ResumedRange.GivesTheCount|ResumedNth|ShardedRange|Crew.AChildOfFork'
exclude=${PREFIX4FREE_CROSS_EXCLUDE:-$EMULATION_EXCLUDE}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "cross/run.sh $arch: $*" >&2; exit 1; }

emu() {
  if [ -n "$cpu" ]; then QEMU_CPU=$cpu "$qemu" -L "$sysroot" "$@"; else "$qemu" -L "$sysroot" "$@"; fi
}
say() { echo "== $arch ${cpu:+(-cpu $cpu) }$*"; }
# Seconds since start, for the step timings.
t0=$SECONDS
took() { echo "   ($((SECONDS - t0)) s)"; t0=$SECONDS; }

# 1 and 2: ctest, the test binaries and the programs they start all under
# qemu with the model from QEMU_CPU.
for i in "${!cpus[@]}"; do
  [ "${PREFIX4FREE_CROSS_SUITE:-1}" != 0 ] || break
  cpu=${cpus[$i]}
  export QEMU_CPU=$cpu
  [ -n "$cpu" ] || unset QEMU_CPU
  if [ "$i" -eq 0 ]; then
    say "ctest, without: $exclude"
    ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(jobs)" -E "$exclude" |
      tee "$scratch/ctest.log" |
      grep -vE '^ *(Start |[0-9]+/[0-9]+ Test .*(Passed|Skipped))|\(Skipped\)$|^The following tests did not run' || true
    grep -q '100% tests passed' "$scratch/ctest.log" || fail "ctest failed"
    # (sed reads to the end: head would leave sort to die of SIGPIPE once
    # its output outgrows a pipe's buffer, and pipefail would fail the run.)
    echo "   slowest under emulation:"
    grep -E '^ *[0-9]+/[0-9]+ Test' "$scratch/ctest.log" | sed -E 's/^.*Test +#[0-9]+: ([^ ]+).* ([0-9.]+) sec$/\2 \1/' |
      sort -rn | sed -n '1,8s/^/     /p'
  else
    say "kernel tests"
    ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(jobs)" -L kernel >"$scratch/ctest.log" ||
      { cat "$scratch/ctest.log"; fail "kernel tests failed"; }
    grep -E 'tests passed|Total Test time' "$scratch/ctest.log" | sed 's/^/   /'
  fi
  took
done
unset QEMU_CPU

# 3: the reports of every kernel, and of auto, under every model.
counter=$build/prefix4free-count
"$host/prefix4free-count" --levels "$levels" >"$scratch/host.txt"
for cpu in "${cpus[@]}"; do
  kernels=$(emu "$counter" --list-kernels | awk '$2 == "runs" {print $1}' | tr '\n' ' ')
  [ -n "$kernels" ] || fail "no kernels listed by $counter --list-kernels"
  say "$(emu "$counter" --version | head -n 1); kernels: $kernels"
  for k in $kernels auto; do
    emu "$counter" --kernel "$k" --levels "$levels" >"$scratch/cross.txt"
    cmp "$scratch/host.txt" "$scratch/cross.txt" || fail "--kernel $k --levels $levels differs from x86-64"
    echo "   --kernel $k --levels $levels: the x86-64 report"
    took
  done
done
cpu=${cpus[0]}

# 4: prefix4free's own report, in scratch directories.
first_levels() { mkdir "$2" && (cd "$2" && { "${@:3}" "$1" || true; } | head -n 92); }
first_levels "$host/prefix4free" "$scratch/levels-host" >"$scratch/host-levels.txt"
first_levels "$build/prefix4free" "$scratch/levels-cross" emu >"$scratch/cross-levels.txt"
[ "$(wc -l <"$scratch/host-levels.txt")" -eq 92 ] || fail "no report to level 24 on x86-64"
cmp "$scratch/host-levels.txt" "$scratch/cross-levels.txt" || fail "prefix4free to level 24 differs from x86-64"
say "prefix4free to level 24: the x86-64 report"
took

# 5: a shard from each architecture, merged by each.
emu "$counter" --shard 0/2 --levels "$levels" >"$scratch/part-0"
"$host/prefix4free-count" --shard 1/2 --levels "$levels" >"$scratch/part-1"
"$host/prefix4free-count" --merge "$scratch/part-0" "$scratch/part-1" >"$scratch/merged-host.txt"
emu "$counter" --merge "$scratch/part-1" "$scratch/part-0" >"$scratch/merged-cross.txt"
cmp "$scratch/host.txt" "$scratch/merged-host.txt" || fail "x86-64 merge of mixed shards differs"
cmp "$scratch/host.txt" "$scratch/merged-cross.txt" || fail "$arch merge of mixed shards differs"
say "shard 0/2 here and 1/2 on x86-64 merge (on both) to the unsharded report"
took
