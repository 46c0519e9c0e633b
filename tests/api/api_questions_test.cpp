// SPDX-License-Identifier: BSD-2-Clause
// Membership and range counts through the C interface and the C++ header,
// linked as the shared library, against the brute force below 2^28 and
// trial division: the answers, the arrays, and every refusal with its
// status and its zeroed output.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "prefix4free/prefix4free.h"
#include "prefix4free/prefix4free.hpp"
#include "questions_support.hpp"

namespace {

using questions_support::brute;
using questions_support::brute_values;
using questions_support::by_definition;

constexpr std::uint64_t two63 = std::uint64_t(1) << 63;

TEST(ApiMembership, OneValueWithItsReason) {
    prefix4free_membership m;
    ASSERT_EQ(prefix4free_membership_of(1300, &m), PREFIX4FREE_OK);
    EXPECT_EQ(m.member, 0);
    EXPECT_EQ(m.prefix, 81u);
    EXPECT_EQ(m.prime, 3u);
    EXPECT_EQ(m.power, 81u);
    ASSERT_EQ(prefix4free_membership_of(17, &m), PREFIX4FREE_OK);
    EXPECT_EQ(m.member, 1);
    EXPECT_EQ(m.prefix, 0u);
    const prefix4free::Membership cpp = prefix4free::membership(1300);
    EXPECT_FALSE(cpp);
    EXPECT_EQ(cpp.prefix, 81u);
    EXPECT_TRUE(prefix4free::is_member(PREFIX4FREE_LARGEST_VALUE) == by_definition(PREFIX4FREE_LARGEST_VALUE).member);
}

TEST(ApiMembership, RefusesValuesOutsideOneTo2To63Minus1) {
    for (std::uint64_t n : {std::uint64_t(0), two63, ~std::uint64_t(0)}) {
        prefix4free_membership m;
        std::memset(&m, 0xff, sizeof m);
        EXPECT_EQ(prefix4free_membership_of(n, &m), PREFIX4FREE_INVALID_ARGUMENT) << n;
        EXPECT_EQ(m.member, 0);
        EXPECT_EQ(m.power, 0u);
        EXPECT_NE(std::string(prefix4free_last_error()).find("outside 1 to 2^63-1"), std::string::npos);
        EXPECT_THROW(prefix4free::membership(n), prefix4free::Error);
    }
    EXPECT_EQ(prefix4free_membership_of(5, nullptr), PREFIX4FREE_INVALID_ARGUMENT);
    // An array with one bad value writes nothing.
    const std::uint64_t values[] = {5, 0, 7};
    std::uint8_t flags[3] = {9, 9, 9};
    EXPECT_EQ(prefix4free_is_member_array(values, 3, flags, nullptr), PREFIX4FREE_INVALID_ARGUMENT);
    EXPECT_EQ(flags[0], 9);
    EXPECT_NE(std::string(prefix4free_last_error()).find("values[1]"), std::string::npos);
    EXPECT_EQ(prefix4free_is_member_array(values, 1, nullptr, nullptr), PREFIX4FREE_INVALID_ARGUMENT);
    EXPECT_EQ(prefix4free_is_member_array(nullptr, 0, nullptr, nullptr), PREFIX4FREE_OK);
}

// Every value below 2^24 and random 63-bit ones, by array, flags and reasons.
TEST(ApiMembership, ArraysAgreeWithTheBruteForceAndTrialDivision) {
    constexpr std::uint64_t every_below = std::uint64_t(1) << 24;
    std::vector<std::uint64_t> values;
    for (std::uint64_t n = 1; n < every_below; ++n) values.push_back(n);
    std::mt19937_64 random(3);
    for (int i = 0; i < 20000; ++i) values.push_back((random() >> 1) | 1);
    std::vector<std::uint8_t> flags(values.size());
    std::vector<prefix4free_membership> reasons(values.size());
    ASSERT_EQ(prefix4free_is_member_array(values.data(), values.size(), flags.data(), reasons.data()),
              PREFIX4FREE_OK);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint64_t n = values[i];
        ASSERT_EQ(reasons[i].member, flags[i]) << n;
        if (n < every_below) {
            ASSERT_EQ(flags[i], brute().member(n) ? 1 : 0) << n;
            continue;
        }
        const prefix4free::counter::Membership want = by_definition(n);
        ASSERT_EQ(flags[i], want.member ? 1 : 0) << n;
        ASSERT_EQ(reasons[i].prefix, want.prefix) << n;
        ASSERT_EQ(reasons[i].prime, want.prime) << n;
        ASSERT_EQ(reasons[i].power, want.power) << n;
    }
    const std::vector<bool> cpp = prefix4free::is_member(std::vector<std::uint64_t>(values.begin(), values.begin() + 100));
    for (std::size_t i = 0; i < cpp.size(); ++i) EXPECT_EQ(cpp[i], flags[i] != 0);
}

