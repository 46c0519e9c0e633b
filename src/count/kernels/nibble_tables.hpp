// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Byte lookup tables indexed by a nibble, for the vector kernels' byte
// shuffles (vpshufb), which look up within each 128-bit lane: the same 16
// entries once per lane.

#include <array>
#include <cstddef>
#include <cstdint>

namespace prefix4free::counter {

// Per nibble value t: its number of bits, or its bits moved to the even (the
// odd) bit positions of a byte, where a doubled value's even (odd) child is.
enum class NibbleLookup { count, even, odd };

template <std::size_t Bytes>
constexpr std::array<std::uint8_t, Bytes> nibble_table(NibbleLookup what) {
    std::array<std::uint8_t, Bytes> table{};
    for (unsigned t = 0; t < Bytes; ++t) {
        const unsigned nibble = t % 16;
        unsigned v = 0;
        for (unsigned i = 0; i < 4; ++i) {
            const unsigned bit = (nibble >> i) & 1u;
            v += what == NibbleLookup::count ? bit : bit << (2 * i + (what == NibbleLookup::odd));
        }
        table[t] = std::uint8_t(v);
    }
    return table;
}

template <std::size_t Bytes>
inline constexpr std::array<std::uint8_t, Bytes> nibble_counts = nibble_table<Bytes>(NibbleLookup::count);
template <std::size_t Bytes>
inline constexpr std::array<std::uint8_t, Bytes> even_nibbles = nibble_table<Bytes>(NibbleLookup::even);
template <std::size_t Bytes>
inline constexpr std::array<std::uint8_t, Bytes> odd_nibbles = nibble_table<Bytes>(NibbleLookup::odd);

}  // namespace prefix4free::counter
