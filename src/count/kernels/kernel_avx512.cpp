// SPDX-License-Identifier: BSD-2-Clause
// The AVX-512 kernel (F, BW and VPOPCNTDQ, with POPCNT and BMI2 for the
// first levels of each subtree): the shared walk (block_walk.hpp) over
// blocks of 8 words (512 values) in one zmm register. Twice the words per
// instruction of the AVX2 kernel, and vpopcntq counts each word in one
// instruction instead of two nibble lookups and a vpsadbw; the sieve's
// primes are checked eight at a time and its pattern copied with zmm loads
// and stores.

#include <immintrin.h>

#include "count/kernels/avx512_tuning.hpp"
#define KERNEL_ISA "popcnt,bmi2,avx2,avx512f,avx512bw,avx512vpopcntdq" AVX512_TUNING
#include "count/kernels/kernel_build.hpp"
#include "count/kernels/avx512_block.hpp"
#include "count/kernels/nibble_tables.hpp"

namespace prefix4free::counter::kernel_avx512 {

namespace {

struct Avx512 : Avx512Block {
    const __m512i to_even, to_odd, nibble;

    WALK_INLINE Avx512()
        : to_even(_mm512_loadu_si512(even_nibbles<64>.data())),
          to_odd(_mm512_loadu_si512(odd_nibbles<64>.data())), nibble(_mm512_set1_epi8(0x0F)) {}

    // Nibble j of each word of x, spread to bit positions 2i (plus one for
    // the odd children) of byte j, by table: the two child blocks' words.
    WALK_INLINE void spread(__m512i x, __m512i table, __m512i& low, __m512i& high) const {
        // The zero-masking form of the shift: GCC 12 warns about the
        // undefined source of the plain one.
        const __m512i lanes = in_lane_order(x);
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
        return add(popcount(even), popcount(odd));
    }
};

using Family = Avx512;

}  // namespace

extern constinit const KernelBuild build = kernel_build<Family>("avx512", target_features(KERNEL_ISA));

}  // namespace prefix4free::counter::kernel_avx512
