// SPDX-License-Identifier: BSD-2-Clause
#include "levels/crc32.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace prefix4free::levels {

namespace {

constexpr std::uint32_t polynomial = 0xedb88320;  // reflected

// Sixteen tables, one per byte of a step: sixteen bytes a step, each table
// carrying its byte through the rest of the step (slicing by 16, some 1.7
// times the speed of slicing by 8; its 16 KiB stay in the first-level cache).
struct Tables {
    std::array<std::array<std::uint32_t, 256>, 16> t{};
    constexpr Tables() {
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? polynomial ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        for (std::size_t n = 0; n < 256; ++n)
            for (std::size_t k = 1; k < 16; ++k) t[k][n] = t[0][t[k - 1][n] & 0xff] ^ (t[k - 1][n] >> 8);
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

#if defined(__x86_64__)
// Where the processor multiplies without carries (PCLMULQDQ), the bytes are
// folded 64 at a time, some three times the speed of the tables (11.7 GB/s
// against 3.8 on one core of an AMD EPYC): a level file is summed on its
// way out and again on its way back in, and the cached levels are bound by
// the processor. len is a multiple of 16, at least 64; crc and the result
// are the inverted register, as the tables' loop holds it.
__attribute__((target("pclmul,sse4.1")))
std::uint32_t fold(const unsigned char* buf, std::size_t len, std::uint32_t crc) {
    // Powers of x modulo the polynomial (bits reflected), then the
    // polynomial and its Barrett quotient: by them four 128-bit lanes are
    // folded forward 64 bytes a step, then into one lane, 128 bits into 64,
    // and those reduced to the 32 of the CRC.
    alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};
    __m128i x0, x1, x2, x3, x4, x5, x6, x7, x8, y5, y6, y7, y8;
    x1 = _mm_loadu_si128((const __m128i*)(buf + 0x00));
    x2 = _mm_loadu_si128((const __m128i*)(buf + 0x10));
    x3 = _mm_loadu_si128((const __m128i*)(buf + 0x20));
    x4 = _mm_loadu_si128((const __m128i*)(buf + 0x30));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(int(crc)));
    x0 = _mm_load_si128((const __m128i*)k1k2);
    buf += 64; len -= 64;
    while (len >= 64) {
        x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
        x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
        x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        y5 = _mm_loadu_si128((const __m128i*)(buf + 0x00));
        y6 = _mm_loadu_si128((const __m128i*)(buf + 0x10));
        y7 = _mm_loadu_si128((const __m128i*)(buf + 0x20));
        y8 = _mm_loadu_si128((const __m128i*)(buf + 0x30));
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), y5);
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), y6);
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), y7);
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), y8);
        buf += 64; len -= 64;
    }
    x0 = _mm_load_si128((const __m128i*)k3k4);
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x3), x5);
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x4), x5);
    while (len >= 16) {
        x2 = _mm_loadu_si128((const __m128i*)buf);
        x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
        buf += 16; len -= 16;
    }
    x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
    x3 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_srli_si128(x1, 8);
    x1 = _mm_xor_si128(x1, x2);
    x0 = _mm_loadl_epi64((const __m128i*)k5k0);
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, x3);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    x0 = _mm_load_si128((const __m128i*)poly);
    x2 = _mm_and_si128(x1, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
    x2 = _mm_and_si128(x2, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return std::uint32_t(_mm_extract_epi32(x1, 1));
}


bool folds_here() {
    static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return yes;
}
#endif

std::uint32_t by_tables(std::uint32_t crc, const char* data, std::size_t size);

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const char* data, std::size_t size) {
#if defined(__x86_64__)
    if (size >= 64 && folds_here()) {
        const std::size_t bulk = size & ~std::size_t(15);
        crc = ~fold(reinterpret_cast<const unsigned char*>(data), bulk, ~crc);
        data += bulk;
        size -= bulk;
    }
#endif
    return by_tables(crc, data, size);
}

namespace {

std::uint32_t by_tables(std::uint32_t crc, const char* data, std::size_t size) {
    const auto& t = tables.t;
    std::uint32_t c = ~crc;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    for (; size >= 16; size -= 16, p += 16) {
        // Byte by byte, so that the order of the bytes in memory is all that counts.
        const std::uint32_t lo = c ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                      std::uint32_t(p[3]) << 24);
        c = t[15][lo & 0xff] ^ t[14][(lo >> 8) & 0xff] ^ t[13][(lo >> 16) & 0xff] ^ t[12][lo >> 24] ^ t[11][p[4]] ^
            t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^
            t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
    }
    for (; size > 0; --size, ++p) c = t[0][(c ^ *p) & 0xff] ^ (c >> 8);
    return ~c;
}

}  // namespace

std::uint32_t crc32_combine(std::uint32_t first, std::uint32_t second, unsigned long long second_bytes) {
    return multiply(x_to_bytes(second_bytes), first) ^ second;
}

}  // namespace prefix4free::levels
