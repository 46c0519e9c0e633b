// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/fourth_power.hpp"
#include "test_support.hpp"

using namespace prefix4free;

using namespace testing_support;

namespace {

// Computed in 128 bits because 65521^4 is just below 2^64 and so does not fit a signed 64-bit
// integer.
Int128 pow4(Int128 p) { return p * p * p * p; }

}  // namespace

// Zero and negative numbers count as free by convention, though 16 divides both 0 and -16. Cubes
// are allowed: 27 * 125 * 343 * 8 is 210^3 and free, while 48 = 3 * 16 is not.
TEST(IsFourthPowerFree, KnownValues) {
    struct Case {
        long long k;
        bool free;
    } cases[] = {
        {-1000, true}, {-16, true}, {0, true}, {1, true}, {15, true}, {16, false}, {17, true},
        {48, false}, {80, false}, {81, false}, {82, true}, {162, false}, {243, false},
        {625, false}, {1295, true}, {1296, false}, {2401, false}, {14641, false},
        {2 * 2 * 2 * 81, false}, {8 * 625, false}, {8 * 3 * 5 * 7 * 11 * 13, true},
        {27 * 125 * 343 * 8, true},
        // Composite fourth powers are covered by their prime factors.
        {1296 * 5, false}, {50625, false}, {50625 * 2, false},
        {9223372036854775807LL, true},  // 2^63 - 1 = 7^2 * 73 * 127 * 337 * 92737 * 649657
        {9223372036854775783LL, true},  // the largest prime below 2^63
    };
    for (const Case& c : cases) EXPECT_EQ(is_fourth_power_free(c.k), c.free) << c.k;
}

TEST(IsFourthPowerFree, AgreesWithTheLiteralTestOnARange) {
    // Starts below zero so that the convention for such values is compared as well.
    for (long long k = -50; k < 300000; ++k)
        ASSERT_EQ(is_fourth_power_free(k), literal_is_fourth_power_free(k)) << k;
}

TEST(IsFourthPowerFree, AgreesWithTheLiteralTestOnRandomAndCraftedValues) {
    // A fixed seed, so a failing value comes up again on the next run.
    std::mt19937_64 rng(42);
    std::vector<Int128> values;
    // The shift of 1 to 62 bits keeps the value below 2^63 and varies its length, so small numbers
    // are drawn as well as large ones.
    for (int i = 0; i < 300; ++i) values.push_back(Int128(rng() >> (1 + rng() % 62)));
    // Multiples of prime fourth powers, and their neighbours, up to 2^63.
    for (long long p : {3LL, 5LL, 7LL, 101LL, 1009LL, 7919LL, 30011LL, 55103LL}) {
        Int128 q = pow4(p);
        for (int i = 0; i < 6; ++i) {
            // The cofactor runs from 1 to the quotient of 2^63 - 1 by q, so m stays below 2^63.
            // For 55103 that quotient is 1, and m is q itself each time.
            Int128 m = q * Int128(1 + rng() % std::uint64_t(((Int128(1) << 63) - 1) / q));
            values.push_back(m);
            values.push_back(m - 1);
            values.push_back(m + 1);
        }
    }
    // The cast is for the message only: streams have no output for a 128-bit integer.
    for (Int128 k : values) ASSERT_EQ(is_fourth_power_free(k), literal_is_fourth_power_free(k)) << (long long)k;
}

TEST(IsFourthPowerFree, ValuesBeyondSixtyFourBits) {
    const Int128 big_prime_power = pow4(65521);  // just below 2^64
    EXPECT_FALSE(is_fourth_power_free(big_prime_power * 3));
    EXPECT_FALSE(is_fourth_power_free(big_prime_power * 7 * 11));
    // The division is exact and leaves a cube times 3, which no fourth power above 1 divides.
    EXPECT_TRUE(is_fourth_power_free(big_prime_power / 65521 * 3));  // 65521^3 * 3
    // This is 16 * (2^96 + 3), so the factor 2^4 has to be found in a number above 2^100.
    EXPECT_FALSE(is_fourth_power_free((Int128(1) << 100) + 16 * 3));
    EXPECT_FALSE(is_fourth_power_free(pow4(3) * ((Int128(1) << 100) + 1)));
}

// The sieve marks exactly the values the one-at-a-time test rejects, over
// windows placed where the edges matter.
TEST(FourthPowerSieve, AgreesWithTheSingleTestOnWindowEdges) {
    // Each window covers lo up to, but not including, lo + width. {15, 2} ends on the multiple 16,
    // {16, 1} holds nothing else, and the last two end at 2^63 - 1.
    struct Window {
        std::uint64_t lo, width;
    } windows[] = {
        {0, 1},          {0, 100000},        {1, 64},         {15, 2},   {16, 1},
        {79, 5},         {80, 1},            {81, 1},         {624, 3},  {625, 63},
        {626, 65},       {1ULL << 20, 4097}, {(1ULL << 33) - 1000, 3000},
        {81ULL * 1000003 - 1, 129},          {2401ULL * 999999 - 64, 128},
        {(1ULL << 63) - 100000, 100000},     {(1ULL << 63) - 1, 1},
    };
    // One sieve serves all windows, so marks left over from an earlier one would show as a
    // mismatch.
    FourthPowerSieve sieve;
    for (const Window& w : windows) {
        sieve.sieve(w.lo, w.width);
        for (std::uint64_t k = w.lo; k < w.lo + w.width; ++k)
            ASSERT_EQ(sieve.is_free(k), is_fourth_power_free(k)) << k << " in window at " << w.lo;
    }
}

TEST(FourthPowerSieve, AgreesWithTheLiteralTestAroundLargePrimePowers) {
    // Multiples of the fourth powers of primes near the top of the table,
    // at the first value, the last value and the middle of a window.
    FourthPowerSieve sieve;
    for (std::uint64_t p : {55103ULL, 50021ULL, 46337ULL, 30011ULL}) {
        const std::uint64_t q = std::uint64_t(pow4(p));
        // The largest multiple of q not above 2^63 - 1.
        const std::uint64_t m = q * (((1ULL << 63) - 1) / q);
        // With a width of 100, m is at offset 0, 50 or 99 of the window.
        for (std::uint64_t lo : {m, m - 50, m - 99}) {
            sieve.sieve(lo, 100);
            // Asked on its own because the steps of 7 below pass over offsets 50 and 99.
            EXPECT_FALSE(sieve.is_free(m));
            for (std::uint64_t k = lo; k < lo + 100; k += 7)
                ASSERT_EQ(sieve.is_free(k), literal_is_fourth_power_free(k)) << k;
        }
    }
}

TEST(FourthPowerSieve, RandomWindowsAgreeWithTheSingleTest) {
    std::mt19937_64 rng(11);
    FourthPowerSieve sieve;
    for (int i = 0; i < 200; ++i) {
        // Shifts of 1 to 63 bits spread the starts over all sizes below 2^63, down to 0 and 1.
        const std::uint64_t lo = rng() >> (1 + rng() % 63);
        const std::uint64_t width = 1 + rng() % 5000;
        sieve.sieve(lo, width);
        for (std::uint64_t k = lo; k < lo + width; ++k)
            ASSERT_EQ(sieve.is_free(k), is_fourth_power_free(k)) << k;
    }
}
