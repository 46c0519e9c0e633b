// SPDX-License-Identifier: BSD-2-Clause
// Membership and range counts (count/questions.hpp) against a brute force
// that strikes the multiples of every m^4 below 2^28, against trial
// division of every prefix at 63 bits, and against the known counts and
// value-by-value tests at depth.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "common/fourth_power.hpp"
#include "count/known_counts.hpp"
#include "count/questions.hpp"
#include "questions_support.hpp"

using namespace prefix4free;
using namespace prefix4free::counter;

namespace {

using questions_support::brute;
using questions_support::p2;
using questions_support::brute_end;
using questions_support::by_definition;
using questions_support::least_fourth_root;

void expect_same(const Membership& got, const Membership& want, std::uint64_t n) {
    EXPECT_EQ(got.member, want.member) << n;
    EXPECT_EQ(got.prefix, want.prefix) << n;
    EXPECT_EQ(got.prime, want.prime) << n;
    EXPECT_EQ(got.power, want.power) << n;
}

TEST(Membership, TheIssuesExample) {
    // 1300 = 10100010100b; its prefix 1010001b = 81 = 3^4.
    expect_same(membership(1300), {false, 81, 3, 81}, 1300);
    expect_same(membership(16), {false, 16, 2, 16}, 16);
    expect_same(membership(15), {}, 15);
    expect_same(membership(1), {}, 1);
    expect_same(membership(largest_value), by_definition(largest_value), largest_value);
}

TEST(Membership, EveryValueBelow2To24AgreesWithTheBruteForce) {
    for (std::uint64_t n = 1; n < (std::uint64_t(1) << 24); ++n) {
        const Membership m = membership(n);
        ASSERT_EQ(m.member, brute().member(n)) << n;
        if (m.member) continue;
        // The shortest failing prefix: its parent is a member, and the
        // power is the least that divides it.
        ASSERT_TRUE(brute().member(m.prefix >> 1)) << n;
        ASSERT_FALSE(brute().member(m.prefix)) << n;
        ASSERT_EQ(n >> (std::bit_width(n) - std::bit_width(m.prefix)), m.prefix) << n;
        ASSERT_EQ(m.prime, least_fourth_root(m.prefix)) << n;
        ASSERT_EQ(m.power, m.prime * m.prime * m.prime * m.prime) << n;
    }
}

// Random 63-bit values, and random members (grown bit by bit, so that the
// slow path of a member that passes every prefix is tried as often).
TEST(Membership, Random63BitValuesAgreeWithTrialDivision) {
    std::mt19937_64 random(31);
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t n = (random() >> 1) | (std::uint64_t(1) << 62);
        expect_same(membership(n), by_definition(n), n);
    }
    for (int i = 0; i < 300; ++i) {
        std::uint64_t n = 1;
        while (std::bit_width(n) < 63) {
            const std::uint64_t child = 2 * n + (random() & 1);
            n = is_fourth_power_free(Int128(child)) ? child : (child ^ 1);
            if (!is_fourth_power_free(Int128(n))) break;  // both children fail: n's are its last
        }
        expect_same(membership(n), by_definition(n), n);
    }
}

// ------------------------------------------------------------ ranges

struct RangeCase {
    const char* name;
    std::uint64_t a, b;
};

// The case's name and bounds, not its bytes (a pointer among them), so
// that a listing of the tests is the same from run to run.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name << " [" << c.a << ", " << c.b << "]"; }

std::string range_case_name(const testing::TestParamInfo<RangeCase>& info) { return info.param.name; }

class RangeAgainstBruteForce : public testing::TestWithParam<RangeCase> {};

TEST_P(RangeAgainstBruteForce, Counts) {
    const RangeCase& c = GetParam();
    RangeOptions options;
    options.threads = 4;
    options.kernel = fastest_kernel();
    EXPECT_EQ(count_range(c.a, c.b, options), brute().range(c.a, c.b)) << c.a << ".." << c.b;
    options.kernel = reference_kernel;
    options.threads = 1;
    EXPECT_EQ(count_range(c.a, c.b, options), brute().range(c.a, c.b)) << c.a << ".." << c.b;
}

