// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The values of the last level written from the tail (tail_levels.hpp)
// rather than from blocks of their own: a values walk keeps its tail, so
// that, as in a count, the last levels are neither built nor given sieves
// of full windows. The tail gives, for a block of the level four above the
// last, the survivors 16 t + s as one mask per s; here those masks are
// turned into the last level's words, each word's values then written in
// ascending order by the family's writer (write_word below). Of the kernel
// layer: built with the kernel's KERNEL_TARGET (family.hpp).
//
// The masks' bits are a matrix: bit t (t below 64, one word of the block)
// of mask s is value 16 t + s. With t = 4 q + r, that is bit 16 r + s of
// the last level's word q: the address (mask s; bit q, r) is to become
// (word q; bit r, s). Each step of the transposition swaps one bit of the
// word's index with one bit of the bit's index (a delta swap of word
// pairs: three shifts or XORs and an AND per pair, every lane of a block
// at once); six steps, as a word has 6 index bits.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "count/config.hpp"
#include "count/kernels/family.hpp"

namespace prefix4free::counter {

namespace {

// The values first + i for the bits i of bits, ascending, from out; returns
// the end. Nothing is written past it: the next values, maybe another
// thread's, follow at once.
WALK_INLINE std::uint64_t* write_bits(std::uint64_t first, std::uint64_t bits, std::uint64_t* out) {
    for (; bits; bits &= bits - 1) *out++ = first + std::uint64_t(std::countr_zero(bits));
    return out;
}

// The same where the 64 words from out are the walk's to write (values of
// its own follow): the family's writer, or bit scans four at a time, the
// last four written whole. A loop of one bit scan a value ends in a
// mispredicted branch per word, a third of its time at a deep level's
// density (some 37 values a word); four a turn measured 0.52 ns a value
// against 0.67 (and a store loop's 0.27-0.31).
template <class F>
WALK_INLINE std::uint64_t* write_word(const F& f, std::uint64_t first, std::uint64_t bits, std::uint64_t* out) {
    if constexpr (ValueWritePrimitives<F>) {
        return f.write_word(first, bits, out);
    } else {
        std::uint64_t* const end = out + std::popcount(bits);
        for (; bits; out += 4)
            for (int i = 0; i < 4; ++i, bits &= bits - 1) out[i] = first + std::uint64_t(std::countr_zero(bits));
        return end;
    }
}

// For the families' writers: for each byte, the offsets of its bits in
// ascending order, packed one a byte (2 KiB).
struct alignas(8) BitOffsets {
    std::uint8_t at[8];
};
constexpr std::array<BitOffsets, 256> bit_offsets = [] {
    std::array<BitOffsets, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        int k = 0;
        for (int i = 0; i < 8; ++i)
            if ((b >> i) & 1) table[b].at[k++] = std::uint8_t(i);
    }
    return table;
}();

// Bits whose index has bit b clear.
constexpr std::uint64_t index_bit_clear[6] = {0x5555555555555555, 0x3333333333333333, 0x0F0F0F0F0F0F0F0F,
                                               0x00FF00FF00FF00FF, 0x0000FFFF0000FFFF, 0x00000000FFFFFFFF};

// A walker for values keeps its tail only for deep subtrees
// (config::values_tail_least_levels), where the tail has all its levels.
template <int Words>
struct TailWords {
    static constexpr int Tail = 4;
    static_assert(config::tail_levels == Tail);
    static constexpr int masks = 1 << Tail;
    using Matrix = std::uint64_t[masks][Words];

    // Swaps bit WordBit of the word's index with bit BitBit of the bit's:
    // of each pair of words i < j = i + 2^WordBit, the bits of i at indices
    // with BitBit set trade places with those of j with it clear.
    template <int WordBit, int BitBit>
    WALK_INLINE static void swap_index_bits(Matrix& m) {
        constexpr int d = 1 << BitBit;
        constexpr std::uint64_t low = index_bit_clear[BitBit];
        for (int i = 0; i < masks; ++i) {
            if (i >> WordBit & 1) continue;
            std::uint64_t* const x = m[i];
            std::uint64_t* const y = m[i + (1 << WordBit)];
            for (int k = 0; k < Words; ++k) {
                const std::uint64_t t = ((x[k] >> d) ^ y[k]) & low;
                y[k] ^= t;
                x[k] ^= t << d;
            }
        }
    }

    // (mask s; bit q, r) to (word q; bit r, s), s and q of 4 bits, r of 2.
    // First the bits' index's low 4 into the words' (s out, r and q's
    // bits 0-1 in), then q's bits 2-3 into the words' 0-1 (r out), which
    // leaves the word of q at index (q % 4) 4 + q / 4 (word_at).
    WALK_INLINE static void transpose(Matrix& m) {
        swap_index_bits<0, 0>(m);
        swap_index_bits<1, 1>(m);
        swap_index_bits<2, 2>(m);
        swap_index_bits<3, 3>(m);
        swap_index_bits<0, 4>(m);
        swap_index_bits<1, 5>(m);
    }

    // Where the transposed matrix holds the last level's word q.
    static constexpr int word_at(int q) { return (q % 4) * 4 + q / 4; }

    // The survivors of the last level below the block at word w of the
    // level four above it (leaves[s] as TailCounter::leaves_below gives
    // them), written from out in ascending order; returns the end.
    template <class F>
    WALK_INLINE static std::uint64_t* write(const F& f, const typename F::Block* leaves, std::uint64_t w,
                                            std::uint64_t* out) {
        alignas(8 * Words) Matrix m;
        for (int s = 0; s < masks; ++s) f.store(m[s], leaves[s]);
        transpose(m);
        // Where the block's values end: the words before the last few have
        // room for a writer's whole stores.
        std::uint64_t values = 0;
        for (int s = 0; s < masks; ++s)
            for (int k = 0; k < Words; ++k) values += std::uint64_t(std::popcount(m[s][k]));
        std::uint64_t* const end = out + values;
        for (int k = 0; k < Words; ++k) {
            const std::uint64_t first = ((w + std::uint64_t(k)) << Tail) * 64;
            for (int q = 0; q < masks; ++q) {
                const std::uint64_t word_first = first + 64 * std::uint64_t(q), bits = m[word_at(q)][k];
                out = end - out >= 64 ? write_word(f, word_first, bits, out) : write_bits(word_first, bits, out);
            }
        }
        return out;
    }
};

}  // namespace

}  // namespace prefix4free::counter
