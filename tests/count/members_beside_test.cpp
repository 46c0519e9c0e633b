// SPDX-License-Identifier: BSD-2-Clause
// The members beside a value (next_member, previous_member): against the
// brute force from every start below 2^20 both ways, at both ends of the
// values and past the last member (found from the definition), and from
// random deep starts against a plain search by membership() where the
// answer is near, and otherwise against the range count of the gap (a
// second method: the walk over the range's pieces) and trial division of
// the answer.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "count/members_by_definition.hpp"
#include "count/questions.hpp"
#include "questions_support.hpp"

using namespace prefix4free::counter;

namespace {

using questions_support::brute;
using questions_support::p2;
using questions_support::by_definition;

constexpr std::uint64_t every_below = p2(20);
constexpr std::uint64_t all_ones = ~std::uint64_t(0);

std::uint64_t last_member() {
    static const std::uint64_t last = members_by_definition::last_member_of_level(63);
    return last;
}

TEST(MembersBeside, EveryStartBelow2To20BothWaysIsTheBruteForces) {
    // The brute force's answers by one sweep each way, a little past 2^20
    // (the 2^16 values from 2^20 on are none: their prefix 10000 is 16).
    const std::uint64_t end = every_below + p2(17);
    std::vector<std::uint64_t> next(end + 1, 0), previous(end + 1, 0);
    for (std::uint64_t v = end; v-- > 0;) next[v] = brute().member(v) ? v : next[v + 1];
    for (std::uint64_t v = 1; v <= end; ++v) previous[v] = brute().member(v) ? v : previous[v - 1];
    ASSERT_NE(next[every_below], 0u);
    for (std::uint64_t n = 0; n <= every_below; ++n) {
        ASSERT_EQ(next_member(n), std::optional<std::uint64_t>(next[n])) << n;
        const std::optional<std::uint64_t> want = previous[n] ? std::optional<std::uint64_t>(previous[n]) : std::nullopt;
        ASSERT_EQ(previous_member(n), want) << n;
    }
}

struct EndCase {
    const char* name;
    std::uint64_t n;
    std::optional<std::uint64_t> next, previous;  // nullopt: none
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name << " " << c.n; }

class MembersBesideTheEnds : public testing::TestWithParam<EndCase> {};

TEST_P(MembersBesideTheEnds, AreAsTheDefinitionSays) {
    const EndCase& c = GetParam();
    EXPECT_EQ(next_member(c.n), c.next);
    EXPECT_EQ(previous_member(c.n), c.previous);
}

std::vector<EndCase> end_cases() {
    const std::uint64_t last = last_member();
    return {
        {"Zero", 0, 1, std::nullopt},
        {"One", 1, 1, 1},
        {"Sixteen", 16, 17, 15},
        {"FirstOfLevel63", p2(62), members_by_definition::first_member_of_level(63), members_by_definition::last_member_of_level(62)},
        {"LastMember", last, last, last},
        {"PastTheLastMember", last + 1, std::nullopt, last},
        {"LargestValue", largest_value, largest_value == last ? std::optional<std::uint64_t>(last) : std::nullopt, last},
        {"TwoTo63", p2(63), std::nullopt, last},
        {"TwoTo64Minus1", all_ones, std::nullopt, last},
    };
}

INSTANTIATE_TEST_SUITE_P(Questions, MembersBesideTheEnds, testing::ValuesIn(end_cases()),
                         [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// The answer of next_member (forward) or previous_member from n, checked
// by a plain search with membership() over the nearest values, and beyond
// them by the range count of the gap and trial division of the answer.
void expect_beside(std::uint64_t n, bool forward) {
    constexpr std::uint64_t searched = 4096;
    const std::optional<std::uint64_t> got = forward ? next_member(n) : previous_member(n);
    std::optional<std::uint64_t> near;
    for (std::uint64_t i = 0; i < searched && !near; ++i) {
        const std::uint64_t v = forward ? n + i : n - i;
        if ((forward && v > largest_value) || (!forward && v == 0)) break;
        if (is_member(v)) near = v;
    }
    if (near) {
        EXPECT_EQ(got, near) << (forward ? "next from " : "previous from ") << n;
        return;
    }
    if (!got) {
        // None only past the last member (there is always 1 below).
        EXPECT_TRUE(forward) << "no previous member from " << n;
        EXPECT_GT(n, last_member()) << n;
        return;
    }
    const std::uint64_t v = *got;
    EXPECT_TRUE(by_definition(v).member) << v << (forward ? " next from " : " previous from ") << n;
    if (forward) {
        ASSERT_GE(v, n + searched) << n;
        EXPECT_EQ(count_range(n, v - 1), 0u) << "members skipped in [" << n << ", " << v << ")";
    } else {
        ASSERT_LE(v + searched, n) << n;
        EXPECT_EQ(count_range(v + 1, std::min(n, largest_value)), 0u) << "members skipped in (" << v << ", " << n << "]";
    }
}

// Random starts of 41 to 63 bits; members themselves (grown bit by bit, so
// that a start on a member is tried as often) and the values beside them.
TEST(MembersBeside, RandomDeepStartsAgreeWithASearchAndTheGapsCount) {
    std::mt19937_64 random(37);
    std::vector<std::uint64_t> starts;
    for (int i = 0; i < 300; ++i) {
        const int bits = 41 + int(random() % 23);
        starts.push_back((random() >> (64 - bits)) | p2(bits - 1));
    }
    for (int i = 0; i < 100; ++i) {
        const int bits = 41 + int(random() % 23);
        std::uint64_t v = 1;
        while (std::bit_width(v) < unsigned(bits)) {
            const std::uint64_t child = 2 * v + (random() & 1);
            if (is_member(child)) v = child;
            else if (is_member(child ^ 1)) v = child ^ 1;
            else break;
        }
        starts.insert(starts.end(), {v, v - 1, v + 1});
    }
    for (const std::uint64_t n : starts) {
        expect_beside(n, true);
        expect_beside(n, false);
    }
}

}  // namespace
