// SPDX-License-Identifier: BSD-2-Clause
// The Advanced SIMD kernel (every aarch64 processor): the shared walk
// (block_walk.hpp) over blocks of 2 words (128 values) in one q register, on
// the sieve of odd values. Per block, PMULL and PMULL2 square the survivors'
// bytes as polynomials over GF(2), which spreads their bits to the even
// bits of the child words (the odd children's, doubled by MLA, to the odd
// bits); CNT counts each byte and pairwise widening adds (UADDLP) sum the
// bytes of each half word, the last of them (UADALP) into the sum. The last
// levels are counted from the blocks above them (tail_levels.hpp), by ANDs
// and CNT alone; where a count is too shallow for that, the children of the
// last level but one are counted on the spot, as in the avx2 kernel. The
// sieve's primes are checked four at a time. Advanced SIMD is part of the
// base aarch64 architecture: its target string asks for nothing a processor
// could lack.

#include <arm_neon.h>

#define KERNEL_ISA "+simd"
#include "count/kernels/kernel_build.hpp"
#include "count/kernels/aarch64_word.hpp"

namespace prefix4free::counter::kernel_neon {

namespace {

struct Neon : OverSpreadWords<2>, NeonPrimeGroups {
    using Block = uint64x2_t;
    static constexpr bool leaves_on_the_spot = true;
    static constexpr bool counts_last_levels = true;
    static constexpr bool checks_primes_in_groups = true;

    const uint64x2_t not_8;

    WALK_INLINE Neon() : not_8(vdupq_n_u64(not_multiples_of_8)) {}

    WALK_INLINE Block zero() const { return vdupq_n_u64(0); }
    WALK_INLINE Block load(const std::uint64_t* p) const { return vld1q_u64(p); }
    WALK_INLINE void store(std::uint64_t* p, Block x) const { vst1q_u64(p, x); }
    // A count reaches the walk as 32-bit halves (see count_of), which
    // UADALP adds pairwise into the sum's words: the last widening step
    // and the addition in one instruction. The walk adds only counts to
    // sums (family.hpp).
    WALK_INLINE Block add(Block sum, Block count) const {
        return vpadalq_u32(sum, vreinterpretq_u32_u64(count));
    }
    WALK_INLINE bool any(Block x) const { return vmaxvq_u32(vreinterpretq_u32_u64(x)) != 0; }
    WALK_INLINE Block band(Block a, Block b) const { return vandq_u64(a, b); }
    WALK_INLINE Block broadcast(std::uint64_t v) const { return vdupq_n_u64(v); }

    // The bits of each half word from CNT's counts per byte, as add takes
    // a count.
    WALK_INLINE static Block count_of(uint8x16_t byte_counts) {
        return vreinterpretq_u64_u32(vpaddlq_u16(vpaddlq_u8(byte_counts)));
    }
    WALK_INLINE Block popcount(Block x) const { return count_of(vcntq_u8(vreinterpretq_u8_u64(x))); }
    WALK_INLINE Block popcount_pair(uint8x16_t even, uint8x16_t odd) const {
        return count_of(vaddq_u8(vcntq_u8(even), vcntq_u8(odd)));
    }

    WALK_INLINE Block child_count(Block x, const std::uint64_t* sieve) const {
        return popcount_pair(vreinterpretq_u8_u64(vandq_u64(x, not_8)), vreinterpretq_u8_u64(vandq_u64(x, load(sieve))));
    }

    // A byte's square as a polynomial over GF(2) is its bits spread to the
    // even bits of a half word; the odd children's squares, doubled, fill
    // the odd bits (no carries: the two never share a bit), so a multiply
    // and add (MLA) joins them. PMULL of the low bytes (word 0) makes the
    // first child block, PMULL2 of the high bytes (word 1) the second.
    WALK_INLINE Block children(Block x, const std::uint64_t* sieve, Block& low, Block& high) const {
        const poly8x16_t even = vreinterpretq_p8_u64(vandq_u64(x, not_8));
        const poly8x16_t odd = vreinterpretq_p8_u64(vandq_u64(x, load(sieve)));
        const auto square_low = [](poly8x16_t b) {
            return vreinterpretq_u16_p16(vmull_p8(vget_low_p8(b), vget_low_p8(b)));
        };
        const auto square_high = [](poly8x16_t b) { return vreinterpretq_u16_p16(vmull_high_p8(b, b)); };
        low = vreinterpretq_u64_u16(vmlaq_n_u16(square_low(even), square_low(odd), 2));
        high = vreinterpretq_u64_u16(vmlaq_n_u16(square_high(even), square_high(odd), 2));
        return popcount_pair(vreinterpretq_u8_p8(even), vreinterpretq_u8_p8(odd));
    }
};

using Family = Neon;

}  // namespace

extern constinit const KernelBuild build = kernel_build<Family>("neon", target_features(KERNEL_ISA));

}  // namespace prefix4free::counter::kernel_neon
