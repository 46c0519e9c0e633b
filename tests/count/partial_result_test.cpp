// SPDX-License-Identifier: BSD-2-Clause
// Partial results (count/partial_result.hpp): read back as written, refused
// when malformed or beyond what their subtrees hold, and merged only whole.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "count/core.hpp"
#include "count/count_levels.hpp"
#include "count/kernels/kernel.hpp"
#include "count/kernels/sieve.hpp"
#include "count/key_value_text.hpp"
#include "count/partial_result.hpp"
#include "count/sample_check.hpp"
#include "count/subtrees.hpp"
#include "common/fourth_power.hpp"
#include "common/failure.hpp"
#include "test_support.hpp"
#include "count_app/merge.hpp"
#include "count_app/output.hpp"
#include "count_app/status.hpp"

using namespace prefix4free;
using namespace prefix4free::counter;
using namespace prefix4free::count_app;

using testing_support::ScratchDir;

namespace {


// ------------------------------------------------------------ partial results

// Counts that could be true: shard 0 has level k's count k, the others
// nothing down to the split, then 10 * shard + k where the shard has a
// subtree and nothing where it has none. Counted by the portable kernel.
Partial sample_partial(std::uint64_t shard, std::uint64_t shards, int last_level = 5) {
    Partial p;
    p.last_level = last_level;
    p.split_level = 7;
    p.shard = shard;
    p.shards = shards;
    p.counted_by.add("portable");
    CountJob job;
    job.last_level = last_level;
    job.split_level = p.split_level;
    job.shard = shard;
    job.shards = shards;
    const bool has_subtrees = !make_plan(job).subtrees().empty();
    for (int level = 2; level <= last_level; ++level)
        p.counts[std::size_t(level)] = level <= p.split_level ? (shard == 0 ? std::uint64_t(level) : 0)
                                       : has_subtrees         ? 10 * shard + std::uint64_t(level)
                                                              : 0;
    // The one subtree of split 7, where the shard has it, holds all below.
    if (has_subtrees && last_level > p.split_level) {
        std::uint64_t below = 0;
        for (int level = p.split_level + 1; level <= last_level; ++level) below += p.counts[std::size_t(level)];
        p.totals = {below};
    }
    return p;
}

TEST(CountShard, PartialResultsReadBackAsWritten) {
    const Partial p = sample_partial(3, 7, 63);
    const Partial q = parse_partial(format_partial(p), "part");
    EXPECT_EQ(q.version, p.version);
    EXPECT_EQ(q.last_level, 63);
    EXPECT_EQ(q.split_level, 7);
    EXPECT_EQ(q.shard, 3u);
    EXPECT_EQ(q.shards, 7u);
    EXPECT_EQ(q.counts, p.counts);
    EXPECT_EQ(q.counted_by, p.counted_by);
}

TEST(CountShard, MalformedPartialResultsAreRefused) {
    const std::string good = format_partial(sample_partial(0, 2));
    struct Case {
        std::string from, to;
    };
    const Case cases[] = {
        {"partial 5", "partial 6"},      {"partial 5", "partial"},      {"prefix4free-count", "prefix4free"},
        {"levels 5", "levels 64"},       {"levels 5", "levels 1"},      {"levels 5", "levels five"},
        {"split 7", "split 25"},         {"shard 0 of 2", "shard 2 of 2"}, {"shard 0 of 2", "shard 0 of 0"},
        {"shard 0 of 2", "shard 0/2"},   {"count 3 3\n", "count 4 3\n"}, {"count 3 3\n", "count 3 -3\n"},
        {"count 3 3\n", "count 3  3\n"}, {"count 3 3\n", "count 3 18446744073709551616\n"},
        {"count 5 5\n", ""},              {"end\n", ""},                 {"end\n", "end\nmore\n"},
        {good, ""},                      {"kernels portable\n", ""},    {"kernels portable", "kernels"},
        {"kernels portable", "kernels Portable"}, {"kernels portable", "kernels portable portable"},
        {"kernels portable", "kernels portable  avx2"}, {"kernels portable", "kernel portable"},
    };
    for (const Case& c : cases) {
        std::string text = good;
        const std::size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, c.from.size(), c.to);
        EXPECT_THROW(parse_partial(text, "part"), Failure) << c.from << " -> " << c.to;
    }
}

// A line that is there but wrong is named by its own number; a missing one
// by the number it would have had.
TEST(CountShard, MessagesNameTheLineAtFault) {
    const Partial sample = sample_partial(1, 8, 10);
    const std::string good = format_partial(sample);
    const std::uint64_t good_count_10 = sample.counts[10];
    struct Case {
        std::string from, to;
        int line;
    };
    const Case cases[] = {
        {good, "garbage\n", 1},
        {"partial 5", "partial 7", 1},
        {"levels 10", "levels 99", 2},
        {"split 7", "split 3", 3},
        {"shard 1 of 8", "shard 9 of 8", 4},
        {"kernels portable", "kernels -", 5},
        {"count 2 0", "count 3 0", 6},
        {"count 10 " + std::to_string(good_count_10), "count 99 1", 14},
        {"end\n", "end\n\nmore\n", 21},  // after the four lines of the checks
        {"levels 10\n" + good.substr(good.find("split")), "levels 10\n", 3},  // ends early
        {"end\n", "", 19},
    };
    for (const Case& c : cases) {
        std::string text = good;
        const std::size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, c.from.size(), c.to);
        try {
            parse_partial(text, "part");
            ADD_FAILURE() << c.to << " was taken";
        } catch (const Failure& e) {
            EXPECT_EQ(std::string(e.what()).rfind("part: line " + std::to_string(c.line) + ": ", 0), 0u)
                << c.from << " -> " << c.to << ": " << e.what();
        }
    }
}

