/*
 * Checks the fourth-power-free predicate against fixed cases and a literal implementation, then
 * checks the expansion of one binary level of such numbers into the next. The level tests share a
 * protocol: prev.txt holds the parents as text records, expand_level turns each parent v into the
 * candidates 2v and 2v+1, keeps the free ones, returns their count and leaves them in prev.txt.
 * Consecutive calls therefore chain, and a test that needs a particular parent level must write
 * prev.txt first.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "expand.hpp"
#include "records.hpp"
#include "test_support.hpp"

using namespace testing_support;

namespace {

std::string level_text(const std::vector<long long>& values) {
    std::string s;
    char buf[record_max_bytes];
    // Only the part of buf that format_record reports as filled is appended, so the text doesn't
    // rely on a terminator.
    for (long long v : values) s.append(buf, format_record(buf, v));
    return s;
}

// Both ends are included: range(4, 7) gives 4, 5, 6, 7, and from > to gives an empty vector.
std::vector<long long> range(long long from, long long to) {
    std::vector<long long> v;
    for (long long i = from; i <= to; ++i) v.push_back(i);
    return v;
}

Int128 pow4(Int128 p) { return p * p * p * p; }

}  // namespace

// Zero and negatives count as free, so -16 passes although 16 fails. Cubes alone don't disqualify:
// 27 * 125 * 343 * 8 is free, while 48 = 16 * 3 is not.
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
    for (long long k = -50; k < 300000; ++k)
        ASSERT_EQ(is_fourth_power_free(k), literal_is_fourth_power_free(k)) << k;
}

TEST(IsFourthPowerFree, AgreesWithTheLiteralTestOnRandomAndCraftedValues) {
    std::mt19937_64 rng(42);
    std::vector<Int128> values;
    // The shift runs from 1 to 62, which spreads the samples over many magnitudes and keeps them
    // below 2^63.
    for (int i = 0; i < 300; ++i) values.push_back(Int128(rng() >> (1 + rng() % 62)));
    // Multiples of prime fourth powers, and their neighbours, up to 2^63.
    for (long long p : {3LL, 5LL, 7LL, 101LL, 1009LL, 7919LL, 30011LL, 55103LL}) {
        Int128 q = pow4(p);
        for (int i = 0; i < 6; ++i) {
            // The multiplier lies between 1 and (2^63 - 1) / q, so m stays below 2^63. For 55103
            // that quotient is 1 and m is always q itself. Int128 leaves room for m + 1.
            Int128 m = q * Int128(1 + rng() % std::uint64_t(((Int128(1) << 63) - 1) / q));
            values.push_back(m);
            values.push_back(m - 1);
            values.push_back(m + 1);
        }
    }
    for (Int128 k : values) ASSERT_EQ(is_fourth_power_free(k), literal_is_fourth_power_free(k)) << (long long)k;
}

TEST(IsFourthPowerFree, ValuesBeyondSixtyFourBits) {
    const Int128 big_prime_power = pow4(65521);  // just below 2^64
    EXPECT_FALSE(is_fourth_power_free(big_prime_power * 3));
    EXPECT_FALSE(is_fourth_power_free(big_prime_power * 7 * 11));
    EXPECT_TRUE(is_fourth_power_free(big_prime_power / 65521 * 3));  // 65521^3 * 3
    // The sum is 16 * (2^96 + 3), so the factor 2^4 sits in a value far wider than 64 bits.
    EXPECT_FALSE(is_fourth_power_free((Int128(1) << 100) + 16 * 3));
    EXPECT_FALSE(is_fourth_power_free(pow4(3) * ((Int128(1) << 100) + 1)));
}

// Each test builds levels in a scratch directory of its own.
class ExpandLevel : public ::testing::Test {
protected:
    InScratchDir here;
    std::string prev() { return read_file("prev.txt"); }
};

TEST_F(ExpandLevel, FirstLevelsFromTheSeed) {
    write_file("prev.txt", level_text({1}));
    const std::vector<std::vector<long long>> levels = {
        {2, 3}, range(4, 7), range(8, 15), range(17, 31)};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // The seed is level 1, so levels[0] is level 2, hence the offset.
        EXPECT_EQ(expand_level(int(i) + 2), Int128(levels[i].size()));
        EXPECT_EQ(prev(), level_text(levels[i])) << "level " << i + 2;
    }
    std::vector<long long> level6;
    // 33 = 3 * 11 is free itself but absent, because its parent 16 was dropped at level 5 and took
    // both children with it. 48 is 16 * 3, rejected as a child of 24.
    for (long long v = 32; v < 64; ++v)
        if (v != 32 && v != 33 && v != 48) level6.push_back(v);
    EXPECT_EQ(expand_level(6), Int128(29));
    EXPECT_EQ(prev(), level_text(level6));
    EXPECT_EQ(::access("array.txt", F_OK), -1) << "array.txt is renamed away";
}

TEST_F(ExpandLevel, CountsAgreeWithBruteForce) {
    const std::vector<long long> counts = brute_force_counts(18);
    const long long published[] = {0, 1, 2, 4, 8, 15, 29, 55, 105, 201, 383, 733, 1401};
    // Index 0 is a filler that keeps the index equal to the level. Checking the brute-force counts
    // first makes them a sound reference for levels 13 to 18.
    for (int k = 1; k <= 12; ++k) ASSERT_EQ(counts[std::size_t(k)], published[k]) << k;
    write_file("prev.txt", level_text({1}));
    for (int k = 2; k <= 18; ++k) EXPECT_EQ(expand_level(k), Int128(counts[std::size_t(k)])) << k;
    // Level 18's file: ascending, every value 18 bits wide, every prefix free.
    std::vector<long long> values = parse_level_file(prev());
    ASSERT_EQ((long long)values.size(), counts[18]);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Strict ordering also rules out duplicates.
        ASSERT_TRUE(i == 0 || values[i - 1] < values[i]);
        ASSERT_EQ(values[i] >> 17, 1);
        // Each right shift drops the last binary digit and so steps back to the parent, down to 1.
        for (long long p = values[i]; p > 0; p >>= 1) ASSERT_TRUE(literal_is_fourth_power_free(p));
    }
}

// 40 yields 80 = 16 * 5 and 81 = 3^4, so it contributes nothing, and its neighbours' children must
// still come out in order.
TEST_F(ExpandLevel, ParentWhoseChildrenBothFail) {
    write_file("prev.txt", level_text({40}));
    EXPECT_EQ(expand_level(7), Int128(0));
    EXPECT_EQ(prev(), "");
    write_file("prev.txt", level_text({39, 40, 41}));
    EXPECT_EQ(expand_level(7), Int128(4));
    EXPECT_EQ(prev(), level_text({78, 79, 82, 83}));
}

TEST_F(ExpandLevel, EmptyLevelStaysEmptyAndStaleFilesAreReplaced) {
    write_file("prev.txt", "");
    // A long leftover array.txt must not leak into the result: any surviving byte would make
    // prev.txt non-empty after the rename.
    write_file("array.txt", std::string(100000, '7'));
    for (int k = 2; k < 5; ++k) {
        EXPECT_EQ(expand_level(k), Int128(0));
        EXPECT_EQ(prev(), "");
    }
}

// Reading stops at the bad record without an error, so 22 and 23 after it produce no children.
TEST_F(ExpandLevel, MalformedRecordEndsTheLevelSilently) {
    write_file("prev.txt", level_text({20, 21}) + "**********\n" + level_text({22, 23}));
    EXPECT_EQ(expand_level(6), Int128(4));
    EXPECT_EQ(prev(), level_text({40, 41, 42, 43}));
}

TEST_F(ExpandLevel, MissingPrevIsAnEmptyLevel) {
    EXPECT_EQ(expand_level(2), Int128(0));
    EXPECT_EQ(prev(), "");
}

TEST_F(ExpandLevel, WideAndNegativeValuesGoThrough) {
    // Children of the widest 34-bit value, and of values from a foreign file.
    write_file("prev.txt", "17179869183\n        -3\n");
    // 17179869183 is 2^34 - 1 and takes 11 digits, one more than the padded width of the -3
    // record. Negative parents follow the same rule: -3 gives -6 and -5.
    EXPECT_EQ(expand_level(35), Int128(4));
    EXPECT_EQ(prev(), "34359738366\n34359738367\n        -6\n        -5\n");
    EXPECT_EQ(expand_level(36), Int128(8));
}

TEST_F(ExpandLevel, BatchBoundariesGiveTheSameFile) {
    // Level 12 has 1401 values: batches of exactly that size, one less and
    // one more, and tiny ones, all write the same level file.
    write_file("prev.txt", level_text({1}));
    for (int k = 2; k <= 11; ++k) expand_level(k);
    const std::string level11 = prev();
    ASSERT_EQ(expand_level(12), Int128(1401));
    const std::string level12 = prev();
    for (std::size_t capacity : {1, 2, 3, 700, 1400, 1401, 1402, 2802}) {
        // Each call replaces prev.txt with level 12, so the parents must be restored before the
        // next capacity is tried.
        write_file("prev.txt", level11);
        EXPECT_EQ(expand_level(12, capacity), Int128(1401)) << capacity;
        EXPECT_EQ(prev(), level12) << capacity;
    }
}
