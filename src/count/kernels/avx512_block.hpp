// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The block primitives the AVX-512 kernels share (kernel_avx512.cpp,
// kernel_avx512gfni.cpp): blocks of 8 words in one zmm register, counted by
// vpopcntq, the fold of 2401 and the prime groups; each kernel adds its own
// spread of a block's survivors into the two child blocks (children()).
// For kernels with POPCNT, BMI2, AVX-512 F, BW and VPOPCNTDQ in KERNEL_ISA.

#include <immintrin.h>

#include "count/kernels/bmi2_word.hpp"
#include "count/kernels/family.hpp"
#include "count/kernels/value_writers.hpp"

namespace prefix4free::counter {

namespace {

struct Avx512Block : OverBmi2Words<8> {
    using Block = __m512i;
    static constexpr bool leaves_on_the_spot = false;
    static constexpr bool counts_last_levels = true;
    static constexpr bool checks_primes_in_groups = true;

    const __m512i not_8;
    // Words 0 4 | 1 5 | 2 6 | 3 7: the low word of each 128-bit lane
    // doubles into the first child block, the high word into the second.
    const __m512i lane_order;
    // The first bit of each 16-bit lane, and a one in each.
    const __m512i lane_bits, ones;

    WALK_INLINE Avx512Block()
        : not_8(_mm512_set1_epi64(std::int64_t(not_multiples_of_8))),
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

    // The values' writer (family.hpp): each byte's offsets looked up
    // (bit_offsets), widened to words and added to the byte's first value,
    // in one whole store of eight; the next byte's from the end of its
    // values. On this machine's Zen 4, in the caches, 0.10 ns a value
    // where VPCOMPRESSQ of eight consecutive values took 0.28 ns; and a
    // store under a mask of the values' lanes, which would write nothing
    // past them, took 0.70 ns a value into memory past the caches, where
    // whole stores keep up with a store loop (0.30 ns).
    WALK_INLINE std::uint64_t* write_word(std::uint64_t first, std::uint64_t bits, std::uint64_t* out) const {
        __m512i values = _mm512_set1_epi64(std::int64_t(first));
        const __m512i eight = _mm512_set1_epi64(8);
        for (int i = 0; i < 8; ++i, bits >>= 8) {
            const unsigned byte = unsigned(bits & 0xFF);
            const __m128i at = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bit_offsets[byte].at));
            // (The zero-masking form: GCC 12 warns about the undefined source
            // of the plain one.)
            _mm512_storeu_si512(out, _mm512_add_epi64(values, _mm512_maskz_cvtepu8_epi64(0xFF, at)));
            out += _mm_popcnt_u32(byte);
            values = _mm512_add_epi64(values, eight);
        }
        return out;
    }

    // x's words in lane_order. The zero-masking form: GCC 12 warns about
    // the undefined source of the plain one.
    WALK_INLINE __m512i in_lane_order(__m512i x) const { return _mm512_maskz_permutexvar_epi64(0xFF, lane_order, x); }
};

}  // namespace

}  // namespace prefix4free::counter
