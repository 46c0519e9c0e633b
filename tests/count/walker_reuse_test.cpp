// SPDX-License-Identifier: BSD-2-Clause
// A walker kept from one walk to the next, as the questions keep theirs, in
// any order of words: a range, a lower one and the first again; ascending
// with gaps; descending; each word twice; shuffled. Every walk of each
// kernel that runs here, for counts and for values, against the brute force
// (or, past its levels, a fresh walker of the portable kernel, whose sieves
// start anew at every walk), with the default windows and the second
// pass's, whose last levels' cells start elsewhere. Then the questions,
// which keep their walkers from one call to the next: calls in turn
// against the brute force.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "count/core.hpp"
#include "count/questions.hpp"
#include "count/kernels/kernel.hpp"
#include "count/range_plan.hpp"
#include "questions_support.hpp"

using namespace prefix4free;
using namespace prefix4free::counter;

// A kernel's name in ctest's listing (defined with the values' tests, in
// this binary too).
namespace prefix4free::counter {
void PrintTo(Kernel kernel, std::ostream* os);
}  // namespace prefix4free::counter

namespace {

using questions_support::brute;
using questions_support::brute_bits;
using questions_support::brute_values;
using questions_support::p2;

// One walk: the levels of its walker, the word of the start level and the
// survivors in it whose subtrees it walks.
struct Walk {
    int start, last;
    std::uint64_t word, mask;
};

// The walks of a range's part, in the questions' order: its runs' subtrees
// (the empty ones left out, as there is nothing below them) and the nodes
// along its ends.
std::vector<Walk> walks_in(const LevelPart& part) {
    std::vector<Walk> walks;
    for (const RangePiece& piece : part.pieces) {
        if (piece.level == part.level) continue;  // members themselves: no walk
        if (!piece.is_run()) {
            walks.push_back({piece.level, part.level, piece.word, piece.mask});
            continue;
        }
        for (std::uint64_t place = piece.from; place < piece.to; ++place)
            if (const std::uint64_t root = part.plan->root_of(place))
                walks.push_back({piece.level, part.level, part.plan->word_of(place), root});
    }
    return walks;
}

// What a walk must give: its counts and its values, by the brute force
// where the level lies below it, else by a fresh portable walker.
struct Expected {
    LevelCounts counts{};
    std::vector<std::uint64_t> values;
};

Expected expected_of(const Walk& walk, std::uint64_t window_words) {
    Expected e;
    if (walk.last < brute_bits) {
        for (std::uint64_t m = walk.mask; m; m &= m - 1) {
            const std::uint64_t node = walk.word * 64 + std::uint64_t(std::countr_zero(m));
            for (int d = walk.start + 1; d <= walk.last; ++d) {
                const std::uint64_t first = node << (d - walk.start), last = ((node + 1) << (d - walk.start)) - 1;
                e.counts[std::size_t(d)] += brute().range(first, last);
                if (d == walk.last)
                    for (std::uint64_t v = first; v <= last; ++v)
                        if (brute().member(v)) e.values.push_back(v);
            }
        }
        return e;
    }
    make_subtree_walker(reference_kernel, walk.start, walk.last, window_words)->walk(walk.word, walk.mask, e.counts);
    e.values.resize(e.counts[std::size_t(walk.last)]);
    const auto values = make_subtree_walker(reference_kernel, walk.start, walk.last, window_words, WalkerUse::values);
    values->write_values(walk.word, walk.mask, e.values.data());
    return e;
}

// Two ranges of a level, the second below the first, each across the end
// of a subtree of the level's plan and wide enough for a run of whole ones.
struct LevelCase {
    const char* name;
    int level;
};
const LevelCase level_cases[] = {
    // The last levels' sieves read words of a level whose cells start
    // before word 0: their origin lies past the level's last word.
    {"Level13", 13},
    {"Level17", 17},
    {"Level21", 21},
    {"Level22", 22},
    // Their cells from the origin on.
    {"Level27", 27},
    // Deep: every prime's multiples carried across gaps and back.
    {"Level40", 40},
};

struct WindowCase {
    const char* name;
    std::uint64_t words;
};
const WindowCase window_cases[] = {
    {"DefaultWindows", config::window_words},
    {"SecondPassWindows", config::check_window_words},
};

// The walks of one order, from the walks of the higher range and of the
// lower one.
struct Order {
    const char* name;
    std::function<std::vector<Walk>(const std::vector<Walk>& high, const std::vector<Walk>& low)> walks;
};

std::vector<Walk> joined(std::initializer_list<const std::vector<Walk>*> parts) {
    std::vector<Walk> all;
    for (const std::vector<Walk>* p : parts) all.insert(all.end(), p->begin(), p->end());
    return all;
}

const Order orders[] = {
    {"TheRangeThenALowerOneThenTheFirstAgain",
     [](const auto& high, const auto& low) { return joined({&high, &low, &high}); }},
    {"AscendingWithGaps",
     [](const auto& high, const auto& low) {
         const std::vector<Walk> all = joined({&low, &high});
         std::vector<Walk> every_other;
         for (std::size_t i = 0; i < all.size(); i += 2) every_other.push_back(all[i]);
         return every_other;
     }},
    {"Descending",
     [](const auto& high, const auto& low) {
         std::vector<Walk> all = joined({&low, &high});
         std::reverse(all.begin(), all.end());
         return all;
     }},
    {"EachWordTwice",
     [](const auto& high, const auto& low) {
         std::vector<Walk> twice;
         for (const Walk& w : joined({&high, &low})) twice.insert(twice.end(), {w, w});
         return twice;
     }},
    {"Shuffled",
     [](const auto& high, const auto& low) {
         std::vector<Walk> all = joined({&high, &low, &high});
         std::shuffle(all.begin(), all.end(), std::mt19937_64(37));
         return all;
     }},
};

class WalkerReuse : public testing::TestWithParam<std::tuple<Kernel, LevelCase, WindowCase>> {};

TEST_P(WalkerReuse, EveryWalkInAnyOrderIsAsIfTheWalkerWereNew) {
    const auto& [kernel, level_case, window] = GetParam();
    const int level = level_case.level;
    CountJob job;
    job.last_level = level;
    job.threads = 1;
    job.kernel = kernel;
    const auto plan = std::make_shared<const Plan>(make_plan(job));
    // A subtree's values; a range of two and a half of them (a quarter of
    // the level at most) around a point of the level, off the subtrees'
    // and the blocks' bounds.
    const std::uint64_t span = std::uint64_t(1) << (6 + level - plan->split_level());
    const std::uint64_t start = level_start(level), width = std::min(span / 2 * 5, start / 4);
    auto range_walks = [&](std::uint64_t at) {
        return walks_in(level_part(level, at - width / 2 - 37, std::min(at + width / 2 + 515, level_last(level)), plan));
    };
    const std::vector<Walk> high = range_walks(start + start / 5 * 3), low = range_walks(start + start / 5);
    ASSERT_GT(high.size(), 3u);
    ASSERT_GT(low.size(), 3u);

    std::map<std::tuple<int, std::uint64_t, std::uint64_t>, Expected> expected;
    auto expected_for = [&](const Walk& w) -> const Expected& {
        const auto key = std::make_tuple(w.start, w.word, w.mask);
        auto it = expected.find(key);
        if (it == expected.end()) it = expected.emplace(key, expected_of(w, window.words)).first;
        return it->second;
    };
    // Room for every value below any walk's nodes, so that a walker that
    // writes too many is caught rather than written past its room.
    std::size_t room = 0;
    for (const std::vector<Walk>* walks : {&high, &low})
        for (const Walk& w : *walks)
            room = std::max(room, std::size_t(std::popcount(w.mask)) << (w.last - w.start));
    std::vector<std::uint64_t> values(room);
    // Each order with walkers of its own, up to its first walk amiss.
    auto walk_in_order = [&](const Order& order) {
        const std::vector<Walk> walks = order.walks(high, low);
        std::map<int, std::unique_ptr<SubtreeWalker>> counts_walkers, values_walkers;
        for (std::size_t i = 0; i < walks.size(); ++i) {
            const Walk& w = walks[i];
            const Expected& want = expected_for(w);
            std::unique_ptr<SubtreeWalker>& counter = counts_walkers[w.start];
            if (!counter) counter = make_subtree_walker(kernel, w.start, w.last, window.words);
            LevelCounts counts{};
            counter->walk(w.word, w.mask, counts);
            ASSERT_EQ(counts, want.counts) << order.name << ": walk " << i << " of " << walks.size() << ", level "
                                           << w.start << " word " << w.word << " mask " << w.mask;
            std::unique_ptr<SubtreeWalker>& writer = values_walkers[w.start];
            if (!writer) writer = make_subtree_walker(kernel, w.start, w.last, window.words, WalkerUse::values);
            const std::uint64_t* const end = writer->write_values(w.word, w.mask, values.data());
            ASSERT_EQ(std::vector<std::uint64_t>(values.cbegin(), values.cbegin() + (end - values.data())), want.values) << order.name << ": values of walk " << i << " of " << walks.size()
                                           << ", level " << w.start << " word " << w.word << " mask " << w.mask;
        }
    };
    for (const Order& order : orders) walk_in_order(order);
}

// ------------------------------------------------------------ calls

// The questions keep their walkers from one call to the next: calls one
// after another, on one thread and on several, in the orders that a kept
// walker met amiss, each against the brute force.
struct CallsCase {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
};
const CallsCase calls_cases[] = {
    {"ARangeThenALowerOneThenTheFirstAgain_Level22",
     {{p2(21) + 1500000, p2(21) + 1900000}, {p2(21) + 300000, p2(21) + 700000}, {p2(21) + 1500000, p2(21) + 1900000}}},
    {"ARangeThenOneInsideIt_Level20", {{p2(19) + 1000, p2(20) - 1000}, {p2(19) + 200000, p2(19) + 200100}}},
    {"AscendingWithGaps_Level17To21",
     {{p2(16) + 5, p2(16) + 9000}, {p2(17) + 77, p2(17) + 40000}, {p2(18) + 3, p2(18) + 99999},
      {p2(20) + 12345, p2(20) + 600000}, {p2(20) + 800001, p2(21) - 1}}},
    {"DescendingAcrossLevels_Level27To13",
     {{p2(26) + 3 * p2(20), p2(26) + 5 * p2(20)}, {p2(22) - 5000, p2(22) + 5000}, {p2(12) + 100, p2(13) - 100}}},
};

class CallsInTurn : public testing::TestWithParam<std::tuple<Kernel, CallsCase>> {};

TEST_P(CallsInTurn, CountAndWriteTheBruteForcesMembers) {
    const auto& [kernel, calls] = GetParam();
    for (const unsigned threads : {1u, 4u}) {
        RangeOptions options;
        options.kernel = kernel;
        options.threads = threads;
        // Twice over: the second time every call finds walkers kept from
        // the others.
        for (int round = 0; round < 2; ++round)
            for (const auto& [a, b] : calls.ranges) {
                EXPECT_EQ(count_range(a, b, options), brute().range(a, b))
                    << "[" << a << ", " << b << "], " << threads << " threads, round " << round;
                EXPECT_EQ(members_in(a, b, options), brute_values(a, b))
                    << "[" << a << ", " << b << "], " << threads << " threads, round " << round;
            }
    }
}

// Questions asked from several threads at once share the kept walkers:
// each thread's calls, the cases' ranges in its own order, against the
// brute force.
TEST(CallsInTurn, FromSeveralThreadsAtOnce) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const CallsCase& c : calls_cases) ranges.insert(ranges.end(), c.ranges.begin(), c.ranges.end());
    constexpr int callers = 4;
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> wrong(callers);
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t)
        threads.emplace_back([&, t] {
            std::vector<std::pair<std::uint64_t, std::uint64_t>> mine = ranges;
            std::shuffle(mine.begin(), mine.end(), std::mt19937_64(std::uint64_t(t)));
            RangeOptions options;
            options.kernel = fastest_kernel();
            options.threads = unsigned(1 + t % 3);
            for (int round = 0; round < 3; ++round)
                for (const auto& [a, b] : mine)
                    if (count_range(a, b, options) != brute().range(a, b)) wrong[std::size_t(t)].push_back({a, b});
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < callers; ++t)
        EXPECT_TRUE(wrong[std::size_t(t)].empty())
            << "caller " << t << " miscounted " << wrong[std::size_t(t)].size() << " ranges, the first ["
            << wrong[std::size_t(t)].front().first << ", " << wrong[std::size_t(t)].front().second << "]";
}

void PrintTo(const CallsCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

std::string case_name(const testing::TestParamInfo<WalkerReuse::ParamType>& info) {
    return std::string(kernel_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name + "_" +
           std::get<2>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Walkers, WalkerReuse,
                         testing::Combine(testing::ValuesIn(kernels_here()), testing::ValuesIn(level_cases),
                                          testing::ValuesIn(window_cases)),
                         case_name);

INSTANTIATE_TEST_SUITE_P(Questions, CallsInTurn,
                         testing::Combine(testing::ValuesIn(kernels_here()), testing::ValuesIn(calls_cases)),
                         [](const testing::TestParamInfo<CallsInTurn::ParamType>& info) {
                             return std::string(kernel_name(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
