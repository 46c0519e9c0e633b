// SPDX-License-Identifier: BSD-2-Clause
// The walk (count_plan and its workers) against a brute force, the known
// counts and itself: any split, thread count, order and shard; a stop.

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
#include "count_app/output.hpp"
#include "count_support.hpp"

using namespace prefix4free;
using namespace prefix4free::counter;
using namespace prefix4free::count_app;

using testing_support::ScratchDir;
using testing_support::trial_division_counts;

namespace {

// Checks the tree walk from three sides: against trial division up to level 20, against literal
// counts up to level 28, and against itself when the same job is cut up differently. Jobs go
// through one helper that fixes the reference kernel, or drive a subtree walker by hand on the
// roots left by the upper levels. Both ways yield one count per level, so results can be compared
// whole or added up level by level. The stop test instead interrupts a long job and recounts just
// the subtrees reported finished.
const std::string count_binary = PREFIX4FREE_COUNT_BINARY;
// Every level's report is four lines of 52, 52, 37 and 2 bytes.
constexpr std::size_t report_bytes = 143;

// ------------------------------------------------------------ references

const std::vector<std::uint64_t>& reference() {
    // Trial division runs once, at the first call, and later calls share the result. The index is
    // the level itself, so no test may look up a level above 20.
    static const std::vector<std::uint64_t> counts = trial_division_counts(20);
    return counts;
}



// ------------------------------------------------------------ the walk

// The reference kernel's counts of a job.
LevelCounts count(int last_level, int split_level, unsigned threads, std::uint64_t shard = 0,
                  std::uint64_t shards = 1) {
    return count_support::count_with(reference_kernel, last_level, split_level, threads, shard, shards);
}

TEST(CountWalk, MatchesBruteForceForEverySplitAndThreadCount) {
    struct Case {
        int last_level, split_level;
        unsigned threads;
    };
    // Besides ordinary splits, the cases hold splits below the last level (3 with split 7, 20 with
    // split 24), splits equal to it, and more threads than subtrees: split 8 has 2 subtrees for 3
    // threads.
    const Case cases[] = {
        {2, 7, 1},   {3, 7, 1},   {6, 7, 2},    {7, 7, 1},    {8, 7, 1},    {8, 8, 3},   {9, 8, 2},
        {13, 7, 1},  {13, 10, 4}, {13, 20, 2},  {20, 7, 1},   {20, 7, 4},   {20, 8, 3},  {20, 12, 5},
        {20, 19, 2}, {20, 20, 1}, {20, 24, 3},  {19, 14, 64},
    };
    for (const Case& c : cases) {
        const LevelCounts got = count(c.last_level, c.split_level, c.threads);
        for (int level = 0; level <= config::max_level; ++level) {
            // Levels outside 2 to last_level must stay zero, so a count to 13 that spills into
            // level 14 fails. The condition also keeps the lookup within the reference's 20
            // levels.
            const std::uint64_t want = level >= 2 && level <= c.last_level ? reference()[std::size_t(level)] : 0;
            ASSERT_EQ(got[std::size_t(level)], want)
                << "level " << level << " of a count to " << c.last_level << ", split " << c.split_level
                << ", " << c.threads << " threads";
        }
    }
}

TEST(CountWalk, GivesTheKnownCountsAndSums) {
    const LevelCounts got = count(28, default_split_level(28), 4);
    const std::uint64_t known[] = {2, 4, 8, 15, 29, 55, 105, 201, 383, 733, 1401};
    for (int level = 2; level <= 12; ++level) EXPECT_EQ(got[std::size_t(level)], known[level - 2]) << level;
    // From here on the levels lie past the brute force, so the literals are the only check.
    EXPECT_EQ(got[24], 3329828u);
    EXPECT_EQ(got[27], 23248894u);
    EXPECT_EQ(got[28], 44435370u);
    const std::string report = report_text(got, 28);
    // Reports start at level 2, and 104 skips a report's first two lines of 52 bytes. For level 24
    // that is 22 * 143 + 104 = 3250, the start of the SUM line.
    EXPECT_EQ(report.substr((24 - 2) * report_bytes + 104, 31), " SUM         8.3226457834243774");
    EXPECT_EQ(report.substr((28 - 2) * report_bytes + 104, 31), " SUM         9.0323256701231003");
}

TEST(CountWalk, SubtreesInAnyOrderGiveTheSameCounts) {
    const int split = 12, last = 20;
    const UpperLevels top = walk_upper_levels(split, last);
    // Both start from the upper levels' counts because walk() adds to the array it is given.
    LevelCounts forward = top.counts, backward = top.counts;
    // One walker for each order, so nothing kept from the forward walks can reach the backward
    // ones.
    const auto a = make_subtree_walker(reference_kernel, split, last), b = make_subtree_walker(reference_kernel, split, last);
    const std::uint64_t first = subtree_count(split);  // the first word of the split level
    for (std::uint64_t i = 0; i < top.roots.size(); ++i) a->walk(first + i, top.roots[i], forward);
    // The test comes before the decrement, so the unsigned index runs from size - 1 down to 0 and
    // the loop ends without using a wrapped value.
    for (std::uint64_t i = top.roots.size(); i-- > 0;) b->walk(first + i, top.roots[i], backward);
    EXPECT_EQ(forward, backward);
    for (int level = 2; level <= last; ++level) EXPECT_EQ(forward[std::size_t(level)], reference()[std::size_t(level)]);
}

TEST(CountWalk, ShardsAddUpToTheWhole) {
    for (int split : {7, 12}) {
        const LevelCounts whole = count(20, split, 2);
        // Split 7 has a single subtree and split 12 has 32, so 32 shards get one each at split 12
        // and 33 leave one without any. The sum also shows that the upper levels are counted by
        // one shard only.
        for (std::uint64_t shards : {1, 2, 3, 32, 33}) {
            LevelCounts sum{};
            for (std::uint64_t s = 0; s < shards; ++s) {
                const LevelCounts part = count(20, split, 2, s, shards);
                for (std::size_t d = 0; d < sum.size(); ++d) sum[d] += part[d];
            }
            EXPECT_EQ(sum, whole) << shards << " shards, split " << split;
        }
    }
}

// A stop asked for with no stop callback (the library's way) must end the
// count and hand back what is finished, never end the process: the
// finished subtrees, whose counts are exactly theirs.
struct StopCase {
    const char* name;
    unsigned threads;
    std::uint64_t shard, shards;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class CountStop : public testing::TestWithParam<StopCase> {};

TEST_P(CountStop, WithoutAStopCallbackEndsTheCountWithWhatIsFinished) {
    const StopCase& c = GetParam();
    CountJob job;
    job.last_level = 36;  // seconds of work: the stop, asked for at once, comes long before the end
    job.split_level = default_split_level(job.last_level);
    job.threads = c.threads;
    job.shard = c.shard;
    job.shards = c.shards;
    CountControl control;
    control.stop_requested = [] { return true; };
    std::optional<FinishedSubtrees> stopped;
    try {
        count_levels(job, control);
    } catch (const CountStopped& e) {
        // Copied out, as the exception is gone once the handler ends.
        stopped = e.finished;
    }
    ASSERT_TRUE(stopped) << "the count did not throw CountStopped";
    const std::vector<std::uint64_t> mine = make_plan(job).subtrees();
    // done is indexed by place in the shard's own list, so the sizes must agree before the loop
    // below pairs the two.
    ASSERT_EQ(stopped->done.size(), mine.size());
    EXPECT_LT(stopped->done_count(), mine.size()) << "asked to stop at once, it counted everything";
    const UpperLevels top = walk_upper_levels(job.split_level, job.last_level);
    const auto walker = make_subtree_walker(reference_kernel, job.split_level, job.last_level);
    // Starts from zero, not from top.counts: a stopped count hands back the subtrees' share
    // without the upper levels.
    LevelCounts want{};
    // mine[k] is a subtree's number in the whole level, which picks its root and, added to the
    // level's first word, its word; k only picks its done flag.
    for (std::size_t k = 0; k < mine.size(); ++k)
        if (stopped->done[k]) walker->walk(subtree_count(job.split_level) + mine[k], top.roots[mine[k]], want);
    EXPECT_EQ(stopped->counts, want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CountStop,
    testing::Values(StopCase{"OneThread", 1, 0, 1}, StopCase{"FourThreads", 4, 0, 1},
                    StopCase{"AShardOtherThanTheFirst", 2, 2, 3}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Subtree sizes follow the prefix (small for prefixes near 10000..., and for
// numbers ending in zero bits), so shards of runs or of every N-th subtree
// differ by a third or more.
TEST(CountWalk, ShardsShareTheWorkEvenly) {
    for (std::uint64_t shards : {4, 7}) {
        std::vector<double> nodes;
        for (std::uint64_t s = 0; s < shards; ++s) {
            const LevelCounts part = count(32, default_split_level(32), 2, s, shards);
            // The sum over all levels stands for the shard's work, as it is the number of nodes
            // counted.
            double n = 0;
            for (std::uint64_t c : part) n += double(c);
            nodes.push_back(n);
        }
        double mean = 0;
        for (double n : nodes) mean += n / double(shards);
        // The tolerance is relative to the mean: with 4 shards, each must hold between 20% and 30%
        // of all nodes.
        for (std::uint64_t s = 0; s < shards; ++s)
            EXPECT_NEAR(nodes[s] / mean, 1.0, 0.2) << "shard " << s << " of " << shards;
    }
}

}  // namespace
