// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Doubling a word's bits: the children of 32 consecutive values are 64
// consecutive values, value i's at bits 2i and 2i+1.

#include <cstdint>

namespace prefix4free::counter {

// Each of the 32 low bits of x, doubled into a bit pair: the children of
// values 2i and 2i+1 apart.
inline std::uint64_t spread(std::uint64_t x) {
    x &= 0xFFFFFFFF;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFF;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FF;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0F;
    x = (x | (x << 2)) & 0x3333333333333333;
    x = (x | (x << 1)) & 0x5555555555555555;
    return x | (x << 1);
}

}  // namespace prefix4free::counter
