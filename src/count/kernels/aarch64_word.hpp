// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The primitives that the aarch64 kernels share: one word on the sieve of
// odd values, for the levels above their first whole block (aarch64 has no
// pdep, so the survivors are spread by the shifts and masks of spread.hpp),
// and the check of the sieve's primes four at a time with Advanced SIMD
// compares, which every aarch64 processor has.

#include <arm_neon.h>

#include "count/kernels/family.hpp"
#include "count/kernels/spread.hpp"

namespace prefix4free::counter {

namespace {

struct SpreadWord : OddWordBlock {
    static constexpr bool counts_last_levels = false;

    WALK_INLINE Block children(Block x, const std::uint64_t* sieve, Block& low, Block& high) const {
        const std::uint64_t even = x & not_multiples_of_8;
        const std::uint64_t odd = x & *sieve;
        low = (spread(even) & even_bits) | (spread(odd) & ~even_bits);
        high = (spread(even >> 32) & even_bits) | (spread(odd >> 32) & ~even_bits);
        return std::uint64_t(std::popcount(even) + std::popcount(odd));
    }
};

// A vector family of blocks of Words words on the sieve of odd values, whose
// levels above its first whole block go word by word.
template <int Words>
struct OverSpreadWords {
    static constexpr int words = Words;
    static constexpr SieveValues values = SieveValues::odd;
    using Word = SpreadWord;
};

// The sieve loops' check of four primes at once (family.hpp): bit j set
// when next[j] < end.
struct NeonPrimeGroups {
    static constexpr std::size_t prime_group = 4;
    WALK_INLINE unsigned due(const std::uint64_t* next, std::uint64_t end) const {
        const uint64x2_t e = vdupq_n_u64(end);
        const uint32x4_t below = vcombine_u32(vmovn_u64(vcltq_u64(vld1q_u64(next), e)),
                                              vmovn_u64(vcltq_u64(vld1q_u64(next + 2), e)));
        static constexpr std::uint32_t bit[4] = {1, 2, 4, 8};
        return vaddvq_u32(vandq_u32(below, vld1q_u32(bit)));
    }
};

}  // namespace

}  // namespace prefix4free::counter
