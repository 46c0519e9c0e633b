// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// What a kernel file gives the table: the walk and the sieve's loops built
// for its family with its instructions, its name and what it needs. In its
// namespace kernel_<name>, a kernel file names its family Family (which
// bench/kernel_instructions.sh probes) and ends with
//   extern constinit const KernelBuild build =
//       kernel_build<Family>("<name>", target_features(KERNEL_ISA));
// which the table finds as kernel_<name>::build (kernel_list.cpp.in).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "count/kernels/block_walk.hpp"
#include "count/kernels/family.hpp"
#include "count/kernels/kernel.hpp"
#include "count/kernels/sieve_loops.hpp"

namespace prefix4free::counter {

namespace {

// The sieve loops (sieve_loops.hpp) of a family that checks its primes a
// group at a time, the pattern copied with its instructions. Most primes
// have no multiple in a window, and a stale next multiple is below the
// window too.
template <class F>
KERNEL_TARGET void fill_by_family(const SievePattern& pattern, std::uint64_t* bits, std::uint64_t first_word,
                                  std::uint64_t length) {
    fill_pattern(pattern, bits, first_word, length);
}

template <class F>
KERNEL_TARGET void mark_by_family(const SieveMarks& marks, std::uint64_t* bits, std::uint64_t begin,
                                  std::uint64_t end) {
    const F f;
    std::size_t i = 0;
    for (; i + F::prime_group <= marks.primes; i += F::prime_group)
        for (unsigned due = f.due(marks.next + i, end); due; due &= due - 1)
            mark_prime(marks, i + std::size_t(std::countr_zero(due)), bits, begin, end);
    for (; i < marks.primes; ++i) mark_prime(marks, i, bits, begin, end);
}

template <class F>
constexpr SieveLoops family_sieve_loops = {fill_by_family<F>, mark_by_family<F>};

// A family's sieve loops: its own where it checks primes by groups, else
// the portable ones.
template <BlockFamily F>
constexpr const SieveLoops& sieve_loops_of() {
    if constexpr (fast_paths_of<F>().checks_primes_in_groups)
        return family_sieve_loops<F>;
    else
        return portable_sieve_loops;
}

template <BlockFamily F>
std::unique_ptr<SubtreeWalker> make_block_walk(int split_level, int last_level, std::uint64_t window_words,
                                               WalkerUse use) {
    return std::make_unique<BlockWalk<F>>(split_level, last_level, window_words, sieve_loops_of<F>(), use);
}

// The build of family F's kernel; make may be given where a family is
// built for several block widths (the SVE kernels pick theirs by vector
// length).
template <BlockFamily F>
constexpr KernelBuild kernel_build(const char* name, FeatureSet needs,
                                   decltype(KernelBuild::make) make = make_block_walk<F>) {
    return {name, needs, fast_paths_of<F>(), make, sieve_loops_of<F>()};
}

}  // namespace

}  // namespace prefix4free::counter
