// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The writers of a values walk: a last-level word's survivors as values,
// ascending, by the family's writer where it has one (write_word below).
// Of the kernel layer: built with the kernel's KERNEL_TARGET (family.hpp).

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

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

}  // namespace

}  // namespace prefix4free::counter