INSTANTIATE_TEST_SUITE_P(
    Questions, RangeAgainstBruteForce,
    testing::Values(
        RangeCase{"One_1", 1, 1}, RangeCase{"One_16", 16, 16}, RangeCase{"One_17", 17, 17},
        RangeCase{"One_1300", 1300, 1300}, RangeCase{"OneMember_2to27plus1", p2(27) + 1, p2(27) + 1},
        RangeCase{"OneDeep", 200000001, 200000001}, RangeCase{"UpTo_100", 1, 100},
        RangeCase{"UpTo_2to28minus1", 1, p2(28) - 1}, RangeCase{"UpTo_2to20", 1, p2(20)},
        RangeCase{"UpTo_2to20plus1", 1, p2(20) + 1}, RangeCase{"UpTo_Odd", 1, 123456789},
        RangeCase{"Ends_2to13minus1_2to22minus1", p2(13) - 1, p2(22) - 1},
        RangeCase{"Ends_2to13_2to22", p2(13), p2(22)}, RangeCase{"Ends_2to13plus1_2to22plus1", p2(13) + 1, p2(22) + 1},
        RangeCase{"Ends_2to27plus1_2to28minus1", p2(27) + 1, p2(28) - 1},
        RangeCase{"Ends_2to27_2to28minus2", p2(27), p2(28) - 2},
        RangeCase{"AcrossLevels_5_to_27", 23, 99999999}, RangeCase{"AcrossLevels_7_to_9", 100, 300},
        RangeCase{"InLevel25", 20000000, 30000000}, RangeCase{"InLevel28_TwoSubtrees", 0x8ffffe0, 0x9000020},
        RangeCase{"InOneBlock_Level28", 0xa123440, 0xa12347f}, RangeCase{"InOneBlock_Middle", 0xa123451, 0xa123466},
        RangeCase{"InOneBlock_Level9", 320, 383}, RangeCase{"InOneBlock_Level7", 64, 127},
        RangeCase{"ShallowLevels", 2, 63}, RangeCase{"SplitWordEdge_Level22", 0x2fffff, 0x300000}),
    range_case_name);

TEST(Range, RefusesWhatIsOutside) {
    for (auto [a, b] : {std::pair<std::uint64_t, std::uint64_t>{0, 5}, {5, 4}, {1, largest_value + 1}}) {
        try {
            count_range(a, b);
            ADD_FAILURE() << a << ".." << b;
        } catch (const Failure& e) {
            EXPECT_EQ(e.status(), config::exit_usage);
        }
    }
}

// At depth: a level's count cut anywhere adds up to the known count (the
// two sides walk the cut's paths and subtrees, not the level's shortcut),
// and narrow windows of deep levels equal value-by-value membership.
TEST(Range, ALevelCutAnywhereAddsUpToItsKnownCount) {
    RangeOptions options;
    options.threads = 6;
    options.kernel = fastest_kernel();
    std::mt19937_64 random(7);
    for (int k : {8, 9, 13, 21, 22, 23, 29, 32}) {
        const std::uint64_t lo = p2(k - 1), hi = p2(k) - 1;
        const std::uint64_t cut = lo + random() % (hi - lo);
        EXPECT_EQ(count_range(lo, cut, options) + count_range(cut + 1, hi, options), known_count(k)) << k;
        EXPECT_EQ(count_range(lo + 1, hi, options), known_count(k) - is_member(lo)) << k;
    }
}

TEST(Range, NarrowWindowsAtDepthEqualMembershipValueByValue) {
    RangeOptions options;
    options.threads = 4;
    options.kernel = fastest_kernel();
    std::mt19937_64 random(5);
    for (int k : {36, 44, 50, 56, 63}) {
        // A window inside a subtree, and one across two subtrees' boundary.
        const std::uint64_t inside = p2(k - 1) + (random() % p2(k - 2)) + p2(k - 3);
        const std::uint64_t boundary = (p2(k - 1) | p2(k - 3)) - (p2(17) / 2);
        for (std::uint64_t a : {inside, boundary}) {
            const std::uint64_t b = a + p2(17) - 1;
            std::uint64_t n = 0;
            for (std::uint64_t v = a; v <= b; ++v) n += is_member(v);
            EXPECT_EQ(count_range(a, b, options), n) << k << ": " << a;
        }
    }
}


// ------------------------------------------------------------ values and the n-th

