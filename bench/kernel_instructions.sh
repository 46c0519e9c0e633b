#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Instructions per block of each kernel's two primitives, counted in the
# compiled code, for the kernels of x86-64 and of aarch64 alike (no ARM
# processor or performance counters needed). For each kernel, a probe file
# includes the kernel's source and runs its family's children() (or
# child_count()) over an array of blocks in a loop of one basic block; the
# instructions of that loop (the block's load and the two child blocks'
# stores, the count's accumulation and three or so of loop control
# included) are the cost of one block. Built as the kernels are (-O3), with
# loop unrolling and the vectoriser off so that one iteration is one block.
#
#   bench/kernel_instructions.sh          table rows on standard output
#   bench/kernel_instructions.sh --check  the same, then exit 1 where a
#       children() count differs from the one auto orders the kernels by
#       (block_costs in src/count/kernels/kernel_table.cpp)
#   CXX_X86=g++ CXX_AARCH64=aarch64-linux-gnu-g++ (defaults)
set -euo pipefail
check=0
[ "${1:-}" != --check ] || check=1
cd "$(dirname "$0")/.."
src=$(pwd)/src
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The kernels, by architecture, from the list CMake builds them from; each
# kernel file names its family kernel_<name>::Family.
kernels_of() { awk -v a="$1" '$1 == "any" || $1 == a { for (i = 2; i <= NF; ++i) print $i }' src/count/kernels/kernels.txt; }

# probe KERNEL PRIMITIVE: the probe's source.
probe() {
  cat <<SRC
#include "count/kernels/kernel_$1.cpp"
namespace probe {
using F = prefix4free::counter::kernel_$1::Family;
extern const int words = F::words;
KERNEL_TARGET void loop(const std::uint64_t* in, const std::uint64_t* sieve, std::uint64_t* out,
                        std::uint64_t* sum, std::size_t n) {
    const F f;
    typename F::Block acc = f.zero();
#pragma GCC unroll 1
    for (std::size_t i = 0; i < n; ++i) {
SRC
  if [ "$2" = children ]; then
    cat <<SRC
        typename F::Block low, high;
        acc = f.add(acc, f.children(f.load(in + i * F::words), sieve + i * F::words, low, high));
        f.store(out + 2 * i * F::words, low);
        f.store(out + (2 * i + 1) * F::words, high);
SRC
  else
    echo '        acc = f.add(acc, f.child_count(f.load(in + i * F::words), sieve + i * F::words)); (void)out;'
  fi
  cat <<SRC
    }
    f.store(sum, acc);
}
}  // namespace probe
SRC
}

# count CXX OBJDUMP KERNEL PRIMITIVE: instructions of the loop.
count() {
  local cxx=$1 objdump=$2 kernel=$3 primitive=$4
  probe "$kernel" "$primitive" >"$scratch/probe.cpp"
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

# words CXX KERNEL: the words of the family's block, from the probe's data.
words() {
  probe "$2" children >"$scratch/probe.cpp"
  "$1" -std=c++20 -O3 -I"$src" -S "$scratch/probe.cpp" -o - |
    awk '/^_ZN5probe5wordsE:/ { getline; print $2; exit }'
}

# entered KERNEL ARCH: block_costs' instructions for the kernel, from the
# row for ARCH where the table has one under #if defined(__x86_64__).
entered() {
  awk -v k="\"$1\"" -v a="$2" '
    /^#if defined\(__x86_64__\)/ { part = "x86_64"; next }
    /^#else/ { part = "other"; next }
    /^#endif/ { part = ""; next }
    {
      for (i = 1; i < NF; ++i)
        if ($i == "{" k "," && (part == "" || (part == "x86_64") == (a == "x86_64"))) {
          n = $(i + 1); sub(",", "", n); print n; exit
        }
    }' src/count/kernels/kernel_table.cpp
}

mismatches=0
row() {  # row CXX OBJDUMP KERNEL LABEL ARCH
  local children leaves
  children=$(count "$1" "$2" "$3" children)
  leaves=$(count "$1" "$2" "$3" child_count)
  printf '| `%s` | %s | %s | %s |\n' "$4" "$(words "$1" "$3")" "$children" "$leaves"
  if [ "$check" = 1 ] && [ "$(entered "$3" "$5")" != "$children" ]; then
    echo "kernel_table.cpp's block_costs give $3 ($5) $(entered "$3" "$5"), measured $children" >&2
    mismatches=$((mismatches + 1))
  fi
}

echo '| Kernel | Words per block | children() loop | child_count() loop |'
echo '|---|---|---|---|'
x86=${CXX_X86:-g++}
arm=${CXX_AARCH64:-aarch64-linux-gnu-g++}
for k in $(kernels_of x86_64); do row "$x86" objdump "$k" "$k" x86_64; done
for k in $(kernels_of aarch64); do
  label=$k
  [ "$k" != portable ] || label="portable (aarch64)"
  row "$arm" aarch64-linux-gnu-objdump "$k" "$label" aarch64
done
[ "$mismatches" = 0 ]
