#!/usr/bin/env bash
# Instructions per block of each kernel's two primitives, counted in the
# compiled code, for the kernels of x86-64 and of aarch64 alike (no ARM
# processor or performance counters needed). For each kernel, a probe file
# includes the kernel's source and runs its family's children() (or
# leaves()) over an array of blocks in a loop of one basic block; the
# instructions of that loop (the block's load and the two child blocks'
# stores, the count's accumulation and three or so of loop control
# included) are the cost of one block. Built as the kernels are (-O3), with
# loop unrolling and the vectoriser off so that one iteration is one block.
#
#   bench/kernel_instructions.sh          table rows on standard output
#   CXX_X86=g++ CXX_AARCH64=aarch64-linux-gnu-g++ (defaults)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)/src
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# probe KERNEL_FILE FAMILY PRIMITIVE: the probe's source.
probe() {
  cat <<SRC
#include "count/$1.cpp"
namespace probe {
using F = $2;
KERNEL_TARGET void loop(const std::uint64_t* in, const std::uint64_t* sieve, std::uint64_t* out,
                        std::uint64_t* sum, std::size_t n) {
    const F f;
    typename F::Block acc = f.zero();
#pragma GCC unroll 1
    for (std::size_t i = 0; i < n; ++i) {
SRC
  if [ "$3" = children ]; then
    cat <<SRC
        typename F::Block low, high;
        acc = f.add(acc, f.children(f.load(in + i * F::words), sieve + i * F::words, low, high));
        f.store(out + 2 * i * F::words, low);
        f.store(out + (2 * i + 1) * F::words, high);
SRC
  else
    echo '        acc = f.add(acc, f.leaves(f.load(in + i * F::words), sieve + i * F::words)); (void)out;'
  fi
  cat <<SRC
    }
    f.store(sum, acc);
}
}  // namespace probe
SRC
}

# count CXX OBJDUMP KERNEL_FILE FAMILY PRIMITIVE: instructions of the loop.
count() {
  local cxx=$1 objdump=$2 file=$3 family=$4 primitive=$5
  probe "$file" "$family" "$primitive" >"$scratch/probe.cpp"
  "$cxx" -std=c++20 -O3 -fno-tree-vectorize -fno-unroll-loops -I"$src" -c "$scratch/probe.cpp" -o "$scratch/probe.o"
  "$objdump" -d --no-show-raw-insn -C "$scratch/probe.o" | python3 -c '
import re, sys
# The loop: from the target of the first branch back to an earlier
# instruction of the probe, to that branch.
addresses, inside = [], False
for line in sys.stdin.read().splitlines():  # all of it: no broken pipe
    if re.match(r"^[0-9a-f]+ <.*>:$", line):
        inside = "probe::" in line
        continue
    m = re.match(r"^ *([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
    if not (inside and m):
        continue
    addr = int(m.group(1), 16)
    addresses.append(addr)
    if re.match(r"^(j[a-z]+|b\.[a-z]+|b|cbnz|cbz|tbnz|tbz)$", m.group(2)):
        target = re.search(r"\b([0-9a-f]+) <", m.group(3))
        if target and int(target.group(1), 16) < addr:
            print(sum(1 for a in addresses if a >= int(target.group(1), 16)))
            break
'
}

row() {  # row CXX OBJDUMP KERNEL_NAME KERNEL_FILE FAMILY WORDS
  local words children leaves
  words=$6
  children=$(count "$1" "$2" "$4" "$5" children)
  leaves=$(count "$1" "$2" "$4" "$5" leaves)
  printf '| `%s` | %s | %s | %s |\n' "$3" "$words" "$children" "$leaves"
}

echo '| Kernel | Words per block | children() loop | leaves() loop |'
echo '|---|---|---|---|'
x86=${CXX_X86:-g++}
arm=${CXX_AARCH64:-aarch64-linux-gnu-g++}
row "$x86" objdump portable kernel_portable kernel_portable::Portable 1
row "$x86" objdump bmi2 kernel_bmi2 kernel_bmi2::Bmi2 1
row "$x86" objdump avx2 kernel_avx2 kernel_avx2::Avx2 4
row "$x86" objdump avx512 kernel_avx512 kernel_avx512::Avx512 8
row "$arm" aarch64-linux-gnu-objdump "portable (aarch64)" kernel_portable kernel_portable::Portable 1
row "$arm" aarch64-linux-gnu-objdump neon kernel_neon kernel_neon::Neon 2
row "$arm" aarch64-linux-gnu-objdump sve kernel_sve 'kernel_sve::Sve<4>' 'VL/64'
row "$arm" aarch64-linux-gnu-objdump sve2 kernel_sve2 'kernel_sve2::Sve2<4>' 'VL/64'