struct ApiRange {
    const char* name;
    std::uint64_t a, b;
};

void PrintTo(const ApiRange& c, std::ostream* os) { *os << c.name << " [" << c.a << ", " << c.b << "]"; }

class ApiRangeAgainstBruteForce : public testing::TestWithParam<ApiRange> {};

TEST_P(ApiRangeAgainstBruteForce, CountsInCAndCpp) {
    const ApiRange& r = GetParam();
    prefix4free_options options;
    prefix4free_default_options(&options);
    options.threads = 3;
    std::uint64_t n = 0;
    ASSERT_EQ(prefix4free_count_range(r.a, r.b, &options, &n), PREFIX4FREE_OK) << prefix4free_last_error();
    EXPECT_EQ(n, brute().range(r.a, r.b));
    EXPECT_EQ(prefix4free::count_range(r.a, r.b), brute().range(r.a, r.b));
    ASSERT_EQ(prefix4free_count_up_to(r.b, nullptr, &n), PREFIX4FREE_OK);
    EXPECT_EQ(n, brute().up_to(r.b));
    EXPECT_EQ(prefix4free::count_up_to(r.b), brute().up_to(r.b));
}

INSTANTIATE_TEST_SUITE_P(Api, ApiRangeAgainstBruteForce,
                         testing::Values(ApiRange{"Single", 81, 81}, ApiRange{"FromOne", 1, 1000000},
                                         ApiRange{"PowersOfTwo", 1 << 12, (1 << 27) + 1},
                                         ApiRange{"InOneBlock", 0x9abcd01, 0x9abcd3e},
                                         ApiRange{"WholeLevel28", 1 << 27, (1 << 28) - 1}),
                         [](const testing::TestParamInfo<ApiRange>& info) { return std::string(info.param.name); });

TEST(ApiRange, RefusesBadRangesAndOptions) {
    std::uint64_t n = 7;
    EXPECT_EQ(prefix4free_count_range(0, 5, nullptr, &n), PREFIX4FREE_INVALID_ARGUMENT);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(prefix4free_count_range(6, 5, nullptr, &n), PREFIX4FREE_INVALID_ARGUMENT);
    EXPECT_EQ(prefix4free_count_range(1, two63, nullptr, &n), PREFIX4FREE_INVALID_ARGUMENT);
    EXPECT_EQ(prefix4free_count_up_to(0, nullptr, &n), PREFIX4FREE_INVALID_ARGUMENT);
    EXPECT_EQ(prefix4free_count_range(1, 5, nullptr, nullptr), PREFIX4FREE_INVALID_ARGUMENT);
    prefix4free_options options;
    prefix4free_default_options(&options);
    options.kernel = "no-such-kernel";
    EXPECT_EQ(prefix4free_count_range(1, 5, &options, &n), PREFIX4FREE_UNKNOWN_KERNEL);
    options.kernel = nullptr;
    options.shards = 2;
    EXPECT_EQ(prefix4free_count_range(1, 5, &options, &n), PREFIX4FREE_INVALID_ARGUMENT);
    EXPECT_THROW(prefix4free::count_range(5, 4), prefix4free::Error);
}

// Each question takes threads as a count does: above 4096 refused in the
// count's words (the values' sieve once took any number and ran out of
// memory at UINT_MAX).
TEST(ApiQuestions, RefuseMoreThreadsThanACountTakes) {
    const auto nothing = [](void*, const uint64_t*, size_t) -> int { return 0; };
    const auto calls = {
        +[](const prefix4free_options* o) { std::uint64_t n; return prefix4free_count_range(1, 5, o, &n); },
        +[](const prefix4free_options* o) { std::uint64_t n; return prefix4free_count_up_to(5, o, &n); },
        +[](const prefix4free_options* o) { std::uint64_t n; return prefix4free_nth(5, o, &n); },
    };
    for (unsigned threads : {4097u, 4294967295u}) {
        prefix4free_options options;
        prefix4free_default_options(&options);
        options.threads = threads;
        const std::string message = "threads " + std::to_string(threads) + " is above 4096";
        int call = 0;
        for (const auto& question : calls) {
            EXPECT_EQ(question(&options), PREFIX4FREE_INVALID_ARGUMENT) << call;
            EXPECT_EQ(prefix4free_last_error(), message) << call++;
        }
        EXPECT_EQ(prefix4free_values(1, 5, &options, nothing, nullptr), PREFIX4FREE_INVALID_ARGUMENT);
        EXPECT_EQ(prefix4free_last_error(), message);
        prefix4free_counts counts;
        EXPECT_EQ(prefix4free_count(10, &options, &counts), PREFIX4FREE_INVALID_ARGUMENT);
        EXPECT_EQ(prefix4free_last_error(), message);
    }
}

