// SPDX-License-Identifier: BSD-2-Clause
// The Advanced SIMD kernel (every aarch64 processor): the shared walk
// (block_walk.hpp) over blocks of 2 words (128 values) in one q register, on
// the sieve of odd values. Per block, TBL looks up the nibbles of the
// survivors, interleaved by ZIP, spread to the even or odd bits of the child
// words, as the avx2 kernel does with vpshufb; CNT counts each byte and
// pairwise widening adds (UADDLP) sum the bytes of each word. The last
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
#include "count/kernels/nibble_tables.hpp"

namespace prefix4free::counter::kernel_neon {

namespace {

struct Neon : OverSpreadWords<2>, NeonPrimeGroups {
    using Block = uint64x2_t;
    static constexpr bool leaves_on_the_spot = true;
    static constexpr bool counts_last_levels = true;
    static constexpr bool checks_primes_in_groups = true;

    const uint8x16_t to_even, to_odd, nibble;
    const uint64x2_t not_8;

    WALK_INLINE Neon()
        : to_even(vld1q_u8(even_nibbles<16>.data())), to_odd(vld1q_u8(odd_nibbles<16>.data())), nibble(vdupq_n_u8(0x0F)),
          not_8(vdupq_n_u64(not_multiples_of_8)) {}

    WALK_INLINE Block zero() const { return vdupq_n_u64(0); }
    WALK_INLINE Block load(const std::uint64_t* p) const { return vld1q_u64(p); }
    WALK_INLINE void store(std::uint64_t* p, Block x) const { vst1q_u64(p, x); }
    WALK_INLINE Block add(Block a, Block b) const { return vaddq_u64(a, b); }
    WALK_INLINE bool any(Block x) const { return vmaxvq_u32(vreinterpretq_u32_u64(x)) != 0; }
    WALK_INLINE Block band(Block a, Block b) const { return vandq_u64(a, b); }
    WALK_INLINE Block broadcast(std::uint64_t v) const { return vdupq_n_u64(v); }
    WALK_INLINE Block popcount(Block x) const {
        return vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(vcntq_u8(vreinterpretq_u8_u64(x)))));
    }

    // The bits of each word: CNT per byte, the bytes of a word summed.
    WALK_INLINE Block popcount_pair(uint8x16_t even, uint8x16_t odd) const {
        return vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(vaddq_u8(vcntq_u8(even), vcntq_u8(odd)))));
    }

    WALK_INLINE Block child_count(Block x, const std::uint64_t* sieve) const {
        return popcount_pair(vreinterpretq_u8_u64(vandq_u64(x, not_8)), vreinterpretq_u8_u64(vandq_u64(x, load(sieve))));
    }

    WALK_INLINE Block children(Block x, const std::uint64_t* sieve, Block& low, Block& high) const {
        const uint8x16_t even = vreinterpretq_u8_u64(vandq_u64(x, not_8));
        const uint8x16_t odd = vreinterpretq_u8_u64(vandq_u64(x, load(sieve)));
        const uint8x16_t even_low = vandq_u8(even, nibble), even_high = vshrq_n_u8(even, 4);
        const uint8x16_t odd_low = vandq_u8(odd, nibble), odd_high = vshrq_n_u8(odd, 4);
        // The nibbles of word 0 in order, one per byte (ZIP1), become the
        // first child block; those of word 1 (ZIP2) the second.
        low = vreinterpretq_u64_u8(vorrq_u8(vqtbl1q_u8(to_even, vzip1q_u8(even_low, even_high)),
                                            vqtbl1q_u8(to_odd, vzip1q_u8(odd_low, odd_high))));
        high = vreinterpretq_u64_u8(vorrq_u8(vqtbl1q_u8(to_even, vzip2q_u8(even_low, even_high)),
                                             vqtbl1q_u8(to_odd, vzip2q_u8(odd_low, odd_high))));
        return popcount_pair(even, odd);
    }
};

using Family = Neon;

}  // namespace

extern constinit const KernelBuild build = kernel_build<Family>("neon", target_features(KERNEL_ISA));

}  // namespace prefix4free::counter::kernel_neon
