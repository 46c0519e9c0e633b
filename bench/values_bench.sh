#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The values of a range written by the C array call (prefix4free_values_array)
# beside a plain loop storing as many 64-bit values into the same touched
# buffer, on one thread and on THREADS, for N members from each start (near
# 2^40, 2^50 and 2^62 by default). Builds bench/values_bench.cpp against
# BUILD_DIR's static library in a fresh temporary directory; writes nothing
# else. Pause any long count on the machine first.
#
#   bench/values_bench.sh BUILD_DIR [N (default 10^8)] [THREADS (default nproc)] [REPEATS (default 5)] [START...]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
n=${2:-100000000}
threads=${3:-$(nproc)}
repeats=${4:-5}
shift $(( $# < 4 ? $# : 4 ))
[ $# -gt 0 ] || set -- 1099511627776 1407374883553280 5764607523034234880
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -O2 -std=c++20 -pthread -I"$here/include" "$here/bench/values_bench.cpp" "$build/libprefix4free.a" -o "$work/values_bench"
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(nproc) processors, $(grep -o 'avx512[a-z]*\|gfni' /proc/cpuinfo | sort -u | tr '\n' ' ')"
cd "$work"
./values_bench "$n" "$threads" "$repeats" "$@"