// Each question's call, with the options as given.
struct QuestionCall {
    const char* name;
    prefix4free_status (*call)(const prefix4free_options* options);
};

const QuestionCall question_calls[] = {
    {"CountRange", [](const prefix4free_options* o) { std::uint64_t n; return prefix4free_count_range(1, 100, o, &n); }},
    {"CountUpTo", [](const prefix4free_options* o) { std::uint64_t n; return prefix4free_count_up_to(100, o, &n); }},
    {"Values",
     [](const prefix4free_options* o) {
         return prefix4free_values(1, 100, o, [](void*, const uint64_t*, size_t) { return 0; }, nullptr);
     }},
    {"Nth", [](const prefix4free_options* o) { std::uint64_t v; return prefix4free_nth(100, o, &v); }},
};

void PrintTo(const QuestionCall& c, std::ostream* os) { *os << c.name; }

class ApiQuestionOptions : public testing::TestWithParam<QuestionCall> {};

// A shard past the shards is refused by the words and status a count's
// refusal has; any shard but 0 of 1 is refused.
TEST_P(ApiQuestionOptions, ShardsFollowTheCountsRule) {
    prefix4free_options options;
    prefix4free_default_options(&options);
    options.shard = 5;
    options.shards = 1;
    prefix4free_counts counts;
    ASSERT_EQ(prefix4free_count(20, &options, &counts), PREFIX4FREE_INVALID_ARGUMENT);
    const std::string count_says = prefix4free_last_error();
    EXPECT_EQ(GetParam().call(&options), PREFIX4FREE_INVALID_ARGUMENT);
    EXPECT_EQ(prefix4free_last_error(), count_says);
    options.shard = 1;
    options.shards = 2;
    EXPECT_EQ(GetParam().call(&options), PREFIX4FREE_INVALID_ARGUMENT);
    options.shard = 0;
    options.shards = 1;
    EXPECT_EQ(GetParam().call(&options), PREFIX4FREE_OK) << prefix4free_last_error();
}

INSTANTIATE_TEST_SUITE_P(Calls, ApiQuestionOptions, testing::ValuesIn(question_calls),
                         [](const auto& info) { return std::string(info.param.name); });

// The C++ calls refuse a kernel name holding a NUL as count() does, instead
// of taking the name before it.
TEST(ApiQuestionKernel, ANameHoldingANulIsRefusedByEveryCall) {
    prefix4free::Options options;
    options.kernel = std::string("portable\0x", 10);
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"count", [&] { prefix4free::count(20, options); }},
        {"count_range", [&] { prefix4free::count_range(1, 10, options); }},
        {"count_up_to", [&] { prefix4free::count_up_to(10, options); }},
        {"values", [&] { prefix4free::values(1, 10, options); }},
        {"nth", [&] { prefix4free::nth(10, options); }},
    };
    for (const auto& [name, call] : calls) {
        try {
            call();
            ADD_FAILURE() << name << " took the name";
        } catch (const prefix4free::Error& e) {
            EXPECT_EQ(e.status(), PREFIX4FREE_UNKNOWN_KERNEL) << name;
            EXPECT_STREQ(e.what(), "no kernel 'portable\\0x': a kernel name holds a NUL character") << name;
        }
    }
}

}  // namespace

