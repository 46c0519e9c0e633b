// SPDX-License-Identifier: BSD-2-Clause
// The AVX-512 kernel (F, BW and VPOPCNTDQ, with POPCNT and BMI2 for the
// first levels of each subtree): the shared walk (block_walk.hpp) over
// blocks of 8 words (512 values) in one zmm register. Twice the words per
// instruction of the AVX2 kernel, and vpopcntq counts each word in one
// instruction instead of two nibble lookups and a vpsadbw; the sieve's
// primes are checked eight at a time and its pattern copied with zmm loads
// and stores.

#include <immintrin.h>

#if defined(__clang__)  // which knows no prefer-vector-width attribute
#define AVX512_TUNING ""
#else
#define AVX512_TUNING ",prefer-vector-width=512"
#endif
#define KERNEL_ISA "popcnt,bmi2,avx2,avx512f,avx512bw,avx512vpopcntdq" AVX512_TUNING
#include "count/kernels/kernel_build.hpp"
#include "count/kernels/bmi2_word.hpp"
#include "count/kernels/nibble_tables.hpp"

namespace prefix4free::counter::kernel_avx512 {

namespace {

struct Avx512 : OverBmi2Words<8> {
    using Block = __m512i;
    static constexpr bool leaves_on_the_spot = false;
    static constexpr bool counts_last_levels = true;
    static constexpr bool checks_primes_in_groups = true;

    const __m512i to_even, to_odd, nibble, not_8;
    // Words 0 4 | 1 5 | 2 6 | 3 7: the low word of each 128-bit lane
    // doubles into the first child block, the high word into the second.
    const __m512i lane_order;
    // The first bit of each 16-bit lane, and a one in each.
    const __m512i lane_bits, ones;

    WALK_INLINE Avx512()
        : to_even(_mm512_loadu_si512(even_nibbles<64>.data())),
          to_odd(_mm512_loadu_si512(odd_nibbles<64>.data())),
          nibble(_mm512_set1_epi8(0x0F)), not_8(_mm512_set1_epi64(std::int64_t(not_multiples_of_8))),
          lane_order(_mm512_set_epi64(7, 3, 6, 2, 5, 1, 4, 0)),
          lane_bits(_mm512_set_epi16(496, 480, 464, 448, 432, 416, 400, 384, 368, 352, 336, 320, 304, 288, 272, 256,
                                     240, 224, 208, 192, 176, 160, 144, 128, 112, 96, 80, 64, 48, 32, 16, 0)),
          ones(_mm512_set1_epi16(1)) {}

    WALK_INLINE Block zero() const { return _mm512_setzero_si512(); }
    WALK_INLINE Block load(const std::uint64_t* p) const { return _mm512_loadu_si512(p); }
    WALK_INLINE void store(std::uint64_t* p, Block x) const { _mm512_store_si512(p, x); }
    WALK_INLINE Block add(Block a, Block b) const { return _mm512_add_epi64(a, b); }
    WALK_INLINE bool any(Block x) const { return _mm512_test_epi64_mask(x, x) != 0; }
    WALK_INLINE Block band(Block a, Block b) const { return _mm512_and_si512(a, b); }
    WALK_INLINE Block broadcast(std::uint64_t v) const { return _mm512_set1_epi64(std::int64_t(v)); }
    WALK_INLINE Block popcount(Block x) const { return _mm512_popcnt_epi64(x); }

    // Bit b of the block is bit b % 16 of its 16-bit lane b / 16: shifted
    // by b - 16 i, lane i keeps its one where b lies in it, and loses it
    // where that count is past 15 or wrapped below 0 (every lane for b past
    // the block). One ternary logic for a & b & ~one_bit.
    static constexpr bool folds_2401 = true;
    WALK_INLINE Block band_without_bit(Block a, Block b, std::size_t phase) const {
        const __m512i bit = _mm512_set1_epi16(short(offsets_2401[phase]));
        const __m512i one_bit = _mm512_sllv_epi16(ones, _mm512_sub_epi16(bit, lane_bits));
        return _mm512_ternarylogic_epi64(a, b, one_bit, 0x40);
    }

    static constexpr std::size_t prime_group = 8;
    WALK_INLINE unsigned due(const std::uint64_t* next, std::uint64_t end) const {
        return _mm512_cmplt_epu64_mask(load(next), _mm512_set1_epi64(std::int64_t(end)));
    }

    WALK_INLINE Block child_count(Block x, const std::uint64_t* sieve) const {
        return _mm512_add_epi64(_mm512_popcnt_epi64(_mm512_and_si512(x, not_8)),
                                _mm512_popcnt_epi64(_mm512_and_si512(x, load(sieve))));
    }

    // Nibble j of each word of x, spread to bit positions 2i (plus one for
    // the odd children) of byte j, by table: the two child blocks' words.
    WALK_INLINE void spread(__m512i x, __m512i table, __m512i& low, __m512i& high) const {
        // The zero-masking forms: GCC 12 warns about the undefined source
        // of the plain ones.
        const __m512i lanes = _mm512_maskz_permutexvar_epi64(0xFF, lane_order, x);
        const __m512i low_nibbles = _mm512_and_si512(lanes, nibble);
        const __m512i high_nibbles = _mm512_and_si512(_mm512_maskz_srli_epi64(0xFF, lanes, 4), nibble);
        low = _mm512_shuffle_epi8(table, _mm512_unpacklo_epi8(low_nibbles, high_nibbles));
        high = _mm512_shuffle_epi8(table, _mm512_unpackhi_epi8(low_nibbles, high_nibbles));
    }

    WALK_INLINE Block children(Block x, const std::uint64_t* sieve, Block& low, Block& high) const {
        const __m512i even = _mm512_and_si512(x, not_8);
        const __m512i odd = _mm512_and_si512(x, load(sieve));
        __m512i odd_low, odd_high;
        spread(even, to_even, low, high);
        spread(odd, to_odd, odd_low, odd_high);
        low = _mm512_or_si512(low, odd_low);
        high = _mm512_or_si512(high, odd_high);
        return _mm512_add_epi64(_mm512_popcnt_epi64(even), _mm512_popcnt_epi64(odd));
    }
};

using Family = Avx512;

}  // namespace

extern constinit const KernelBuild build = kernel_build<Family>("avx512", target_features(KERNEL_ISA));

}  // namespace prefix4free::counter::kernel_avx512
