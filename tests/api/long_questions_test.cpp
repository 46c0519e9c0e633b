// SPDX-License-Identifier: BSD-2-Clause
// The questions' newer calls through the C interface and the C++ header,
// linked as the shared library: the members beside a value and the
// iterator both ways, the values written into the caller's array (fewer
// than all, none, on one thread and several), the n-th's bound, the counts
// in windows, and a long question stopped by its progress callback.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "count/members_by_definition.hpp"
#include "count/questions.hpp"
#include "prefix4free/prefix4free.h"
#include "prefix4free/prefix4free.hpp"
#include "questions_support.hpp"

namespace {

using questions_support::brute;
using questions_support::brute_values;
using questions_support::p2;

// The smallest member at or above n, or 0 if there is none. Starting from 7 keeps an output that
// was left unwritten from passing as that 0.
std::uint64_t c_next(std::uint64_t n) {
    std::uint64_t m = 7;
    EXPECT_EQ(prefix4free_next_member(n, &m), PREFIX4FREE_OK);
    return m;
}

// The largest member at or below n, n itself included, or 0 if there is none.
std::uint64_t c_previous(std::uint64_t n) {
    std::uint64_t m = 7;
    EXPECT_EQ(prefix4free_previous_member(n, &m), PREFIX4FREE_OK);
    return m;
}

// ------------------------------------------------------------ beside a value

TEST(ApiMembersBeside, EveryStartBelow2To20IsTheBruteForcesAndTheEndsGiveZero) {
    // The tables run 2^17 past the last start tested, since the next member after 2^20 lies above
    // it and must still be found in the table.
    const std::uint64_t end = p2(20) + p2(17);
    std::vector<std::uint64_t> next(end + 1, 0), previous(end + 1, 0);
    // Filled downwards, because a value that is no member takes the answer of the value above it.
    // The first v is end - 1, so next[end] stays 0 as the stop.
    for (std::uint64_t v = end; v-- > 0;) next[v] = brute().member(v) ? v : next[v + 1];
    // Filled upwards for the same reason; previous[0] stays 0, which is also what the call gives
    // when nothing lies below.
    for (std::uint64_t v = 1; v <= end; ++v) previous[v] = brute().member(v) ? v : previous[v - 1];
    for (std::uint64_t n = 0; n <= p2(20); ++n) {
        ASSERT_EQ(c_next(n), next[n]) << n;
        ASSERT_EQ(c_previous(n), previous[n]) << n;
    }
    // The last member of level 63 is the largest the calls give: from it on, next finds nothing,
    // and previous comes back to it even from the largest 64-bit value.
    const std::uint64_t last = members_by_definition::last_member_of_level(63);
    EXPECT_EQ(c_next(last), last);
    EXPECT_EQ(c_next(last + 1), 0u);
    EXPECT_EQ(c_next(~std::uint64_t(0)), 0u);
    EXPECT_EQ(c_previous(~std::uint64_t(0)), last);
    EXPECT_EQ(c_previous(p2(63)), last);
    EXPECT_EQ(c_previous(0), 0u);
    EXPECT_EQ(prefix4free_next_member(5, nullptr), PREFIX4FREE_INVALID_ARGUMENT);
    EXPECT_EQ(prefix4free_previous_member(5, nullptr), PREFIX4FREE_INVALID_ARGUMENT);
}

struct IteratorStart {
    const char* name;
    std::uint64_t start;
};

void PrintTo(const IteratorStart& c, std::ostream* os) { *os << c.name; }

class ApiMemberIterator : public testing::TestWithParam<IteratorStart> {};

// From each start, 300 steps forward and back to the start, then 300
// steps back from a fresh iterator: each step the member that membership
// and the range count say is next, and prev() retraces next().
TEST_P(ApiMemberIterator, StepsBothWaysAsTheMembersLie) {
    // Three checks hold each step in place: the value is a member, it isn't below the expected
    // start, and the range count finds no member skipped between them.
    const std::uint64_t start = GetParam().start;
    prefix4free::MemberIterator it(start);
    std::vector<std::uint64_t> forward;
    for (int i = 0; i < 300; ++i) {
        const std::optional<std::uint64_t> v = it.next();
        ASSERT_TRUE(v) << i;
        // The first value next() could give: the start itself at first, then one past the last
        // member given. A start of 0 is raised to 1, the lowest value a range may begin with.
        const std::uint64_t from = forward.empty() ? std::max<std::uint64_t>(start, 1) : forward.back() + 1;
        ASSERT_GE(*v, from);
        ASSERT_TRUE(prefix4free::is_member(*v)) << *v;
        // When the member is the very next value there is no gap to count, and the range would be
        // reversed: from 5 with a member 5 it would be 5 to 4.
        if (*v > from) {
            ASSERT_EQ(prefix4free::count_range(from, *v - 1), 0u) << from << ".." << *v;
        }
        forward.push_back(*v);
    }
    // prev() gives the member before the one last returned, so the comparison skips the final
    // forward value: after 1, 2, 3 it gives 2, then 1.
    for (auto v = forward.rbegin() + 1; v != forward.rend(); ++v) ASSERT_EQ(it.prev(), *v);
    prefix4free::MemberIterator back(start);
    std::uint64_t above = start;  // prev() at first: below start
    // Nothing lies below 1, so the walk ends there instead of asking for 300 steps that the low
    // starts don't have.
    for (int i = 0; i < 300 && above > 1; ++i) {
        const std::optional<std::uint64_t> v = back.prev();
        // c_previous includes its argument while prev() lies strictly below, hence above - 1; its
        // 0 for no member becomes an empty optional.
        const std::optional<std::uint64_t> want =
            above >= 2 && c_previous(above - 1) ? std::optional<std::uint64_t>(c_previous(above - 1)) : std::nullopt;
        ASSERT_EQ(v, want) << i;
        if (!v) break;
        ASSERT_TRUE(prefix4free::is_member(*v));
        if (*v + 1 < above) {
            ASSERT_EQ(prefix4free::count_range(*v + 1, above - 1), 0u);
        }
        above = *v;
    }
    // The range count and the membership test come from the library itself, so where the brute
    // force is affordable the whole forward walk is compared with an independent answer.
    if (start < p2(20)) {
        // Below 2^20 the brute force says which.
        const std::vector<std::uint64_t> want = brute_values(std::max<std::uint64_t>(start, 1), forward.back());
        EXPECT_EQ(forward, want);
    }
}

INSTANTIATE_TEST_SUITE_P(Api, ApiMemberIterator,
                         testing::Values(IteratorStart{"Zero", 0}, IteratorStart{"One", 1},
                                         IteratorStart{"NonMember_1300", 1300}, IteratorStart{"TwoTo40", p2(40)},
                                         IteratorStart{"TwoTo62", p2(62)}),
                         [](const auto& info) { return std::string(info.param.name); });

// After the first next() has given 1, prev() has nothing before it. A fresh iterator looks
// strictly below its start, so starting at 1 doesn't give 1 either.
TEST(ApiMemberIterator, FromZeroGivesOneThenNothingBefore) {
    prefix4free::MemberIterator it(0);
    EXPECT_EQ(it.next(), 1u);
    EXPECT_EQ(it.prev(), std::nullopt);
    EXPECT_EQ(prefix4free::MemberIterator(0).prev(), std::nullopt);
    EXPECT_EQ(prefix4free::MemberIterator(1).prev(), std::nullopt);
}

// ------------------------------------------------------------ values into an array

struct ArrayCase {
    const char* name;
    std::uint64_t capacity;  // in values; more than all: all
    // 0 asks for every thread, as the last case below does.
    unsigned threads;
};

void PrintTo(const ArrayCase& c, std::ostream* os) { *os << c.name; }

class ApiValuesArray : public testing::TestWithParam<ArrayCase> {};

// The first `capacity` members in order, *written that many, and the guard
// past the room untouched.
TEST_P(ApiValuesArray, WritesTheFirstCapacityAndNothingPastThem) {
    // The range spans 2^23 + 1000 values, both ends included.
    constexpr std::uint64_t a = 0xaaaaaaa - 999, b = 0xaaaaaaa + p2(23);
    // Static, so the brute force runs once and its answer serves every case of the suite.
    static const std::vector<std::uint64_t> all = brute_values(a, b);
    const ArrayCase& c = GetParam();
    // A capacity of ~0 is cut to three more than the answer holds: the buffer stays allocatable,
    // yet there is still more room than values to write.
    const std::size_t room = std::size_t(std::min<std::uint64_t>(c.capacity, all.size() + 3));
    const std::size_t want = std::min(room, all.size());
    constexpr std::uint64_t guard = 0x6a6a6a6a6a6a6a6aull;
    // Sixteen guard values lie behind the room given to the call. The guard is far above b, so no
    // member of the range can be mistaken for it.
    std::vector<std::uint64_t> out(room + 16, guard);
    prefix4free_options options;
    prefix4free_default_options(&options);
    options.threads = c.threads;
    std::size_t written = 12345;
    ASSERT_EQ(prefix4free_values_array(a, b, &options, out.data(), room, &written), PREFIX4FREE_OK)
        << prefix4free_last_error();
    EXPECT_EQ(written, want);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + std::ptrdiff_t(want), all.begin()));
    // Checked from the last value wanted, not from the end of the room: with room to spare the
    // three unused places must be untouched as well as the sixteen behind them.
    EXPECT_TRUE(std::all_of(out.begin() + std::ptrdiff_t(want), out.end(), [](std::uint64_t v) { return v == guard; }))
        << "written past the first " << want;
}