namespace values_tests {

TEST(ApiValues, InChunksThatAStopEnds) {
    std::vector<std::uint64_t> got;
    const auto collect = [](void* user, const uint64_t* v, size_t n) -> int {
        static_cast<std::vector<std::uint64_t>*>(user)->insert(static_cast<std::vector<std::uint64_t>*>(user)->end(), v, v + n);
        return 0;
    };
    prefix4free_options options;
    prefix4free_default_options(&options);
    options.threads = 3;  // chunks found on three threads, handed over in order
    ASSERT_EQ(prefix4free_values((1 << 21) - 3, (1 << 23) + 5, &options, collect, &got), PREFIX4FREE_OK);
    EXPECT_EQ(got, brute_values((1 << 21) - 3, (1 << 23) + 5));
    EXPECT_EQ(prefix4free::values(1000, 5000), brute_values(1000, 5000));
    int calls = 0;
    const auto stop = [](void* user, const uint64_t*, size_t) -> int { return ++*static_cast<int*>(user) == 2; };
    options.threads = 1;  // chunks of 2^20 values a thread: the members below 2^28 are some 160
    EXPECT_EQ(prefix4free_values(1, 1 << 28, &options, stop, &calls), PREFIX4FREE_STOPPED);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(prefix4free_values(5, 4, nullptr, collect, &got), PREFIX4FREE_INVALID_ARGUMENT);
    EXPECT_EQ(prefix4free_values(1, 4, nullptr, nullptr, nullptr), PREFIX4FREE_INVALID_ARGUMENT);
}

// A C++ chunk callback that throws stops the values with the status a
// count's throwing progress callback gives, not as the library's own fault.
TEST(ApiValues, AChunkCallbackThatThrowsStopsThem) {
    const auto throws = [](void*, const uint64_t*, size_t) -> int { throw std::runtime_error("full"); };
    EXPECT_EQ(prefix4free_values(1, 1 << 24, nullptr, throws, nullptr), PREFIX4FREE_STOPPED);
    EXPECT_STREQ(prefix4free_last_error(), "the chunk callback threw an exception (full), which stopped the values");
    const auto throws_anything = [](void*, const uint64_t*, size_t) -> int { throw 7; };
    EXPECT_EQ(prefix4free_values(1, 1 << 24, nullptr, throws_anything, nullptr), PREFIX4FREE_STOPPED);
    EXPECT_STREQ(prefix4free_last_error(),
                 "the chunk callback threw an exception of unknown type, which stopped the values");
}

// A start of 0 is before the first member.
TEST(ApiValues, TheIteratorFromZeroStartsAtOne) {
    prefix4free::MemberIterator it(0);
    EXPECT_EQ(it.next(), 1u);
    EXPECT_EQ(it.next(), 2u);
    EXPECT_EQ(prefix4free::MemberIterator(0).prev(), std::nullopt);
}

TEST(ApiValues, TheIteratorWalksBothWaysFromAnyStart) {
    // From a start that is no member, past a stretch of 2^20 without any
    // (from 2^24 to 2^24 + 2^20 every prefix of five bits is 10000 = 16).
    const std::uint64_t start = (1 << 24) - 1000;
    prefix4free::MemberIterator it(start);
    const std::vector<std::uint64_t> want = brute_values(start, (1 << 24) + (1 << 20) + (1 << 18));
    ASSERT_GT(want.size(), 100u);
    ASSERT_GT(want.back(), 1u << 24);
    for (std::uint64_t v : want) EXPECT_EQ(it.next(), v);
    for (auto v = want.rbegin() + 1; v != want.rend(); ++v) EXPECT_EQ(it.prev(), *v);
    prefix4free::MemberIterator low(3);
    EXPECT_EQ(low.prev(), 2u);
    EXPECT_EQ(low.prev(), 1u);
    EXPECT_EQ(low.prev(), std::nullopt);
    // 2^62 + 1 .. : prefix 10000 fails, so the next member is far above.
    prefix4free::MemberIterator deep(PREFIX4FREE_LARGEST_VALUE);
    EXPECT_EQ(deep.next(), by_definition(PREFIX4FREE_LARGEST_VALUE).member ? std::optional<std::uint64_t>(PREFIX4FREE_LARGEST_VALUE) : std::nullopt);
    const std::optional<std::uint64_t> below = prefix4free::MemberIterator(PREFIX4FREE_LARGEST_VALUE).prev();
    ASSERT_TRUE(below);
    EXPECT_TRUE(by_definition(*below).member);
    EXPECT_EQ(prefix4free::count_range(*below, PREFIX4FREE_LARGEST_VALUE - 1), 1u);
}

TEST(ApiNth, IsTheBruteForcesAndRefusesZero) {
    for (std::uint64_t n : {1ull, 89ull, 5000000ull, 93196295ull}) {
        std::uint64_t v = 0;
        ASSERT_EQ(prefix4free_nth(n, nullptr, &v), PREFIX4FREE_OK) << prefix4free_last_error();
        EXPECT_EQ(brute().up_to(v), n);
        EXPECT_TRUE(brute().member(v));
        EXPECT_EQ(prefix4free::nth(n), v);
    }
    std::uint64_t v = 9;
    EXPECT_EQ(prefix4free_nth(0, nullptr, &v), PREFIX4FREE_INVALID_ARGUMENT);
    EXPECT_EQ(v, 0u);
}

}  // namespace values_tests
