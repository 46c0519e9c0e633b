// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The primitives of the BMI2 kernel on one word, which the vector kernels
// use too for the levels above their first whole block. The even and odd
// survivors are interleaved into the two child words by four pdep and
// counted by the popcnt instruction. For kernels with POPCNT and BMI2 in
// KERNEL_ISA.

#include <immintrin.h>

#include "count/kernels/family.hpp"

namespace prefix4free::counter {

namespace {

struct Bmi2Word : OddWordBlock {
    static constexpr bool counts_last_levels = true;

    WALK_INLINE Block band(Block a, Block b) const { return a & b; }
    WALK_INLINE Block broadcast(std::uint64_t v) const { return v; }
    WALK_INLINE Block popcount(Block x) const { return std::uint64_t(_mm_popcnt_u64(x)); }

    WALK_INLINE Block children(Block x, const std::uint64_t* sieve, Block& low, Block& high) const {
        const std::uint64_t even = x & not_multiples_of_8;
        const std::uint64_t odd = x & *sieve;
        low = _pdep_u64(even, even_bits) | _pdep_u64(odd, ~even_bits);
        high = _pdep_u64(even >> 32, even_bits) | _pdep_u64(odd >> 32, ~even_bits);
        return std::uint64_t(_mm_popcnt_u64(even) + _mm_popcnt_u64(odd));
    }
};

// A vector family of blocks of Words words on the same sieve, whose levels
// above its first whole block go word by word with these primitives.
template <int Words>
struct OverBmi2Words {
    static constexpr int words = Words;
    static constexpr SieveValues values = SieveValues::odd;
    using Word = Bmi2Word;
};

}  // namespace

}  // namespace prefix4free::counter