INSTANTIATE_TEST_SUITE_P(
    Api, ApiValuesArray,
    testing::Values(ArrayCase{"OneOnOneThread", 1, 1}, ArrayCase{"OneOnFiveThreads", 1, 5},
                    ArrayCase{"OddOnOneThread", 777777, 1}, ArrayCase{"OddOnFiveThreads", 777777, 5},
                    ArrayCase{"PastAChunkOnFiveThreads", p2(20) + 3, 5}, ArrayCase{"AllOnOneThread", ~0ull, 1},
                    ArrayCase{"AllOnEveryThread", ~0ull, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApiValuesArray, NoRoomWritesNoneAndNullIsRefusedOnlyWithRoom) {
    std::size_t written = 9;
    // With a capacity of 0 the array may be NULL, and the call still reports 0 written over the 9
    // set before it.
    EXPECT_EQ(prefix4free_values_array(1, 1000, nullptr, nullptr, 0, &written), PREFIX4FREE_OK) << prefix4free_last_error();
    EXPECT_EQ(written, 0u);
    std::uint64_t one = 5;
    // A real array with a capacity of 0 is accepted too, and its value must stay 5.
    EXPECT_EQ(prefix4free_values_array(1, 1000, nullptr, &one, 0, &written), PREFIX4FREE_OK);
    EXPECT_EQ(one, 5u);
    written = 9;
    // NULL with room for ten is refused, and the written count is cleared rather than left at 9.
    EXPECT_EQ(prefix4free_values_array(1, 1000, nullptr, nullptr, 10, &written), PREFIX4FREE_INVALID_ARGUMENT);
    EXPECT_EQ(written, 0u);
    // Also refused: no place for the written count, a range whose end lies below its start, and a
    // range beginning at 0.
    EXPECT_EQ(prefix4free_values_array(1, 1000, nullptr, &one, 1, nullptr), PREFIX4FREE_INVALID_ARGUMENT);
    EXPECT_EQ(prefix4free_values_array(5, 4, nullptr, &one, 1, &written), PREFIX4FREE_INVALID_ARGUMENT);
    EXPECT_EQ(prefix4free_values_array(0, 4, nullptr, &one, 1, &written), PREFIX4FREE_INVALID_ARGUMENT);
    // C++ values() of a stretch without members: an empty answer.
    EXPECT_TRUE(prefix4free::values(p2(36), p2(36) + p2(32) - 1).empty());
    EXPECT_EQ(prefix4free::values(5, 200000), brute_values(5, 200000));
}

// ------------------------------------------------------------ the n-th's bound

TEST(ApiNthBound, PastTheMostMembersIsAnInvalidArgumentNamingTheBound) {
    // Taken from the counter rather than spelled out, so the message must name the same bound that
    // the library counts with.
    const std::string bound = std::to_string(prefix4free::counter::most_members());
    // One past the bound, the largest value of the interface and the largest 64-bit number: the
    // first tests the exact edge, the others that a huge n isn't searched for.
    for (const std::uint64_t n : {prefix4free::counter::most_members() + 1, PREFIX4FREE_LARGEST_VALUE, ~std::uint64_t(0)}) {
        std::uint64_t v = 9;
        EXPECT_EQ(prefix4free_nth(n, nullptr, &v), PREFIX4FREE_INVALID_ARGUMENT) << n;
        EXPECT_EQ(v, 0u);
        EXPECT_NE(std::string(prefix4free_last_error()).find(bound), std::string::npos) << prefix4free_last_error();
        EXPECT_THROW(prefix4free::nth(n), prefix4free::Error);
    }
}

// ------------------------------------------------------------ windows

TEST(ApiCountWindows, AreTheRangesOfTheirEndsInCAndCpp) {
    const std::uint64_t a = 12345, b = p2(25) + 999;
    for (const std::uint64_t k : {std::uint64_t(1), std::uint64_t(2), std::uint64_t(9), std::uint64_t(1000)}) {
        // Filled with all ones, so a window that the call doesn't write can't pass for a count.
        std::vector<std::uint64_t> counts(k, ~std::uint64_t(0));
        ASSERT_EQ(prefix4free_count_windows(a, b, k, nullptr, counts.data()), PREFIX4FREE_OK) << prefix4free_last_error();
        // The division rounds down and the last window takes the rest. The range has 33543087
        // values, so 9 windows are 3727009 wide and the last holds 6 more, 3727015.
        const std::uint64_t width = (b - a + 1) / k;
        for (std::uint64_t i = 0; i < k; ++i) {
            const std::uint64_t lo = a + i * width, hi = i + 1 == k ? b : lo + width - 1;
            ASSERT_EQ(counts[i], brute().range(lo, hi)) << k << ": window " << i;
        }
        EXPECT_EQ(prefix4free::count_windows(a, b, k), counts);
        // The windows split the range without gap or overlap, so together they must give the count
        // of the whole.
        EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::uint64_t(0)), brute().range(a, b));
    }
    // One window a value.
    const std::vector<std::uint64_t> each = prefix4free::count_windows(10, 40, 31);
    for (std::uint64_t v = 10; v <= 40; ++v) EXPECT_EQ(each[v - 10], brute().member(v) ? 1u : 0u) << v;
}

