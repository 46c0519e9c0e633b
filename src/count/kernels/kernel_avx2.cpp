// SPDX-License-Identifier: BSD-2-Clause
// The AVX2 kernel (with POPCNT and BMI2 for the first levels of each
// subtree): the shared walk (block_walk.hpp) over blocks of 4 words (256
// values) in one ymm register, on the odd-value sieve of the BMI2 kernel.
// Per block, vpshufb looks up the nibbles of the survivors twice: once
// spread to the even or odd bits of the child words, once for their counts
// (summed by vpsadbw). The last levels are counted from the blocks above
// them (block_walk.hpp); where a count is too shallow for that, the children
// of the last level but one are counted on the spot rather than pushed: a
// block costs less than its trip through the stack. Its sieve's primes are
// checked four at a time (due) and its pattern copied with ymm loads and
// stores.

#include <immintrin.h>

#include <algorithm>
#include <array>

#define KERNEL_ISA "popcnt,bmi2,avx2"
#include "count/kernels/kernel_build.hpp"
#include "count/kernels/bmi2_word.hpp"
#include "count/kernels/nibble_tables.hpp"
#include "count/kernels/value_writers.hpp"

namespace prefix4free::counter::kernel_avx2 {

namespace {

WALK_INLINE __m256i load_table(const std::array<std::uint8_t, 32>& table) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.data()));
}

// The fold of 2401 (family.hpp) by table: a block's word ANDed with the
// row of its offset, all ones but that bit, costs a load and an AND where
// the offset made into a bit by shifts costs five instructions, measured
// slower than the marks it spares. Row 256 stands for no multiple in the
// block. In 16 bits, the rows' byte offsets by phase: 9.4 KiB, and 8 KiB
// of rows.
struct alignas(32) BlockRow {
    std::uint64_t words[4];
};
constexpr std::size_t block_bits = 256;
constexpr std::array<BlockRow, block_bits + 1> all_but_bit = [] {
    std::array<BlockRow, block_bits + 1> rows{};
    for (std::size_t o = 0; o <= block_bits; ++o)
        for (std::size_t k = 0; k < 4; ++k)
            rows[o].words[k] = o / 64 == k ? ~(std::uint64_t(1) << (o % 64)) : ~std::uint64_t(0);
    return rows;
}();
constexpr std::array<std::uint16_t, offsets_2401_length> row_of_phase = [] {
    std::array<std::uint16_t, offsets_2401_length> at{};
    for (std::size_t x = 0; x < at.size(); ++x) {
        const std::size_t o = (pattern_period_2401 - x % pattern_period_2401) % pattern_period_2401;
        at[x] = std::uint16_t(std::min(o, block_bits) * sizeof(BlockRow));
    }
    return at;
}();

struct Avx2 : OverBmi2Words<4> {
    using Block = __m256i;
    static constexpr bool leaves_on_the_spot = true;
    static constexpr bool counts_last_levels = true;
    static constexpr bool checks_primes_in_groups = true;

    const __m256i to_even, to_odd, bit_count, nibble, not_8;

    WALK_INLINE Avx2()
        : to_even(load_table(even_nibbles<32>)), to_odd(load_table(odd_nibbles<32>)),
          bit_count(load_table(nibble_counts<32>)),
          nibble(_mm256_set1_epi8(0x0F)), not_8(_mm256_set1_epi64x(std::int64_t(not_multiples_of_8))) {}

    static constexpr bool folds_2401 = true;
    WALK_INLINE Block band_without_bit(Block a, Block b, std::size_t phase) const {
        const char* const row = reinterpret_cast<const char*>(all_but_bit.data()) + row_of_phase[phase];
        return _mm256_and_si256(_mm256_and_si256(a, b), _mm256_load_si256(reinterpret_cast<const __m256i*>(row)));
    }

