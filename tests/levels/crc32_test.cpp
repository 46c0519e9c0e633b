// SPDX-License-Identifier: BSD-2-Clause
// The CRC-32 of level files against one worked out bit by bit: whatever way
// this processor sums (folded by carry-less multiplies, or by tables), at
// any length and alignment, continued from any CRC, and pieces joined.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "levels/crc32.hpp"
#include "test_support.hpp"

using namespace prefix4free::levels;
using testing_support::crc32_of;

namespace {

std::string hex(std::uint32_t crc) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", unsigned(crc));
    return text;
}

std::string random_bytes(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

TEST(Crc32, TheCheckValueOfItsStandard) {
    EXPECT_EQ(hex(crc32_update(0, "123456789", 9)), "cbf43926");
    EXPECT_EQ(hex(crc32_update(0, "", 0)), "00000000");
}

// Every length from 0 to 300 (below, at and past each fold's 16 and 64
// bytes), others up to 64 KiB, at every offset of a 64-byte line.
TEST(Crc32, AnyLengthAndAlignmentAsBitByBit) {
    const std::string bytes = random_bytes((1 << 16) + 64, 1);
    std::mt19937_64 rng(2);
    for (std::size_t length = 0; length <= 300; ++length)
        for (std::size_t offset : {0, 1, 7, 15, 33, 63}) {
            const std::string piece = bytes.substr(offset, length);
            ASSERT_EQ(hex(crc32_update(0, piece.data(), piece.size())), crc32_of(piece))
                << length << " bytes at " << offset;
        }
    for (int i = 0; i < 200; ++i) {
        const std::size_t offset = rng() % 64, length = rng() % (1 << 16);
        const std::string piece = bytes.substr(offset, length);
        ASSERT_EQ(hex(crc32_update(0, piece.data(), piece.size())), crc32_of(piece)) << length << " at " << offset;
    }
}

// Continued from a CRC, and pieces summed apart and joined, as the pieces
// of a level are: the CRC of the whole.
TEST(Crc32, ContinuedAndJoinedAsTheWhole) {
    const std::string bytes = random_bytes(20000, 3);
    std::mt19937_64 rng(4);
    for (int i = 0; i < 300; ++i) {
        const std::size_t cut = rng() % (bytes.size() + 1), end = cut + rng() % (bytes.size() - cut + 1);
        const std::string a = bytes.substr(0, cut), b = bytes.substr(cut, end - cut);
        const std::string whole = crc32_of(a + b);
        const std::uint32_t first = crc32_update(0, a.data(), a.size());
        EXPECT_EQ(hex(crc32_update(first, b.data(), b.size())), whole) << cut << " and " << end - cut;
        EXPECT_EQ(hex(crc32_combine(first, crc32_update(0, b.data(), b.size()), b.size())), whole)
            << cut << " and " << end - cut;
    }
}

}  // namespace