struct WindowsRefusal {
    const char* name;
    std::uint64_t a, b, windows;
};

void PrintTo(const WindowsRefusal& c, std::ostream* os) { *os << c.name; }

class ApiCountWindowsRefused : public testing::TestWithParam<WindowsRefusal> {};

// Refused in C with the windows' bound in the message, and in C++ as an
// invalid argument.
TEST_P(ApiCountWindowsRefused, InCAndCppWithTheBound) {
    const WindowsRefusal& c = GetParam();
    // 64 places are more than the 11 windows of the largest case. On a refusal the array must keep
    // its 3s, unlike the single outputs elsewhere, which are set to 0.
    std::vector<std::uint64_t> counts(64, 3);
    EXPECT_EQ(prefix4free_count_windows(c.a, c.b, c.windows, nullptr, counts.data()), PREFIX4FREE_INVALID_ARGUMENT);
    const std::string c_says = prefix4free_last_error();
    // The message must name the number asked for, such as "windows 11".
    EXPECT_NE(c_says.find("windows " + std::to_string(c.windows)), std::string::npos) << c_says;
    EXPECT_EQ(counts, std::vector<std::uint64_t>(64, 3)) << "written though refused";
    try {
        prefix4free::count_windows(c.a, c.b, c.windows);
        ADD_FAILURE() << "taken";
    } catch (const prefix4free::Error& e) {
        EXPECT_EQ(e.status(), PREFIX4FREE_INVALID_ARGUMENT);
    }
}