namespace values_tests {

class ValuesAgainstBruteForce : public testing::TestWithParam<RangeCase> {};

TEST_P(ValuesAgainstBruteForce, AreTheMembersInOrder) {
    const RangeCase& c = GetParam();
    std::vector<std::uint64_t> want;
    for (std::uint64_t v = c.a; v <= c.b; ++v)
        if (brute().member(v)) want.push_back(v);
    for (const unsigned threads : {1u, 4u}) {  // four: pieces found on threads, written in order
        RangeOptions options;
        options.threads = threads;
        options.kernel = fastest_kernel();
        EXPECT_EQ(members_in(c.a, c.b, options), want) << threads;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Questions, ValuesAgainstBruteForce,
    testing::Values(RangeCase{"One_1", 1, 1}, RangeCase{"One_16", 16, 16}, RangeCase{"UpTo_2to16", 1, p2(16)},
                    RangeCase{"Ends_2to13minus1_2to22plus1", p2(13) - 1, p2(22) + 1},
                    RangeCase{"AcrossChunks_Level28", p2(27) - 5, p2(27) + 3 * p2(20) + 7},
                    RangeCase{"InOneBlock_Middle", 0xa123451, 0xa123466}, RangeCase{"ShallowLevels", 2, 63}),
    range_case_name);

TEST(Values, StopWhenTheCallbackSaysSoAndAgreeWithMembershipDeepDown) {
    std::size_t chunks = 0;
    RangeOptions one;
    one.threads = 1;  // chunks of 2^20 values a thread: the members below 2^28 are some 160
    for_each_member(1, p2(28), [&](const std::uint64_t*, std::size_t) { return ++chunks < 2; }, one);
    EXPECT_EQ(chunks, 2u);
    // A window at 2^55 (a random one of 10^6 values): each a member, and as many as the range count.
    std::mt19937_64 random(55);
    const std::uint64_t a = p2(55) + (random() % p2(54)), b = a + 999999;
    RangeOptions three;
    three.threads = 3;
    const std::vector<std::uint64_t> got = members_in(a, b, three);
    for (std::uint64_t v : got) ASSERT_TRUE(is_member(v)) << v;
    EXPECT_EQ(got.size(), count_range(a, b));
    std::uint64_t n = 0;
    for (std::uint64_t v = a; v <= b; ++v) n += is_member(v);
    EXPECT_EQ(got.size(), n);
}

// The first values of ranges that run to 2^63 - 1 from deep levels, as
// `--values A 2^63-1 | head` asks for them: whole subtrees of the last
// levels would take minutes to count before the first value is written.
// Each chunk is the next members by next_member, which shares nothing with
// the walk but membership.
TEST(Values, TheFirstOfARangeToTheEndAreTheNextMembers) {
    for (const std::uint64_t a : {p2(56), p2(62) + p2(60), p2(63) - p2(40)}) {
        std::vector<std::uint64_t> first;
        for_each_member(a, largest_value, [&](const std::uint64_t* v, std::size_t n) {
            first.assign(v, v + std::min<std::size_t>(n, 1000));
            return false;
        });
        ASSERT_FALSE(first.empty()) << a;
        std::uint64_t expected = a;
        for (const std::uint64_t v : first) {
            expected = next_member(expected).value();
            ASSERT_EQ(v, expected) << "from " << a;
            ++expected;
        }
    }
}

// One thread's values in one pass, the room of every size against the
// values the threads find after counting: the pieces cut at the room's end
// write exactly what fits, and nothing past it.
TEST(Values, WrittenInOnePassOnOneThreadAreTheFirstThatFit) {
    struct Case {
        std::uint64_t a, b;
    };
    const Case cases[] = {{1, p2(24)}, {p2(27) - 5, p2(27) + 3 * p2(20) + 7}, {0xaaaaaaaaa, 0xaaaaaaaaa + p2(22)},
                          {5918330390315147810u, 5918330390315147810u + p2(26)}, {largest_value - p2(24), largest_value}};
    RangeOptions one, all;
    one.threads = 1;
    one.kernel = all.kernel = fastest_kernel();
    for (const Case& c : cases) {
        const std::vector<std::uint64_t> expected = members_in(c.a, c.b, all);
        ASSERT_FALSE(expected.empty()) << c.a;
        for (const std::uint64_t capacity :
             {std::uint64_t(0), std::uint64_t(1), std::uint64_t(63), std::uint64_t(expected.size() / 3),
              std::uint64_t(expected.size() - 1), std::uint64_t(expected.size()), std::uint64_t(expected.size() + 100)}) {
            std::vector<std::uint64_t> got(capacity + 8, 0xfeed);
            const std::uint64_t n = write_members(c.a, c.b, got.data(), capacity, one);
            ASSERT_EQ(n, std::min<std::uint64_t>(capacity, expected.size())) << c.a << " room " << capacity;
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + std::ptrdiff_t(n), expected.begin())) << c.a << " room " << capacity;
            for (std::size_t i = n; i < got.size(); ++i) ASSERT_EQ(got[i], 0xfeedu) << "written past the members at " << i;
        }
    }
}

TEST(Nth, AgreesWithTheBruteForceAndTheRangeCount) {
    RangeOptions options;
    options.threads = 4;
    options.kernel = fastest_kernel();
    // The members in order, from the brute force, at a table of n.
    for (std::uint64_t n : {1ull, 2ull, 15ull, 16ull, 88ull, 89ull, 1000ull, 123456ull, 9999999ull, 84928917ull}) {
        const std::uint64_t v = nth_member(n, options);
        EXPECT_TRUE(brute().member(v)) << n;
        EXPECT_EQ(brute().up_to(v), n) << n;
    }
    // Deeper: count(1, nth(n)) = n and nth(n) a member.
    std::mt19937_64 random(12);
    for (int i = 0; i < 6; ++i) {
        const std::uint64_t n = 1 + random() % 3000000000ull;
        const std::uint64_t v = nth_member(n, options);
        EXPECT_TRUE(is_member(v)) << n;
        EXPECT_EQ(count_up_to(v, options), n) << n;
    }
    EXPECT_THROW(nth_member(0), Failure);
}

}  // namespace values_tests

}  // namespace
