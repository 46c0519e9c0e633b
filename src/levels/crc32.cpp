// SPDX-License-Identifier: BSD-2-Clause
#include "levels/crc32.hpp"

#include <array>
#include <cstring>

namespace prefix4free::levels {

namespace {

constexpr std::uint32_t polynomial = 0xedb88320;  // reflected

// Eight tables, one per byte of a word: eight bytes a step, each table
// carrying its byte through the remaining steps (slicing by 8).
struct Tables {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    constexpr Tables() {
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? polynomial ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        for (std::size_t n = 0; n < 256; ++n)
            for (std::size_t k = 1; k < 8; ++k) t[k][n] = t[0][t[k - 1][n] & 0xff] ^ (t[k - 1][n] >> 8);
    }
};
constexpr Tables tables;

// a times b modulo the polynomial, in the reflected order.
std::uint32_t multiply(std::uint32_t a, std::uint32_t b) {
    std::uint32_t m = std::uint32_t(1) << 31, p = 0;
    for (;;) {
        if (a & m) {
            p ^= b;
            if ((a & (m - 1)) == 0) break;
        }
        m >>= 1;
        b = b & 1 ? (b >> 1) ^ polynomial : b >> 1;
    }
    return p;
}

// x^(8 * bytes) modulo the polynomial, by squarings of x^(2^k).
std::uint32_t x_to_bytes(unsigned long long bytes) {
    std::uint32_t power = std::uint32_t(1) << 31;  // x^0
    std::uint32_t square = std::uint32_t(1) << 23;  // x^8: one byte
    for (; bytes != 0; bytes >>= 1) {
        if (bytes & 1) power = multiply(square, power);
        square = multiply(square, square);
    }
    return power;
}

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const char* data, std::size_t size) {
    const auto& t = tables.t;
    std::uint32_t c = ~crc;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    for (; size >= 8; size -= 8, p += 8) {
        // Byte by byte, so that the order of the bytes in memory is all that counts.
        const std::uint32_t lo = c ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                      std::uint32_t(p[3]) << 24);
        c = t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff] ^ t[5][(lo >> 16) & 0xff] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
            t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; size > 0; --size, ++p) c = t[0][(c ^ *p) & 0xff] ^ (c >> 8);
    return ~c;
}

std::uint32_t crc32_combine(std::uint32_t first, std::uint32_t second, unsigned long long second_bytes) {
    return multiply(x_to_bytes(second_bytes), first) ^ second;
}

}  // namespace prefix4free::levels
