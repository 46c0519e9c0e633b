// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The compiler's signed 128-bit integer and its decimal form.

#include <cstdint>

namespace prefix4free {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// Longest decimal form of an Int128: a sign and 39 digits.
inline constexpr int int128_max_chars = 40;

// Writes the decimal form of v at out (no terminator) and returns the end.
// Needs int128_max_chars bytes of room.
inline char* format_int128(char* out, Int128 v) {
    char digits[int128_max_chars];
    char* d = digits + int128_max_chars;
    UInt128 m = v < 0 ? UInt128(0) - UInt128(v) : UInt128(v);
    do {
        *--d = char('0' + int(m % 10));
        m /= 10;
    } while (m != 0);
    if (v < 0) *out++ = '-';
    while (d != digits + int128_max_chars) *out++ = *d++;
    return out;
}

}  // namespace prefix4free