    // The values' writer (family.hpp): each byte's offsets looked up
    // (bit_offsets), widened to words and added to the byte's first value,
    // in two whole stores of four; the next byte's from the end of its
    // values. It keeps up with a store loop (0.30 ns a value) where bit
    // scans take 0.52 ns or more.
    WALK_INLINE std::uint64_t* write_word(std::uint64_t first, std::uint64_t bits, std::uint64_t* out) const {
        __m256i values = _mm256_set1_epi64x(std::int64_t(first));
        const __m256i eight = _mm256_set1_epi64x(8);
        for (int i = 0; i < 8; ++i, bits >>= 8) {
            const unsigned byte = unsigned(bits & 0xFF);
            const __m128i at = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bit_offsets[byte].at));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_add_epi64(values, _mm256_cvtepu8_epi64(at)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4),
                                _mm256_add_epi64(values, _mm256_cvtepu8_epi64(_mm_srli_epi64(at, 32))));
            out += _mm_popcnt_u32(byte);
            values = _mm256_add_epi64(values, eight);
        }
        return out;
    }

    WALK_INLINE Block zero() const { return _mm256_setzero_si256(); }
    WALK_INLINE Block load(const std::uint64_t* p) const {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    WALK_INLINE void store(std::uint64_t* p, Block x) const { _mm256_store_si256(reinterpret_cast<__m256i*>(p), x); }
    WALK_INLINE Block add(Block a, Block b) const { return _mm256_add_epi64(a, b); }
    WALK_INLINE bool any(Block x) const { return !_mm256_testz_si256(x, x); }
    WALK_INLINE Block band(Block a, Block b) const { return _mm256_and_si256(a, b); }
    WALK_INLINE Block broadcast(std::uint64_t v) const { return _mm256_set1_epi64x(std::int64_t(v)); }

    static constexpr std::size_t prime_group = 4;
    WALK_INLINE unsigned due(const std::uint64_t* next, std::uint64_t end) const {
        // Bits are below 2^63, so the signed comparison serves.
        const __m256i below = _mm256_cmpgt_epi64(_mm256_set1_epi64x(std::int64_t(end)), load(next));
        return unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(below)));
    }

    WALK_INLINE __m256i low_nibbles(__m256i x) const { return _mm256_and_si256(x, nibble); }
    WALK_INLINE __m256i high_nibbles(__m256i x) const { return _mm256_and_si256(_mm256_srli_epi64(x, 4), nibble); }

    // The bits of each word, from its nibbles: looked up per byte, summed
    // per word.
    WALK_INLINE Block popcount_nibbles(__m256i even_low, __m256i even_high, __m256i odd_low, __m256i odd_high) const {
        const __m256i bytes = _mm256_add_epi8(
            _mm256_add_epi8(_mm256_shuffle_epi8(bit_count, even_low), _mm256_shuffle_epi8(bit_count, even_high)),
            _mm256_add_epi8(_mm256_shuffle_epi8(bit_count, odd_low), _mm256_shuffle_epi8(bit_count, odd_high)));
        return _mm256_sad_epu8(bytes, zero());
    }

    // The tail's counts per byte (family.hpp): the lookups' sum, its
    // vpsadbw once per level.
    WALK_INLINE Block byte_popcount(Block x) const {
        return _mm256_add_epi8(_mm256_shuffle_epi8(bit_count, low_nibbles(x)),
                               _mm256_shuffle_epi8(bit_count, high_nibbles(x)));
    }
    WALK_INLINE Block add_bytes(Block a, Block b) const { return _mm256_add_epi8(a, b); }
    WALK_INLINE Block byte_total(Block x) const { return _mm256_sad_epu8(x, zero()); }

    WALK_INLINE Block popcount(Block x) const {
        const __m256i bytes = _mm256_add_epi8(_mm256_shuffle_epi8(bit_count, low_nibbles(x)),
                                              _mm256_shuffle_epi8(bit_count, high_nibbles(x)));
        return _mm256_sad_epu8(bytes, zero());
    }

    WALK_INLINE Block child_count(Block x, const std::uint64_t* sieve) const {
        const __m256i even = _mm256_and_si256(x, not_8);
        const __m256i odd = _mm256_and_si256(x, load(sieve));
        return popcount_nibbles(low_nibbles(even), high_nibbles(even), low_nibbles(odd), high_nibbles(odd));
    }

    WALK_INLINE Block children(Block x, const std::uint64_t* sieve, Block& low, Block& high) const {
        // Words 0 2 | 1 3: the low word of each lane doubles into the first
        // child block, the high word into the second.
        const __m256i xs = _mm256_permute4x64_epi64(x, 0xD8);
        const __m256i even = _mm256_and_si256(xs, not_8);
        const __m256i odd = _mm256_and_si256(xs, _mm256_permute4x64_epi64(load(sieve), 0xD8));
        const __m256i even_low = low_nibbles(even), even_high = high_nibbles(even);
        const __m256i odd_low = low_nibbles(odd), odd_high = high_nibbles(odd);
        // Nibble j of a word, spread to the even bits (even children) or the
        // odd bits (odd children) of byte j.
        low = _mm256_or_si256(_mm256_shuffle_epi8(to_even, _mm256_unpacklo_epi8(even_low, even_high)),
                              _mm256_shuffle_epi8(to_odd, _mm256_unpacklo_epi8(odd_low, odd_high)));
        high = _mm256_or_si256(_mm256_shuffle_epi8(to_even, _mm256_unpackhi_epi8(even_low, even_high)),
                               _mm256_shuffle_epi8(to_odd, _mm256_unpackhi_epi8(odd_low, odd_high)));
        return popcount_nibbles(even_low, even_high, odd_low, odd_high);
    }
};

using Family = Avx2;

}  // namespace

extern constinit const KernelBuild build = kernel_build<Family>("avx2", target_features(KERNEL_ISA));

}  // namespace prefix4free::counter::kernel_avx2
