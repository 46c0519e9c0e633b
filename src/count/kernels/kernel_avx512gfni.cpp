// SPDX-License-Identifier: BSD-2-Clause
// The AVX-512 kernel with GFNI: the walk of the avx512 kernel, its
// children spread by bit-matrix multiplies instead of nibble tables.
// vgf2p8affineqb multiplies each byte by an 8x8 bit matrix over GF(2), so
// one instruction takes every byte's low (or high) nibble to the even (or
// odd) bits of a byte, where the tables need the nibbles split apart first
// (an AND, a shift and an AND) and a vpshufb each. The even children's
// mask, not_multiples_of_8 spread, is a constant that the multiply adds
// (XORs) in with its immediate: the sieve's words spread to the odd bits
// with it make the mask of both kinds of children, and the block's values,
// each bit spread to both bits of its pair, ANDed with it are the children.

#include <immintrin.h>

#include <cstdint>

#include "count/kernels/avx512_tuning.hpp"
#define KERNEL_ISA "popcnt,bmi2,avx2,avx512f,avx512bw,avx512vpopcntdq,gfni" AVX512_TUNING
#include "count/kernels/kernel_build.hpp"
#include "count/kernels/avx512_block.hpp"

namespace prefix4free::counter::kernel_avx512gfni {

namespace {

// The bit matrix of vgf2p8affineqb that makes output bit i of a byte input
// bit source(i), or 0 where source(i) < 0: its byte 7 - i is the row that
// selects the input bits whose parity is output bit i.
template <class Source>
constexpr std::uint64_t bit_matrix(Source source) {
    std::uint64_t m = 0;
    for (int i = 0; i < 8; ++i)
        if (source(i) >= 0) m |= std::uint64_t(1) << (8 * (7 - i) + source(i));
    return m;
}
// Nibble h (0 low, 1 high) of a byte to both bits of each pair (the values'
// children), or to the odd bits alone (the sieve's odd children).
constexpr std::uint64_t doubled(int h) {
    return bit_matrix([h](int i) { return 4 * h + i / 2; });
}
constexpr std::uint64_t to_odd_bits(int h) {
    return bit_matrix([h](int i) { return i % 2 ? 4 * h + i / 2 : -1; });
}
// not_multiples_of_8's bytes (0xFE) spread to the even bits: the low nibble
// 0xE to 0x54, the high one 0xF to 0x55.
constexpr int even_mask(int h) {
    int m = 0;
    for (int i = 0; i < 4; ++i)
        if ((not_multiples_of_8 >> (4 * h + i)) & 1) m |= 1 << (2 * i);
    return m;
}
constexpr int even_low = even_mask(0), even_high = even_mask(1);
static_assert(even_low == 0x54 && even_high == 0x55);

struct Avx512Gfni : Avx512Block {
    const __m512i double_low, double_high, odd_low, odd_high;

    WALK_INLINE Avx512Gfni()
        : double_low(_mm512_set1_epi64(std::int64_t(doubled(0)))),
          double_high(_mm512_set1_epi64(std::int64_t(doubled(1)))),
          odd_low(_mm512_set1_epi64(std::int64_t(to_odd_bits(0)))),
          odd_high(_mm512_set1_epi64(std::int64_t(to_odd_bits(1)))) {}

    WALK_INLINE Block children(Block x, const std::uint64_t* sieve, Block& low, Block& high) const {
        const __m512i xs = in_lane_order(x), ss = in_lane_order(load(sieve));
        // Byte j of a word's nibbles, in bytes 2j (low nibble) and 2j + 1
        // (high) of its children after the unpacks.
        const __m512i lo = _mm512_and_si512(_mm512_gf2p8affine_epi64_epi8(xs, double_low, 0),
                                            _mm512_gf2p8affine_epi64_epi8(ss, odd_low, even_low));
        const __m512i hi = _mm512_and_si512(_mm512_gf2p8affine_epi64_epi8(xs, double_high, 0),
                                            _mm512_gf2p8affine_epi64_epi8(ss, odd_high, even_high));
        low = _mm512_unpacklo_epi8(lo, hi);
        high = _mm512_unpackhi_epi8(lo, hi);
        // The count per lane need not be of the lane's own values: the walk
        // only sums them.
        return add(popcount(lo), popcount(hi));
    }
};

using Family = Avx512Gfni;

}  // namespace

extern constinit const KernelBuild build = kernel_build<Family>("avx512gfni", target_features(KERNEL_ISA));

}  // namespace prefix4free::counter::kernel_avx512gfni
