// SPDX-License-Identifier: BSD-2-Clause
// The values of a range written by the walk of each kernel that runs here:
// the brute force's below 2^28, and the reference kernel's on windows deep
// down whose ends lie off the subtrees' and the blocks' bounds; the first
// `limit` of them when fewer are wanted, nothing written past them. Then
// the n-th member at its bounds and at the first member of the first
// level past the known counts, and the counts in windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/failure.hpp"
#include "count/config.hpp"
#include "count/core.hpp"
#include "count/kernels/value_stream.hpp"
#include "count/known_counts.hpp"
#include "count/members_by_definition.hpp"
#include "count/questions.hpp"
#include "count/range_plan.hpp"
#include "questions_support.hpp"

using namespace prefix4free;
using namespace prefix4free::counter;

namespace {

using questions_support::brute;
using questions_support::brute_values;
using questions_support::p2;

RangeOptions options_of(Kernel kernel, unsigned threads) {
    RangeOptions o;
    o.kernel = kernel;
    o.threads = threads;
    return o;
}

struct Window {
    std::string name;
    std::uint64_t a, b;
};

// Below 2^28: single values, whole and cut levels, the ends of the values'
// chunks (2^20 members) and of subtrees (2^20 values at level 28).
const Window shallow_windows[] = {
    {"One_1", 1, 1},
    {"ShallowLevels", 1, 200},
    {"UpTo_2to22", 1, p2(22)},
    {"Level28Whole", p2(27), p2(28) - 1},
    {"Level28SubtreeEdge", p2(27) + 5 * p2(20) - 517, p2(27) + 5 * p2(20) + 513},
    {"AcrossLevels_21_to_24", p2(20) - 63, p2(23) + 65},
    {"PastOneChunk", p2(26) + 12345, p2(26) + 3 * p2(20) + 4321},
};

// Deep windows at level 40, 50, 62 and 63: around a subtree's end (a
// random one near a member), off it by odd amounts; inside one block; and
// the very end of the values.
std::vector<Window> deep_windows() {
    std::mt19937_64 random(4050);
    std::vector<Window> windows;
    for (const int level : {40, 50, 62, 63}) {
        const std::uint64_t span = p2(6 + level - split_level_for(level));
        const std::uint64_t near = next_member(level_start(level) + random() % (level_start(level) / 2)).value();
        const std::uint64_t edge = std::min(near - near % span + span, level_last(level) - p2(22));
        const std::string at = "Level" + std::to_string(level);
        windows.push_back({at + "_AcrossASubtreesEnd", edge - p2(20) - 37, edge + p2(20) + 515});
        windows.push_back({at + "_JustPastASubtreesStart", edge + 1, edge + 4095});
        windows.push_back({at + "_InOneBlock", near + 3, near + 60});
        windows.push_back({at + "_NearAMember", near - 777, near + 3 * p2(19) + 1});
    }
    windows.push_back({"TheLast2To22Values", largest_value - p2(22) + 1, largest_value});
    windows.push_back({"TheLastValue", largest_value, largest_value});
    return windows;
}

std::string kernel_case_name(const testing::TestParamInfo<Kernel>& info) { return kernel_name(info.param); }

class ValuesByKernel : public testing::TestWithParam<Kernel> {};

TEST_P(ValuesByKernel, AreTheBruteForcesBelow2To28) {
    for (const Window& w : shallow_windows) {
        const std::vector<std::uint64_t> want = brute_values(w.a, w.b);
        for (const unsigned threads : {1u, 5u}) {
            EXPECT_EQ(members_in(w.a, w.b, options_of(GetParam(), threads)), want) << w.name << ", " << threads;
        }
    }
}

TEST_P(ValuesByKernel, AreTheReferenceKernelsDeepDown) {
    std::uint64_t all = 0;
    for (const Window& w : deep_windows()) {
        const std::vector<std::uint64_t> want = members_in(w.a, w.b, options_of(reference_kernel, 1));
        all += want.size();
        ASSERT_EQ(want.size(), count_range(w.a, w.b, options_of(reference_kernel, 2))) << w.name;
        EXPECT_EQ(members_in(w.a, w.b, options_of(GetParam(), 4)), want) << w.name;
        // The same values handed over in chunks.
        std::vector<std::uint64_t> chunked;
        for_each_member(w.a, w.b, [&](const std::uint64_t* v, std::size_t n) {
            chunked.insert(chunked.end(), v, v + n);
            return true;
        }, options_of(GetParam(), 3));
        EXPECT_EQ(chunked, want) << w.name;
    }
    EXPECT_GT(all, 100000u) << "the deep windows hold too few members to test anything";
}

// Past config::streamed_values_least values on config::streamed_values_threads
// threads the walk hands its values on through a buffer of its own by
// stores that bypass the caches, in whole lines of the output: against the
// same values written in chunks on one thread, which are too few for that,
// into outputs starting at offsets within a line, with guards around them.
// A target without such stores writes straight into the output, tested
// above. Ranges where the last level comes from the blocks
// (level 41) and from the tail (level 63), and across two levels.
TEST_P(ValuesByKernel, AreTheSameStreamedPastTheCaches) {
    if (!ValueStream::bypasses_caches) GTEST_SKIP() << "no stores that bypass the caches on this target";
    const std::uint64_t wanted = config::streamed_values_least + 12345;
    constexpr std::uint64_t guard = 0x5eed5eed5eed5eedull;
    for (const std::uint64_t from : {p2(40) + 3 * p2(36) + 11, 5918330390315147810u, p2(44) - 2 * p2(20)}) {
        std::vector<std::uint64_t> want;
        for_each_member(from, largest_value, [&](const std::uint64_t* v, std::size_t n) {
            want.insert(want.end(), v, v + std::min<std::size_t>(n, wanted - want.size()));
            return want.size() < wanted;
        }, options_of(fastest_kernel(), 1));  // the kernels agree on values unstreamed (above)
        ASSERT_EQ(want.size(), wanted) << from;
        const std::uint64_t to = want.back();
        const unsigned threads = config::streamed_values_threads;
        for (const std::size_t offset : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
            std::vector<std::uint64_t> out(offset + wanted + 16, guard);
            const std::uint64_t n = write_members(from, to, out.data() + offset, wanted, options_of(GetParam(), threads));
            ASSERT_EQ(n, wanted) << from << ", offset " << offset;
            EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin() + std::ptrdiff_t(offset)))
                << from << ", offset " << offset;
            EXPECT_TRUE(std::all_of(out.begin(), out.begin() + std::ptrdiff_t(offset), [](std::uint64_t v) { return v == guard; }) &&
                        std::all_of(out.end() - 16, out.end(), [](std::uint64_t v) { return v == guard; }))
                << "written outside the output: " << from << ", offset " << offset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Questions, ValuesByKernel, testing::ValuesIn(kernels_here()), kernel_case_name);

// ------------------------------------------------------------ fewer than all

struct LimitCase {
    std::string name;
    std::uint64_t limit;  // of the members of [0xaaaaaaa - 999, 0xaaaaaaa + 2^23]: some 3.1 million
    bool below_all = false;  // limit is how many fewer than all
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class ValuesUpToALimit : public testing::TestWithParam<LimitCase> {};

// More than two chunks (2^20 members each) of members, so that a limit
// falls inside a chunk, at its end or in a later one.
std::uint64_t all_size_of(std::uint64_t a, std::uint64_t b) { return brute().range(a, b); }

// A guard after the room: nothing is written past the first `limit`.
TEST_P(ValuesUpToALimit, AreTheFirstInOrderAndNothingPastThem) {
    constexpr std::uint64_t a = 0xaaaaaaa - 999, b = 0xaaaaaaa + p2(23);
    ASSERT_GT(all_size_of(a, b), 2 * p2(20));
    static const std::vector<std::uint64_t> all = brute_values(a, b);
    const std::uint64_t limit = GetParam().below_all ? all.size() - GetParam().limit : GetParam().limit;
    const std::uint64_t want = std::min<std::uint64_t>(limit, all.size());
    constexpr std::uint64_t guard = 0x5eed5eed5eed5eedull;
    for (const unsigned threads : {1u, 6u}) {
        const RangeValues values(a, b, options_of(fastest_kernel(), threads), limit);
        ASSERT_EQ(values.size(), want) << threads;
        std::vector<std::uint64_t> out(want + 64, guard);
        values.write(out.data());
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + std::ptrdiff_t(want), all.begin())) << threads;
        EXPECT_TRUE(std::all_of(out.begin() + std::ptrdiff_t(want), out.end(), [](std::uint64_t v) { return v == guard; }))
            << "written past the limit, on " << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Questions, ValuesUpToALimit,
    testing::Values(LimitCase{"None", 0}, LimitCase{"One", 1}, LimitCase{"OneWord", 64}, LimitCase{"OneWordAndOne", 65},
                    LimitCase{"OneChunkLessOne", p2(20) - 1}, LimitCase{"OneChunk", p2(20)},
                    LimitCase{"OneChunkAndOne", p2(20) + 1}, LimitCase{"Odd", 1234567},
                    LimitCase{"AllButOne", 1, true}, LimitCase{"All", 0, true},
                    LimitCase{"MoreThanAll", ~std::uint64_t(0)}),
    [](const testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

// ------------------------------------------------------------ the n-th

TEST(NthBounds, PastTheMostMembersIsRefusedAtOnceWithTheBound) {
    const std::string bound = std::to_string(most_members());
    for (const std::uint64_t n : {most_members() + 1, largest_value, ~std::uint64_t(0)}) {
        try {
            nth_member(n);
            ADD_FAILURE() << n << " taken";
        } catch (const Failure& e) {
            EXPECT_EQ(e.status(), config::exit_usage) << n;
            EXPECT_NE(std::string(e.what()).find(bound), std::string::npos) << e.what();
        }
    }
    // The bound itself: the known counts, then each level at most twice the one before.
    std::uint64_t most = 1, level_most = 0;
    for (int level = 2; level <= 63; ++level) {
        level_most = level <= known_last_level ? known_count(level) : 2 * level_most;
        most += level_most;
    }
    EXPECT_EQ(most_members(), most);
}

// The index one past the members to the last known level is the first of
// the next, the first level past the known counts: counted subtree by
// subtree only as far as it lies, not the whole level. A search from the
// definition finds it too.
TEST(NthBounds, TheFirstMemberPastTheKnownCountsIsTheDefinitionsFirst) {
    // Each thread counts a whole subtree before the question ends: two are enough.
    const RangeOptions options = options_of(fastest_kernel(), 2);
    const std::uint64_t before = count_up_to(level_last(known_last_level), options);
    const std::uint64_t first = members_by_definition::first_member_of_level(known_last_level + 1);
    EXPECT_EQ(nth_member(before + 1, options), first);
    EXPECT_EQ(count_up_to(first, options), before + 1);
}

TEST(NthBounds, AgreesWithTheCountingFunctionAtRandomIndicesToLevel38) {
    const RangeOptions options = options_of(fastest_kernel(), 4);
    const std::uint64_t most = count_up_to(level_last(38), options);
    std::mt19937_64 random(38);
    for (int i = 0; i < 12; ++i) {
        const std::uint64_t n = 1 + random() % most;
        const std::uint64_t v = nth_member(n, options);
        EXPECT_TRUE(is_member(v)) << n;
        EXPECT_EQ(count_up_to(v, options), n) << n;
    }
}

// ------------------------------------------------------------ windows

struct WindowsCase {
    std::string name;
    std::uint64_t a, b, windows;
};

void PrintTo(const WindowsCase& c, std::ostream* os) { *os << c.name; }

class CountWindows : public testing::TestWithParam<WindowsCase> {};

// Each window is the range count over its ends (the brute force's below
// 2^28), they add up to the range's, all equal in width but the last,
// which takes the remainder.
TEST_P(CountWindows, AreTheRangesOfTheirEndsAndAddUp) {
    const WindowsCase& c = GetParam();
    RangeOptions options;
    options.threads = 3;
    const std::vector<std::uint64_t> counts = count_windows(c.a, c.b, c.windows, options);
    ASSERT_EQ(counts.size(), c.windows);
    const std::uint64_t width = (c.b - c.a + 1) / c.windows;
    for (std::uint64_t i = 0; i < c.windows; ++i) {
        const std::uint64_t lo = c.a + i * width, hi = i + 1 == c.windows ? c.b : lo + width - 1;
        EXPECT_EQ(window_start(c.a, c.b, c.windows, i), lo);
        const std::uint64_t want = c.b < p2(28) ? brute().range(lo, hi) : count_range(lo, hi, options);
        EXPECT_EQ(counts[i], want) << "window " << i << ": [" << lo << ", " << hi << "]";
    }
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::uint64_t(0)), count_range(c.a, c.b, options));
}

INSTANTIATE_TEST_SUITE_P(
    Questions, CountWindows,
    testing::Values(WindowsCase{"OneWindow", 5, 100000, 1}, WindowsCase{"OneValueEach", 10, 73, 64},
                    WindowsCase{"RemainderInTheLast", 1, p2(27) + 12345, 7},
                    WindowsCase{"AcrossLevels", 1000, p2(24) + 3, 10},
                    WindowsCase{"Deep", p2(52) + 123456789, p2(52) + 123456789 + p2(24), 8},
                    WindowsCase{"AtTheEnd", largest_value - 1000000, largest_value, 3}),
    [](const testing::TestParamInfo<WindowsCase>& info) { return info.param.name; });

TEST(CountWindowsRefused, NoneOrMoreThanTheValues) {
    for (const auto& [a, b, windows] :
         std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>{{1, 10, 0}, {1, 10, 11}, {5, 5, 2}, {0, 5, 1}}) {
        try {
            count_windows(a, b, windows);
            ADD_FAILURE() << a << ".." << b << " in " << windows;
        } catch (const Failure& e) {
            EXPECT_EQ(e.status(), config::exit_usage);
        }
    }
}

}  // namespace

// Readable values of the kernel parameter in ctest's listing.
namespace prefix4free::counter {
void PrintTo(Kernel kernel, std::ostream* os) { *os << kernel_name(kernel); }
}  // namespace prefix4free::counter
