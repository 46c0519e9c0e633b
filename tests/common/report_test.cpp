// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "common/report.hpp"

using namespace prefix4free;

namespace {

std::string sum_field(double v) {
    // The field is not taken to end in a null character: the string's length is what
    // format_sum_field returns.
    char buf[sum_field_chars];
    return std::string(buf, format_sum_field(buf, v));
}

// The field as printf words it: %.16f below 10, %.15f from 10 on (glibc
// rounds exactly from the binary value, ties to even).
std::string printf_field(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.16f", v);
    // The choice rests on the rounded text, not on v, so a value that rounds up to 10 gets the
    // two-digit form. A point at index 2 or later means two digits before it, and one decimal is
    // given up, which keeps the length at 18.
    if (std::string(text).find('.') >= 2) std::snprintf(text, sizeof text, "%.15f", v);
    char out[64];
    // Two blanks, 18 characters of number and five blanks make 25 in all.
    std::snprintf(out, sizeof out, "%20s     ", text);
    return out;
}

}  // namespace

TEST(Report, LevelTwoByteForByte) {
    EXPECT_EQ(format_report(2, 2, 1.0), " ITERATION " + std::string(39, ' ') + "2\n" +
                                            " NUMBER    " + std::string(39, ' ') + "2\n" +
                                            " SUM         1.0000000000000000     \n \n");
}

TEST(Report, LineLengthsAndWideNumbers) {
    // Numbers are right-aligned in 40 columns: 38 blanks and 2 digits for the level, 21 blanks and
    // 19 digits for the count.
    const std::string r = format_report(63, 2305843009213693952LL, 31.5);
    EXPECT_EQ(r, " ITERATION " + std::string(38, ' ') + "63\n" + " NUMBER    " + std::string(21, ' ') +
                     "2305843009213693952\n" + " SUM         31.500000000000000     \n \n");
}

TEST(Report, SumsOfTheFirstLevels) {
    struct Case {
        int level;
        long long count;
        const char* printed;
    } cases[] = {
        {2, 2, "  1.0000000000000000     "},
        {3, 4, "  1.5000000000000000     "},
        {4, 8, "  2.0000000000000000     "},
        {5, 15, "  2.4687500000000000     "},
        {6, 29, "  2.9218750000000000     "},
    };
    // The sum before level 2. Each level adds its count over 2^level: 0.5 + 2/4 = 1.0, then 4/8
    // makes 1.5, and 15/32 takes 2.0 to 2.46875.
    double sum = 0.5;
    for (const Case& c : cases) {
        sum = add_level_to_sum(sum, c.level, c.count);
        EXPECT_EQ(sum_field(sum), c.printed) << c.level;
    }
}

// Single precision holds 24 significant bits, so counts from 2^24 on are 2 apart and from 2^25 on
// 4 apart. 44435370 lies midway between 44435368 and 44435372 and goes to the first, whose last
// bit is even. Dividing by 2^28 is exact, so only this rounding shows.
TEST(Report, CountsAboveTwoToThe24thEnterRoundedToSinglePrecision) {
    struct Case {
        long long count;
        double enters;
    } cases[] = {
        {16777216, 16777216.0},
        {16777217, 16777216.0},  // tie: to even
        {16777218, 16777218.0},
        {16777219, 16777220.0},  // tie: to even
        {44435370, 44435368.0},
        {23248894, 23248894.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(add_level_to_sum(0.0, 28, c.count), c.enters / 268435456.0) << c.count;
    // The quotient itself is rounded to single precision before the addition.
    EXPECT_EQ(add_level_to_sum(0.0, 2, 3), 0.75);
    // Doubles near 0.5 are about 2^-53 apart, so on both sides the tiny term is lost and 0.5
    // remains.
    EXPECT_EQ(add_level_to_sum(0.5, 63, 1), 0.5 + std::ldexp(1.0, -63));
}

// 1 + 2^-17 is 1.00000762939453125, one digit too long and ending in 5: the 2 before it is even
// and stays. With 3 * 2^-17 the digit before the 5 is 7, which goes up to 8. The literal
// 9.99999999999999999 is already 10.0 as a double, unlike the neighbour below 10 that nextafter
// gives.
TEST(Report, SumFieldRounding) {
    struct Case {
        double value;
        const char* printed;
    } cases[] = {
        {8.3226457834243774, "  8.3226457834243774     "},
        {9.0323256701231003, "  9.0323256701231003     "},
        {12.5, "  12.500000000000000     "},
        {31.5, "  31.500000000000000     "},
        {1.0 + std::ldexp(1.0, -17), "  1.0000076293945312     "},  // exact tie, kept even
        {1.0 + 3 * std::ldexp(1.0, -17), "  1.0000228881835938     "},  // exact tie, up to even
        {std::nextafter(10.0, 0.0), "  9.9999999999999982     "},
        {9.99999999999999999, "  10.000000000000000     "},
    };
    for (const Case& c : cases) EXPECT_EQ(sum_field(c.value), c.printed) << c.value;
}

TEST(Report, SumFieldAgreesWithPrintf) {
    std::mt19937_64 rng(99);
    // The range spans 10, so both numbers of decimals are drawn.
    std::uniform_real_distribution<double> dist(1.0, 99.0);
    for (int i = 0; i < 20000; ++i) {
        double v = dist(rng);
        ASSERT_EQ(sum_field(v), printf_field(v)) << v;
    }
    // The step is 1/64, exact in binary, so v gathers no error and the loop meets each whole
    // number, 10 included.
    for (double v = 1.0; v < 32.0; v += 0.015625) ASSERT_EQ(sum_field(v), printf_field(v)) << v;
}