// The number of windows must lie between 1 and the number of values: 1 to 10 takes at most 10, and
// a single value takes one.
INSTANTIATE_TEST_SUITE_P(Api, ApiCountWindowsRefused,
                         testing::Values(WindowsRefusal{"None", 1, 10, 0}, WindowsRefusal{"MoreThanTheValues", 1, 10, 11},
                                         WindowsRefusal{"TwoOfOneValue", 7, 7, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ stopped by the progress callback

// A range of 2^45 values inside level 52: some ten seconds on two threads,
// where every question below is stopped at its first progress call.
constexpr std::uint64_t deep_a = 0xaaaaaaaaaaaaaull, deep_b = deep_a + p2(45);

// One long question behind a common signature. The lambdas capture nothing, so they convert to
// plain function pointers, and the options are the one thing a test has to supply.
struct LongCall {
    const char* name;
    prefix4free_status (*call)(const prefix4free_options* options);
};

void PrintTo(const LongCall& c, std::ostream* os) { *os << c.name; }

// Each call returns its status and drops the answer, since a stopped question is judged by its
// status alone.
const LongCall long_calls[] = {
    {"CountRange", [](const prefix4free_options* o) { std::uint64_t n; return prefix4free_count_range(deep_a, deep_b, o, &n); }},
    {"CountUpTo", [](const prefix4free_options* o) { std::uint64_t n; return prefix4free_count_up_to(deep_b, o, &n); }},
    {"CountWindows",
     [](const prefix4free_options* o) {
         // One place for each of the four windows asked for.
         std::uint64_t counts[4];
         return prefix4free_count_windows(deep_a, deep_b, 4, o, counts);
     }},
    // Past level 56: its subtrees counted in order until they pass n.
    {"Nth",
     [](const prefix4free_options* o) {
         std::uint64_t v;
         return prefix4free_nth(prefix4free::counter::most_members() / 64, o, &v);
     }},
};

class ApiLongQuestionStopped : public testing::TestWithParam<LongCall> {};

struct Calls {
    int calls = 0;
    // Starts outside 0 to 1, so the range check on the share fails if the callback never ran.
    double share = -1;
    std::uint64_t done = 0, subtrees = 0;
};

// Asks that the question ends as stopped, that the callback isn't called again after its first
// non-zero return, and that the numbers it was handed make sense.
TEST_P(ApiLongQuestionStopped, ByACallbackThatSaysStop) {
    prefix4free_options options;
    prefix4free_default_options(&options);
    options.threads = 2;
    // Far shorter than the question takes, so the callback gets its turn before the answer is
    // ready.
    options.progress_seconds = 0.05;
    Calls calls;
    // Handed back to the callback as its first argument. The object has to outlive the call, which
    // it does as a local of this test.
    options.progress_user = &calls;
    options.progress = [](void* user, uint64_t done, uint64_t subtrees, double share) -> int {
        Calls& c = *static_cast<Calls*>(user);
        ++c.calls;
        c.done = done;
        c.subtrees = subtrees;
        c.share = share;
        // Anything but 0 would do as a stop only if the library says so; this test relies on 1
        // stopping and the one at the end on 0 going on.
        return 1;
    };
    EXPECT_EQ(GetParam().call(&options), PREFIX4FREE_STOPPED) << prefix4free_last_error();
    EXPECT_EQ(calls.calls, 1) << "called again after it said stop";
    EXPECT_LE(calls.done, calls.subtrees);
    EXPECT_GE(calls.share, 0.0);
    EXPECT_LE(calls.share, 1.0);
}

TEST_P(ApiLongQuestionStopped, ByACallbackThatThrowsWithItsMessage) {
    prefix4free_options options;
    prefix4free_default_options(&options);
    options.threads = 2;
    options.progress_seconds = 0.05;
    // The exception must not leave through the C interface: it ends the question as stopped, and
    // its text is found in the last error.
    options.progress = [](void*, uint64_t, uint64_t, double) -> int { throw std::runtime_error("enough of it"); };
    EXPECT_EQ(GetParam().call(&options), PREFIX4FREE_STOPPED);
    EXPECT_NE(std::string(prefix4free_last_error()).find("enough of it"), std::string::npos) << prefix4free_last_error();
}

INSTANTIATE_TEST_SUITE_P(Api, ApiLongQuestionStopped, testing::ValuesIn(long_calls),
                         [](const auto& info) { return std::string(info.param.name); });

// A callback that goes on changes nothing: the answer is the one without it.
TEST(ApiLongQuestion, ACallbackThatGoesOnLeavesTheAnswer) {
    // Both ends lie inside level 40, and the range holds 2^36 + 1 values, far fewer than the deep
    // one above, because this question is run to its end twice.
    const std::uint64_t a = 0xaaaaaaaaaaull, b = a + p2(36);
    std::uint64_t plain = 0, watched = 0;
    // NULL options mean the defaults, so this run has no callback and serves as the reference.
    ASSERT_EQ(prefix4free_count_range(a, b, nullptr, &plain), PREFIX4FREE_OK);
    prefix4free_options options;
    prefix4free_default_options(&options);
    options.threads = 2;
    options.progress_seconds = 0.01;
    // The number of calls isn't checked, so the test holds even where the question ends before the
    // first interval is over.
    int calls = 0;
    options.progress_user = &calls;
    options.progress = [](void* user, uint64_t, uint64_t, double) -> int {
        ++*static_cast<int*>(user);
        return 0;
    };
    ASSERT_EQ(prefix4free_count_range(a, b, &options, &watched), PREFIX4FREE_OK) << prefix4free_last_error();
    EXPECT_EQ(watched, plain);
    // Keeps two equal zeros from passing as agreement.
    EXPECT_GT(plain, 0u);
}

}  // namespace
