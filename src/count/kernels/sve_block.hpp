// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The block primitives of the SVE kernels (kernel_sve.cpp, kernel_sve2.cpp)
// and the choice of their walk by the processor's vector length. For
// kernels with SVE in KERNEL_ISA.

#include <arm_sve.h>

#include <string>

#include "common/failure.hpp"
#include "count/kernels/aarch64_word.hpp"
#include "count/kernels/kernel_build.hpp"
#include "count/kernels/nibble_tables.hpp"

namespace prefix4free::counter {

namespace {

// SVE's types have no size, so a family cannot keep its constants as
// members: they are made where they are used, and the compiler keeps them
// in registers across the walk's loop. The block is the whole register
// (Words is the vector length), so every predicate is all true.
template <int Words>
struct SveBlock : OverSpreadWords<Words>, NeonPrimeGroups {
    using Block = svuint64_t;
    // At 2 and 4 words a block costs less than its trip through the stack,
    // as in the neon and avx2 kernels; at 8 (avx512) and more it does not.
    static constexpr bool leaves_on_the_spot = Words <= 4;
    // No last levels from the blocks above: the tail's sums are an array
    // of blocks, and an SVE block has no size.
    static constexpr bool counts_last_levels = false;
    static constexpr bool checks_primes_in_groups = true;

    WALK_INLINE static svbool_t all() { return svptrue_b64(); }

    // A nibble table in every 128 bits, made of constants: a load from
    // the array would be repeated for every block, as the compiler cannot
    // tell it from the blocks' stores.
    WALK_INLINE static svuint8_t table(const std::array<std::uint8_t, 16>& t) {
        return svdupq_n_u8(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11], t[12], t[13],
                           t[14], t[15]);
    }

    WALK_INLINE Block zero() const { return svdup_n_u64(0); }
    WALK_INLINE Block load(const std::uint64_t* p) const { return svld1_u64(all(), p); }
    WALK_INLINE void store(std::uint64_t* p, Block x) const { svst1_u64(all(), p, x); }
    WALK_INLINE Block add(Block a, Block b) const { return svadd_u64_x(all(), a, b); }
    WALK_INLINE bool any(Block x) const { return svptest_any(all(), svcmpne_n_u64(all(), x, 0)); }

    WALK_INLINE Block popcount_pair(Block even, Block odd) const {
        return svadd_u64_x(all(), svcnt_u64_x(all(), even), svcnt_u64_x(all(), odd));
    }

    WALK_INLINE Block child_count(Block x, const std::uint64_t* sieve) const {
        return popcount_pair(svand_n_u64_x(all(), x, not_multiples_of_8), svand_u64_x(all(), x, load(sieve)));
    }

    // The nibbles of the first half of x's words in order, one per byte
    // (ZIP1), spread by table into the first child block; those of the
    // second half (ZIP2) into the second.
    WALK_INLINE static void spread(Block x, svuint8_t table, Block& low, Block& high) {
        const svbool_t bytes = svptrue_b8();
        const svuint8_t b = svreinterpret_u8_u64(x);
        const svuint8_t low_nibbles = svand_n_u8_x(bytes, b, 0x0F), high_nibbles = svlsr_n_u8_x(bytes, b, 4);
        low = svreinterpret_u64_u8(svtbl_u8(table, svzip1_u8(low_nibbles, high_nibbles)));
        high = svreinterpret_u64_u8(svtbl_u8(table, svzip2_u8(low_nibbles, high_nibbles)));
    }

    WALK_INLINE Block children(Block x, const std::uint64_t* sieve, Block& low, Block& high) const {
        const Block even = svand_n_u64_x(all(), x, not_multiples_of_8);
        const Block odd = svand_u64_x(all(), x, load(sieve));
        Block odd_low, odd_high;
        spread(even, table(even_nibbles<16>), low, high);
        spread(odd, table(odd_nibbles<16>), odd_low, odd_high);
        low = svorr_u64_x(all(), low, odd_low);
        high = svorr_u64_x(all(), high, odd_high);
        return popcount_pair(even, odd);
    }
};

KERNEL_TARGET inline unsigned sve_words() { return unsigned(svcntd()); }

// What the SVE walks need beyond SVE: a length that make_sve_walk has a
// walk for.
constexpr FeatureSet sve_walk_needs = Feature::sve_power_of_2_length;

// The walk of family F<words> for this processor's vector length.
template <template <int> class F>
std::unique_ptr<SubtreeWalker> make_sve_walk(int split_level, int last_level, std::uint64_t window_words,
                                             WalkerUse use) {
    switch (sve_words()) {
        case 2: return make_block_walk<F<2>>(split_level, last_level, window_words, use);
        case 4: return make_block_walk<F<4>>(split_level, last_level, window_words, use);
        case 8: return make_block_walk<F<8>>(split_level, last_level, window_words, use);
        case 16: return make_block_walk<F<16>>(split_level, last_level, window_words, use);
        case 32: return make_block_walk<F<32>>(split_level, last_level, window_words, use);
    }
    internal_error("no sve walk for " + std::to_string(sve_words()) + " words");
}

}  // namespace

}  // namespace prefix4free::counter