TEST(CountShard, MergeNeedsEveryShardOnceOfOneCount) {
    const std::vector<Partial> all = {sample_partial(0, 3, 10), sample_partial(1, 3, 10), sample_partial(2, 3, 10)};
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    const LevelCounts merged = merge_partials({all[2], all[0], all[1]}, names);
    // Split 7 has one subtree: its shard alone counts below the split.
    const auto owner = std::find_if(all.begin(), all.end(), [](const Partial& p) { return p.counts[8] != 0; });
    ASSERT_NE(owner, all.end());
    for (int level = 2; level <= 10; ++level)
        EXPECT_EQ(merged[std::size_t(level)],
                  level <= 7 ? std::uint64_t(level) : 10u * owner->shard + std::uint64_t(level));

    Partial other_level = all[1];
    other_level.last_level = 11;
    Partial other_count = all[1];
    other_count.shards = 4;
    Partial other_split = all[1];
    other_split.split_level = 8;
    const std::vector<std::vector<Partial>> refused = {
        {all[0], all[1]},                    // one missing
        {all[0], all[1], all[1]},            // one twice, so another is missing
        {all[0], all[1], all[2], all[2]},    // one twice
        {all[0], other_level, all[2]},       // parts of different counts
        {all[0], other_count, all[2]},
        {all[0], other_split, all[2]},
        {},
    };
    for (std::size_t i = 0; i < refused.size(); ++i) EXPECT_THROW(merge_partials(refused[i], names), Failure) << i;
}

// ------------------------------------------------------------ counts beyond the shard's subtrees

// A shard of a count to level 20 split at 12, of 64 shards: 32 subtrees, so
// some shards have none and others one or two.
struct SubtreeBound {
    const char* name;
    bool with_subtrees;  // the shard picked has subtrees (else none)
    int level;           // the level changed
    // The count set there, from the shard's subtrees; within the level's
    // values and, below the split's next level, not held by twice the one above.
    std::uint64_t (*count)(std::uint64_t subtrees);
};

void PrintTo(const SubtreeBound& c, std::ostream* os) { *os << c.name; }

class PartialBeyondItsSubtrees : public testing::TestWithParam<SubtreeBound> {};

// A part whose counts no subtree of its shard can explain is refused, naming
// the level's line (level k on line k + 4).
TEST_P(PartialBeyondItsSubtrees, IsRefusedNamingTheLevel) {
    const SubtreeBound& c = GetParam();
    CountJob job;
    job.last_level = 20;
    job.split_level = 12;
    job.shards = 64;
    while (make_plan(job).subtrees().empty() == c.with_subtrees) ++job.shard;
    ASSERT_LT(job.shard, job.shards);
    LevelCounts counts{};
    if (c.with_subtrees) counts = count_levels(job);
    counts[std::size_t(c.level)] = c.count(make_plan(job).subtrees().size());
    CountedBy by;
    by.add("portable");
    const std::string text = format_partial(partial_of(make_plan(job), counts, by));
    try {
        parse_partial(text, "part");
        ADD_FAILURE() << "taken:\n" << text;
    } catch (const Failure& e) {
        EXPECT_EQ(std::string(e.what()).rfind("part: line " + std::to_string(c.level + 4) + ": count " +
                                                  std::to_string(c.level) + " ",
                                              0),
                  0u)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("cannot be true"), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartialBeyondItsSubtrees,
    testing::Values(SubtreeBound{"AShardWithNoSubtreeCountsBelowTheSplit", false, 13, [](std::uint64_t) { return std::uint64_t(1); }},
                    SubtreeBound{"AShardWithNoSubtreeCountsTheLastLevel", false, 20, [](std::uint64_t) { return std::uint64_t(5); }},
                    SubtreeBound{"MoreThanItsSubtreesHold", true, 13,
                                 [](std::uint64_t subtrees) { return subtrees * 64 * 2 + 1; }}),
    [](const testing::TestParamInfo<SubtreeBound>& info) { return std::string(info.param.name); });

// The largest counts the subtrees can hold are taken.
TEST(CountShard, CountsUpToWhatItsSubtreesHoldAreTaken) {
    LevelCounts counts{};
    counts[13] = 3 * 64 * 2;
    counts[14] = 3 * 64 * 4;
    EXPECT_EQ(beyond_subtrees(counts, 14, 12, 12, 3).level, 0);
    EXPECT_EQ(beyond_subtrees(counts, 14, 12, 12, 2).level, 13);
    counts[13] = 0;
    EXPECT_EQ(beyond_subtrees(counts, 14, 12, 12, 2).level, 14);
    EXPECT_EQ(beyond_subtrees(LevelCounts{}, 63, 7, 7, 0).level, 0);
    // 2^17 subtrees at split 24 hold 2^23 x 2^39 = 2^62 values at level 63.
    LevelCounts deepest{};
    deepest[63] = std::uint64_t(1) << 62;
    EXPECT_EQ(beyond_subtrees(deepest, 63, 24, 24, std::uint64_t(1) << 17).level, 0);
    deepest[63] += 1;
    EXPECT_EQ(beyond_subtrees(deepest, 63, 24, 24, std::uint64_t(1) << 17).level, 63);
    deepest[63] = ~std::uint64_t(0);
    EXPECT_EQ(beyond_subtrees(deepest, 63, 7, 7, std::uint64_t(1) << 17).level, 0) << "a bound past 64 bits wrapped";
}

}  // namespace
