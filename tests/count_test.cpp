// SPDX-License-Identifier: BSD-2-Clause
// prefix4free-count: its sieve against the literal predicate, its walk
// against a brute-force reference and the known counts, its partial results,
// and the built program against prefix4free's own report.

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

#include "count/kernels/kernel.hpp"
#include "count/key_value_text.hpp"
#include "count/merge.hpp"
#include "count/output.hpp"
#include "count/output_format.hpp"
#include "count/partial_result.hpp"
#include "count/sample_check.hpp"
#include "count/kernels/sieve.hpp"
#include "count/status.hpp"
#include "count/count_levels.hpp"
#include "count/subtrees.hpp"
#include "count_support.hpp"
#include "common/fourth_power.hpp"
#include "common/failure.hpp"
#include "test_support.hpp"

using namespace prefix4free;
using namespace prefix4free::counter;

using testing_support::ScratchDir;
using testing_support::trial_division_counts;

namespace {

const std::string count_binary = PREFIX4FREE_COUNT_BINARY;
const std::string program_binary = PREFIX4FREE_BINARY;
constexpr std::uint64_t two63 = std::uint64_t(1) << 63;
// Every level's report is four lines of 52, 52, 37 and 2 bytes.
constexpr std::size_t report_bytes = 143;

// ------------------------------------------------------------ references

const std::vector<std::uint64_t>& reference() {
    static const std::vector<std::uint64_t> counts = trial_division_counts(20);
    return counts;
}

bool is_prime(std::uint64_t n) {
    if (n < 2) return false;
    for (std::uint64_t d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}

// ------------------------------------------------------------ the sieve

bool literal(std::uint64_t v) { return is_fourth_power_free(Int128(v)); }

// Rates on the status line and in progress lines: three significant
// digits, and the next prefix where they would round to 1000 (which printf's
// %.3g shows as "1e+03").
TEST(CountStatusText, RatesKeepThreeDigitsAcrossEveryPrefix) {
    const struct {
        double rate;
        const char* text;
    } cases[] = {
        {0, "0"},           {999.4, "999"},        {999.6, "1 k"},     {1234567, "1.23 M"},
        {999600000, "1 G"}, {999499999, "999 M"}, {1.5e15, "1.5 P"},
    };
    for (const auto& c : cases) EXPECT_EQ(with_prefix(c.rate), c.text) << c.rate;
}

TEST(CountSieve, AgreesWithThePredicateOnEveryValueOfSmallWindows) {
    for (std::uint64_t words : {1, 3, 81, 4096}) {
        LevelSieve sieve(std::uint64_t(1) << 18, words);
        for (std::uint64_t v = 1; v < (std::uint64_t(1) << 18); ++v)
            ASSERT_EQ(sieve.is_free(v), literal(v)) << "value " << v << ", window of " << words << " words";
    }
}

// Values where a sieve slips: both sides of multiples of each kind of
// fourth power, the first and last primes used, the top of the range.
std::vector<std::uint64_t> probe_values() {
    std::uint64_t largest = 55108;  // largest p with p^4 < 2^63 is at most this
    while (!is_prime(largest)) --largest;
    std::vector<std::uint64_t> primes = {2, 3, 5, 7, 11, 13, 97, 1021, 30011, largest};
    std::vector<std::uint64_t> anchors;
    for (std::uint64_t p : primes) {
        const std::uint64_t q = p * p * p * p;
        for (std::uint64_t k : {std::uint64_t(1), std::uint64_t(2), std::uint64_t(3), std::uint64_t(1) << 20,
                                (two63 - 1) / q, (two63 - 1) / q - 1})
            if (k >= 1 && k <= (two63 - 1) / q) anchors.push_back(k * q);
    }
    // A square of a prime's square: every odd prime square squared too.
    anchors.push_back(std::uint64_t(625) * 2401);
    for (std::uint64_t a : {two63 - 64, two63 - 1, (std::uint64_t(1) << 40), (std::uint64_t(1) << 62)})
        anchors.push_back(a);
    std::vector<std::uint64_t> values;
    for (std::uint64_t a : anchors)
        for (std::uint64_t d = 0; d <= 2; ++d) {
            if (a > d) values.push_back(a - d);
            if (a + d < two63) values.push_back(a + d);
        }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

TEST(CountSieve, AgreesWithThePredicateAtWindowEdgesAndNearFourthPowerMultiples) {
    const std::vector<std::uint64_t> values = probe_values();
    for (std::uint64_t words : {1, 2, 4096}) {
        LevelSieve sieve(two63, words);
        for (std::uint64_t v : values) {
            ASSERT_EQ(sieve.is_free(v), literal(v)) << "value " << v << ", window of " << words << " words";
            // The edges of the window that v brought in.
            for (std::uint64_t e : {sieve.window_begin(), sieve.window_end() - 1}) {
                if (e == 0) continue;
                ASSERT_EQ(sieve.is_free(e), literal(e)) << "window edge " << e;
            }
        }
    }
}

TEST(CountSieve, StaysExactWhenAskedOutOfOrder) {
    std::vector<std::uint64_t> values = probe_values();
    std::reverse(values.begin(), values.end());
    LevelSieve sieve(two63, 2);
    for (std::uint64_t v : values) ASSERT_EQ(sieve.is_free(v), literal(v)) << "value " << v;
}

// Windows read in runs with gaps between them: the primes whose fourth
// power spans many windows wait in a heap by their next multiple, and a gap
// leaves some with a multiple in values no window read, short of the gap's
// end or many windows before it; their marks must still fall in the
// windows after the gap.
struct SieveGaps {
    const char* name;
    std::uint64_t window_words;
    std::uint64_t run;  // windows read one after another
    std::uint64_t gap;  // windows skipped after each run
};
void PrintTo(const SieveGaps& c, std::ostream* os) { *os << c.name; }

class CountSieveWithGaps : public testing::TestWithParam<SieveGaps> {};

TEST_P(CountSieveWithGaps, AgreesWithThePredicateAfterEveryGap) {
    const SieveGaps& c = GetParam();
    const std::uint64_t value_end = std::uint64_t(1) << 28;
    LevelSieve sieve(value_end, c.window_words);
    const std::uint64_t reads = 3000, first_word = 17;
    std::uint64_t w = first_word;
    for (std::uint64_t r = 0; r < reads && (w + c.window_words) * 64 <= value_end; ++r) {
        const std::uint64_t* bits = sieve.words(w, c.window_words);
        for (std::uint64_t b = 0; b < 64 * c.window_words; ++b) {
            const std::uint64_t v = 64 * w + b;
            ASSERT_EQ(((bits[b / 64] >> (b % 64)) & 1) != 0, literal(v))
                << "value " << v << " in read " << r << ", " << c.name;
        }
        w += c.window_words * (r % c.run == c.run - 1 ? 1 + c.gap : 1);
    }
}

const SieveGaps sieve_gaps[] = {
    {"ConsecutiveWindows", 4, 1, 0},
    {"OneWindowInThree", 4, 1, 2},
    {"RunsOfFiveAndGapsOfSeven", 4, 5, 7},
    {"GapsOfTwoHundredAndFiftyThreeWindows", 4, 2, 253},
    {"GapsOfTwoHundredAndSixtyOneWindows", 4, 2, 261},
    {"WindowsNotAPowerOfTwoLong", 3, 3, 40},
};
INSTANTIATE_TEST_SUITE_P(CountSieve, CountSieveWithGaps, testing::ValuesIn(sieve_gaps),
                         [](const testing::TestParamInfo<SieveGaps>& info) { return std::string(info.param.name); });

TEST(CountSieve, WindowsStopAtTheLimit) {
    LevelSieve sieve(std::uint64_t(1) << 30, 4096);
    sieve.limit_to(1000);
    EXPECT_EQ(sieve.is_free(999 * 64 + 5), literal(999 * 64 + 5));
    EXPECT_EQ(sieve.window_end(), 1000u * 64);
}

// ------------------------------------------------------------ the walk

LevelCounts count(int last_level, int split_level, unsigned threads, std::uint64_t shard = 0,
                  std::uint64_t shards = 1) {
    CountJob job;
    job.last_level = last_level;
    job.split_level = split_level;
    job.threads = threads;
    job.shard = shard;
    job.shards = shards;
    return count_levels(job);
}

TEST(CountWalk, MatchesBruteForceForEverySplitAndThreadCount) {
    struct Case {
        int last_level, split_level;
        unsigned threads;
    };
    const Case cases[] = {
        {2, 7, 1},   {3, 7, 1},   {6, 7, 2},    {7, 7, 1},    {8, 7, 1},    {8, 8, 3},   {9, 8, 2},
        {13, 7, 1},  {13, 10, 4}, {13, 20, 2},  {20, 7, 1},   {20, 7, 4},   {20, 8, 3},  {20, 12, 5},
        {20, 19, 2}, {20, 20, 1}, {20, 24, 3},  {19, 14, 64},
    };
    for (const Case& c : cases) {
        const LevelCounts got = count(c.last_level, c.split_level, c.threads);
        for (int level = 0; level <= config::max_level; ++level) {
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
    EXPECT_EQ(got[24], 3329828u);
    EXPECT_EQ(got[27], 23248894u);
    EXPECT_EQ(got[28], 44435370u);
    const std::string report = report_text(got, 28);
    EXPECT_EQ(report.substr((24 - 2) * report_bytes + 104, 31), " SUM         8.3226457834243774");
    EXPECT_EQ(report.substr((28 - 2) * report_bytes + 104, 31), " SUM         9.0323256701231003");
}

TEST(CountWalk, SubtreesInAnyOrderGiveTheSameCounts) {
    const int split = 12, last = 20;
    const UpperLevels top = walk_upper_levels(split, last);
    LevelCounts forward = top.counts, backward = top.counts;
    const auto a = make_subtree_walker(reference_kernel, split, last), b = make_subtree_walker(reference_kernel, split, last);
    const std::uint64_t first = subtree_count(split);  // the first word of the split level
    for (std::uint64_t i = 0; i < top.roots.size(); ++i) a->walk(first + i, top.roots[i], forward);
    for (std::uint64_t i = top.roots.size(); i-- > 0;) b->walk(first + i, top.roots[i], backward);
    EXPECT_EQ(forward, backward);
    for (int level = 2; level <= last; ++level) EXPECT_EQ(forward[std::size_t(level)], reference()[std::size_t(level)]);
}

TEST(CountWalk, ShardsAddUpToTheWhole) {
    for (int split : {7, 12}) {
        const LevelCounts whole = count(20, split, 2);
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
        stopped = e.finished;
    }
    ASSERT_TRUE(stopped) << "the count did not throw CountStopped";
    const std::vector<std::uint64_t> mine = shard_subtrees(job);
    ASSERT_EQ(stopped->done.size(), mine.size());
    EXPECT_LT(stopped->done_count(), mine.size()) << "asked to stop at once, it counted everything";
    const UpperLevels top = walk_upper_levels(job.split_level, job.last_level);
    const auto walker = make_subtree_walker(reference_kernel, job.split_level, job.last_level);
    LevelCounts want{};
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
            double n = 0;
            for (std::uint64_t c : part) n += double(c);
            nodes.push_back(n);
        }
        double mean = 0;
        for (double n : nodes) mean += n / double(shards);
        for (std::uint64_t s = 0; s < shards; ++s)
            EXPECT_NEAR(nodes[s] / mean, 1.0, 0.2) << "shard " << s << " of " << shards;
    }
}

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
    const bool has_subtrees = !shard_subtrees(job).empty();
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
        {"partial 4", "partial 5"},      {"partial 4", "partial"},      {"prefix4free-count", "prefix4free"},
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
        {"partial 4", "partial 7", 1},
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

// ------------------------------------------------------------ the sample and its draw

// splitmix64 as published (Steele, Lea and Flood; Vigna's reference code):
// the first outputs from seed 0 and from seed 1234567.
TEST(CountSample, SplitMix64GivesThePublishedSequence) {
    SplitMix64 zero(0);
    EXPECT_EQ(zero.next(), 0xE220A8397B1DCDAFu);
    EXPECT_EQ(zero.next(), 0x6E789E6AA1B965F4u);
    SplitMix64 other(1234567);
    EXPECT_EQ(other.next(), 6457827717110365317u);
    EXPECT_EQ(other.next(), 3203168211198807973u);
}

// What the docs say of the shards, computed apart: subtree i (0-based, in
// ascending order of the split level's words) goes to shard s when the
// first splitmix64 output from state i, modulo N, is s.
TEST(CountSample, ShardOfIsTheFirstSplitMix64OutputOfTheSubtreeModuloN) {
    for (std::uint64_t shards : {1u, 2u, 3u, 7u, 1024u, 1000003u})
        for (std::uint64_t i = 0; i < 5000; ++i) ASSERT_EQ(shard_of(i, shards), SplitMix64(i).next() % shards) << i;
    EXPECT_EQ(shard_of(0, 1000003), 0xE220A8397B1DCDAFu % 1000003);
}

struct DrawCase {
    const char* name;
    std::uint64_t candidates, k, seed;
};

void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }

class CountDraw : public testing::TestWithParam<DrawCase> {};

// A draw is min(K, n) distinct candidates, ascending, the same for the same
// seed and another for another seed.
TEST_P(CountDraw, IsDistinctAscendingAndRepeatedBySeed) {
    const DrawCase& c = GetParam();
    std::vector<std::uint64_t> candidates;
    for (std::uint64_t i = 0; i < c.candidates; ++i) candidates.push_back(3 * i + 1);
    const std::vector<std::uint64_t> picked = draw(candidates, c.k, c.seed);
    EXPECT_EQ(picked.size(), std::min(c.k, c.candidates));
    EXPECT_TRUE(std::adjacent_find(picked.begin(), picked.end(), std::greater_equal<>()) == picked.end());
    for (std::uint64_t p : picked) EXPECT_EQ(p % 3, 1u);
    EXPECT_EQ(draw(candidates, c.k, c.seed), picked);
    if (c.k < c.candidates / 2) {
        EXPECT_NE(draw(candidates, c.k, c.seed + 1), picked);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CountDraw,
                         testing::Values(DrawCase{"FewOfMany", 10000, 20, 42}, DrawCase{"OneOfMany", 10000, 1, 7},
                                         DrawCase{"AllOfThem", 50, 50, 1}, DrawCase{"MoreThanThereAre", 50, 80, 1},
                                         DrawCase{"NoCandidates", 0, 5, 3}, DrawCase{"SeedOfAllOnes", 300, 10, ~0ull}),
                         [](const testing::TestParamInfo<DrawCase>& info) { return std::string(info.param.name); });

// The definition's word is the walk's root: the literal predicate, apart
// from the sieve the walk's upper levels use.
TEST(CountSample, WordByDefinitionIsTheWalksRoot) {
    const UpperLevels upper = walk_upper_levels(14, 20);
    for (std::uint64_t i = 0; i < upper.roots.size(); ++i)
        ASSERT_EQ(word_by_definition(first_word(14) + i), upper.roots[i]) << i;
}

struct SampleFault {
    const char* name;
    std::uint64_t shard, shards;
    std::uint64_t k;
    bool planted;      // one sampled subtree's walk counts one too many at the last level
    bool by_resume;    // the sampled subtrees were finished by an earlier run that kept nothing of them
};

void PrintTo(const SampleFault& c, std::ostream* os) { *os << c.name; }

class CountSampleCheck : public testing::TestWithParam<SampleFault> {};

// The walk's counts of the sampled subtrees against the second method's: a
// fault in one of them is named with its level and both counts, status 3.
TEST_P(CountSampleCheck, AgreesOrNamesTheSubtreeTheLevelAndBothCounts) {
    const SampleFault& c = GetParam();
    CountJob job;
    job.last_level = 26;
    job.split_level = default_split_level(26);
    job.shard = c.shard;
    job.shards = c.shards;
    job.threads = 3;
    const Sample sample = draw_sample(job, c.k, 99);
    ASSERT_FALSE(sample.places.empty());
    job.kept = sample.places;
    if (c.planted) job.planted_fault = sample.places[sample.places.size() / 2];
    FinishedSubtrees finished = count_finished(job, CountControl{});
    if (c.by_resume) finished.kept.clear();
    const std::uint64_t subtree = shard_subtrees(job)[sample.places[sample.places.size() / 2]];
    try {
        const std::string agreed = check_sample(job, sample, finished, job.threads);
        EXPECT_FALSE(c.planted) << "the planted fault was not caught";
        EXPECT_NE(agreed.find(std::to_string(sample.places.size()) + " of " + std::to_string(sample.candidates) +
                              " non-empty subtrees"),
                  std::string::npos)
            << agreed;
    } catch (const Failure& e) {
        ASSERT_TRUE(c.planted) << e.what();
        EXPECT_EQ(e.status(), config::exit_disagreement);
        const std::string m = e.what();
        EXPECT_NE(m.find("subtree " + std::to_string(subtree) + " "), std::string::npos) << m;
        if (!c.by_resume) {
            const LevelCounts walked = finished.kept.at(job.planted_fault);
            EXPECT_NE(m.find("differs first on level 26: the walk counted " + std::to_string(walked[26]) +
                             ", the recount " + std::to_string(walked[26] - 1)),
                      std::string::npos)
                << m;
        } else {
            EXPECT_NE(m.find("finished by an earlier run"), std::string::npos) << m;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CountSampleCheck,
    testing::Values(SampleFault{"AgreesOnTheWholeCount", 0, 1, 30, false, false},
                    SampleFault{"AgreesOnEverySubtreeOfAShard", 2, 3, 1000, false, false},
                    SampleFault{"AgreesWhenWalkedAgainAfterAResume", 0, 1, 30, false, true},
                    SampleFault{"CatchesAPlantedFault", 0, 1, 30, true, false},
                    SampleFault{"CatchesAPlantedFaultInAShard", 1, 4, 7, true, false},
                    SampleFault{"CatchesAFaultInTheTotalsAResumeRecorded", 0, 1, 30, true, true}),
    [](const testing::TestParamInfo<SampleFault>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ the programs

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
    while (shard_subtrees(job).empty() == c.with_subtrees) ++job.shard;
    ASSERT_LT(job.shard, job.shards);
    LevelCounts counts{};
    if (c.with_subtrees) counts = count_levels(job);
    counts[std::size_t(c.level)] = c.count(shard_subtrees(job).size());
    CountedBy by;
    by.add("portable");
    const std::string text = format_partial(partial_of(job, counts, by));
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

struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// Runs the counter with args; stderr goes to a pipe, or to a terminal when
// on_terminal is set.
ProgramRun run_count(const std::vector<std::string>& args, bool on_terminal = false) {
    int out[2], err[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    int terminal = -1;
    std::string terminal_name;
    if (on_terminal) {
        terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0)
            throw std::runtime_error("no pseudo-terminal");
        terminal_name = ::ptsname(terminal);
        err[0] = terminal;
        err[1] = -1;
    } else if (::pipe(err) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> argv{const_cast<char*>(count_binary.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int e = on_terminal ? ::open(terminal_name.c_str(), O_RDWR | O_NOCTTY) : err[1];
        ::dup2(out[1], 1);
        ::dup2(e, 2);
        ::alarm(300);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (!on_terminal) ::close(err[1]);
    ProgramRun r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    int open_fds = 2;
    bool exited = false;
    int st = 0;
    while (open_fds > 0) {
        // A terminal stays open after the child ends: poll with a timeout
        // and stop once the child is gone and nothing is left.
        int n = ::poll(fds, 2, 100);
        if (n < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                into[i]->append(buf, std::size_t(got));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
        if (n == 0 && !exited) exited = ::waitpid(pid, &st, WNOHANG) == pid;
        if (n == 0 && exited && fds[1].fd >= 0 && on_terminal) {
            ::close(fds[1].fd);
            fds[1].fd = -1;
            --open_fds;
        }
    }
    if (!exited)
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// ------------------------------------------------------------ writes that meet a closed pipe or a size limit

enum class Stdout { read, unread_pipe, file };

struct LimitedWrite {
    const char* name;
    std::vector<std::string> args;
    Stdout out;
    rlim_t file_size;
    const char* message;  // the one line, after "prefix4free-count: "
};

void PrintTo(const LimitedWrite& c, std::ostream* os) { *os << c.name; }

// Runs the counter in dir with standard output as c asks, under c's file
// size limit, with SIGPIPE and SIGXFSZ as a shell leaves them.
ProgramRun run_limited(const std::string& dir, const LimitedWrite& c) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
    // No reader from the start: the first write meets a closed pipe.
    if (c.out == Stdout::unread_pipe) ::close(out[0]);
    std::vector<char*> argv{const_cast<char*>(count_binary.c_str())};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        const int o = c.out == Stdout::file ? ::open("out", O_WRONLY | O_CREAT | O_TRUNC, 0644) : out[1];
        ::dup2(o, 1);
        ::dup2(err[1], 2);
        const struct rlimit fs{c.file_size, c.file_size};
        ::setrlimit(RLIMIT_FSIZE, &fs);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        ::alarm(300);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ProgramRun r;
    char buf[4096];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) != 0;)
        if (n > 0) r.err.append(buf, std::size_t(n));
        else if (errno != EINTR) break;
    if (c.out != Stdout::unread_pipe) {
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;)
            if (n > 0) r.out.append(buf, std::size_t(n));
            else if (errno != EINTR) break;
        ::close(out[0]);
    }
    ::close(err[0]);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    return r;
}

class WriteAtALimit : public testing::TestWithParam<LimitedWrite> {};

// A closed pipe or a file-size limit ends the counter with one line and
// status 2, as its docs say, not silently by SIGPIPE or SIGXFSZ.
TEST_P(WriteAtALimit, IsOneLineAndStatus2NotASignal) {
    const LimitedWrite& c = GetParam();
    ScratchDir dir;
    const ProgramRun r = run_limited(dir.path(), c);
    EXPECT_EQ(r.status, 2) << "ended by signal " << -r.status << "; " << r.err;
    EXPECT_EQ(r.err, std::string("prefix4free-count: ") + c.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteAtALimit,
    testing::Values(
        LimitedWrite{"ReportToAClosedPipe", {"--levels", "20"}, Stdout::unread_pipe, RLIM_INFINITY,
                     "standard output: write error: Broken pipe"},
        LimitedWrite{"HelpToAClosedPipe", {"--help"}, Stdout::unread_pipe, RLIM_INFINITY,
                     "standard output: write error: Broken pipe"},
        LimitedWrite{"CheckpointAtAFileSizeLimit", {"--levels", "30", "--checkpoint", "ck"}, Stdout::read, 0,
                     "ck: cannot save the checkpoint: write error on ck.new: File too large"},
        LimitedWrite{"ReportToAFileAtAFileSizeLimit", {"--levels", "20"}, Stdout::file, 0,
                     "standard output: write error: File too large"}),
    [](const testing::TestParamInfo<LimitedWrite>& info) { return std::string(info.param.name); });

// prefix4free's own report of levels 2 to 26, from a run in a fresh
// directory stopped once level 26 is printed.
const std::string& program_report_to_26() {
    static const std::string report = [] {
        ScratchDir dir;
        testing_support::RunOptions opt;
        opt.dir = dir.path();
        opt.stop_after_level = 26;
        testing_support::RunResult r = testing_support::run_program(program_binary, opt);
        if (r.out.size() < 25 * report_bytes) throw std::runtime_error("prefix4free stopped early: " + r.err);
        return r.out.substr(0, 25 * report_bytes);
    }();
    return report;
}

// The counting options of the shard and merge tests: CI runs them once more
// with PREFIX4FREE_COUNT_KERNEL=portable, so that the portable kernel is seen
// end to end on a processor where auto picks another.
std::vector<std::string> with_kernel(std::vector<std::string> args) {
    if (const char* kernel = std::getenv("PREFIX4FREE_COUNT_KERNEL")) {
        args.push_back("--kernel");
        args.push_back(kernel);
    }
    return args;
}

void write_text_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(CountProgram, ReportMatchesPrefix4freeForEveryThreadCount) {
    const std::vector<std::vector<std::string>> runs = {
        {"--levels", "26"}, {"--levels", "26", "--threads", "1"}, {"--levels=26", "--threads=2"},
        {"--threads", "3", "--levels", "26"}, {"--levels", "26", "--threads", "64"},
    };
    for (const auto& args : runs) {
        const ProgramRun r = run_count(args);
        EXPECT_EQ(r.status, 0) << args.back();
        EXPECT_EQ(r.err, "");  // and no status line when stderr is no terminal
        EXPECT_TRUE(r.out == program_report_to_26()) << "report differs with " << args.back();
    }
}

TEST(CountProgram, MergedShardsGiveTheUnshardedReport) {
    for (int shards : {1, 2, 5, 40}) {
        ScratchDir dir;
        std::vector<std::string> merge = {"--merge"};
        for (int s = shards - 1; s >= 0; --s) {
            const ProgramRun r = run_count(with_kernel(
                {"--levels", "26", "--threads", "2", "--shard", std::to_string(s) + "/" + std::to_string(shards)}));
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string path = dir / ("part-" + std::to_string(s));
            write_text_file(path, r.out);
            merge.push_back(path);
        }
        const ProgramRun r = run_count(merge);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == program_report_to_26()) << shards << " shards";
    }
}

// What --merge says of any option but --format.
const std::string merge_takes_no_counting_options =
    "--merge takes no counting options, only files and --format (see --help)";

bool is_one_line_message(const std::string& err) {
    return err.rfind("prefix4free-count: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

TEST(CountProgram, IncompleteOrMismatchedShardsAreRefused) {
    ScratchDir dir;
    auto part = [&](const std::string& levels, const std::string& shard) {
        const std::string path = dir / ("part-" + levels + "-" + shard.substr(0, shard.find('/')) + "-" +
                                        shard.substr(shard.find('/') + 1));
        write_text_file(path, run_count(with_kernel({"--levels", levels, "--shard", shard})).out);
        return path;
    };
    const std::string a = part("20", "0/3"), b = part("20", "1/3"), c = part("20", "2/3");
    const std::string other_level = part("21", "2/3"), other_count = part("20", "1/2");
    write_text_file(dir / "empty", "");
    write_text_file(dir / "report", run_count({"--levels", "20"}).out);
    const std::vector<std::vector<std::string>> refused = {
        {a, b}, {a, b, b}, {a, b, c, c}, {a, b, other_level}, {a, other_count, c},
        {a, b, c, dir / "missing"}, {a, b, dir / "empty"}, {a, b, dir / "report"}, {a, b, dir.path()},
    };
    for (const auto& files : refused) {
        std::vector<std::string> args = {"--merge"};
        args.insert(args.end(), files.begin(), files.end());
        const ProgramRun r = run_count(args);
        EXPECT_EQ(r.status, 2) << files.back();
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
    }
    EXPECT_EQ(run_count({"--merge", c, a, b}).status, 0);
}

// The time left is foretold from the share done at a steady rate of nodes,
// so the share must track the nodes: from a tenth of the way in, the nodes
// foretold for the whole count stay within a few percent of the real total,
// although the first subtrees are empty and the sizes vary widely.
TEST(CountProgress, ShareDoneTracksTheNodesCounted) {
    const int last = 32;
    const int split = default_split_level(last);
    const UpperLevels top = walk_upper_levels(split, last);
    Progress progress;
    progress.subtrees = top.roots.size();
    for (std::uint64_t mask : top.roots) progress.work += std::uint64_t(std::popcount(mask));
    const auto walker = make_subtree_walker(reference_kernel, split, last);
    std::vector<std::uint64_t> nodes(top.roots.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < top.roots.size(); ++i) {
        LevelCounts c{};
        walker->walk(subtree_count(split) + i, top.roots[i], c);
        for (std::uint64_t n : c) nodes[i] += n;
        total += nodes[i];
    }
    std::uint64_t done = 0;
    double worst = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        done += nodes[i];
        progress.work_done += std::uint64_t(std::popcount(top.roots[i]));
        if (10 * done < total) continue;
        const double foretold = double(done) / done_fraction(progress);
        worst = std::max(worst, std::abs(foretold / double(total) - 1));
    }
    EXPECT_LT(worst, 0.05);
}

TEST(CountProgram, EveryKernelGivesTheReportOfPrefix4free) {
    for (Kernel k : kernels_here()) {
        const std::string name = kernel_name(k);
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"--levels", "26", "--kernel", name}, {"--kernel=" + name, "--threads", "3", "--levels=26"}}) {
            const ProgramRun r = run_count(args);
            EXPECT_EQ(r.status, 0) << name << ": " << r.err;
            EXPECT_TRUE(r.out == program_report_to_26()) << "report differs with kernel " << name;
        }
    }
    for (Kernel k : all_kernels())
        if (!kernel_runs_here(k)) std::cout << "kernel " << kernel_name(k) << " not run: this processor lacks it\n";
}

TEST(CountProgram, KernelsThisProcessorCannotRunAreRefusedWithTheList) {
    std::vector<std::vector<std::string>> cases = {
        {"--kernel", "bogus"}, {"--kernel=AVX2"}, {"--kernel="}, {"--levels", "9", "--kernel", ""},
    };
    for (Kernel k : all_kernels())
        if (!kernel_runs_here(k)) cases.push_back({"--kernel", kernel_name(k)});
    for (const auto& args : cases) {
        const ProgramRun r = run_count(args);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
        EXPECT_NE(r.err.find("runs " + kernels_here_text() + "\n"), std::string::npos) << r.err;
        const std::optional<Kernel> named = kernel_named(args.back().substr(args.back().find('=') + 1));
        if (named && !kernel_runs_here(*named)) {
            EXPECT_NE(r.err.find("(it needs " + kernel_needs(*named) + ")"), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(run_count({"--kernel"}).status, 2);
    EXPECT_NE(run_count({"--merge", "f", "--kernel", kernel_name(reference_kernel)})
                  .err.find(merge_takes_no_counting_options),
              std::string::npos);
}

TEST(CountProgram, HelpListsTheKernelsAndVersionNamesTheChosenOne) {
    const ProgramRun help = run_count({"--help"});
    for (Kernel k : all_kernels()) EXPECT_NE(help.out.find(kernel_name(k)), std::string::npos) << kernel_name(k);
    EXPECT_NE(help.out.find("--kernel NAME"), std::string::npos);
    EXPECT_NE(help.out.find("--threads N    worker threads, 1 to " + std::to_string(config::max_threads) + " "),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("--progress SECONDS"), std::string::npos);
    EXPECT_NE(help.out.find(kernels_here_text()), std::string::npos);
    const ProgramRun version = run_count({"--version"});
    EXPECT_NE(version.out.find(std::string("(kernel ") + kernel_name(fastest_kernel()) + ")\n"), std::string::npos)
        << version.out;
}

// One line per row of the table, in its order: the name, whether it runs
// here, what it needs; like --help, it wins wherever it stands.
TEST(CountProgram, ListKernelsSaysWhatEachNeedsAndWhetherItRunsHere) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--list-kernels"}, {"--levels", "9", "--list-kernels"}, {"--list-kernels", "--kernel", "bogus"}}) {
        const ProgramRun r = run_count(args);
        EXPECT_EQ(r.status, 0) << args.front();
        EXPECT_EQ(r.err, "");
        std::istringstream lines(r.out);
        for (Kernel k : all_kernels()) {
            std::string line, name, first, second;
            ASSERT_TRUE(std::getline(lines, line)) << "no line for kernel " << kernel_name(k) << " in\n" << r.out;
            std::istringstream fields(line);
            fields >> name >> first >> second;
            std::string needs;
            std::getline(fields >> std::ws, needs);
            EXPECT_EQ(name, kernel_name(k)) << line;
            EXPECT_EQ(first + " " + second, kernel_runs_here(k) ? "runs here" : "cannot run") << line;
            EXPECT_EQ(needs, kernel_needs(k)) << line;
        }
        std::string extra;
        EXPECT_FALSE(std::getline(lines, extra)) << "more lines than kernels: " << extra;
    }
}

// A bad command line: one line, status 2, and nothing on standard output.
struct BadArguments {
    const char* name;
    std::vector<std::string> args;
    std::string message = "";  // what the line says after "prefix4free-count: "; "": only its form is checked
};

void PrintTo(const BadArguments& c, std::ostream* os) { *os << c.name; }

class CountBadArguments : public testing::TestWithParam<BadArguments> {};

TEST_P(CountBadArguments, GetAOneLineMessageAndStatus2) {
    const BadArguments& c = GetParam();
    const ProgramRun r = run_count(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
    if (!c.message.empty()) {
        EXPECT_EQ(r.err, "prefix4free-count: " + c.message + "\n");
    }
}

const BadArguments bad_arguments[] = {
    {"UnknownLongOption", {"--bogus"}, "unknown option '--bogus' (see --help)"},
    {"UnknownShortOption", {"-x"}, "unknown option '-x' (see --help)"},
    {"StrayArgument", {"stray"}, "unexpected argument 'stray' (see --help)"},
    {"StrayArgumentAfterACount", {"--levels", "5", "f"}, "unexpected argument 'f' (see --help)"},
    {"LevelsWithoutValue", {"--levels"}},
    {"LevelsBelow2", {"--levels", "1"}},
    {"LevelsAbove63", {"--levels", "64"}},
    {"LevelsNotANumber", {"--levels", "4x"}},
    {"LevelsNegative", {"--levels", "-5"}},
    {"LevelsEmpty", {"--levels", ""}},
    {"ThreadsZero", {"--threads", "0"}},
    {"ThreadsNotANumber", {"--threads", "x"}},
    {"ThreadsBeyond64Bits", {"--threads", "99999999999999999999999"}},
    {"ThreadsAboveTheMost", {"--threads", "4097"}, "--threads: '4097' is not a thread count from 1 to 4096"},
    {"ShardIAtN", {"--shard", "2/2"}},
    {"ShardOfNone", {"--shard", "0/0"}},
    {"ShardWithoutSlash", {"--shard", "1"}},
    {"ShardNotNumbers", {"--shard", "a/b"}},
    {"MergeWithoutFiles", {"--merge"}},
    {"MergeAfterACountOption", {"--levels", "5", "--merge", "f"}, merge_takes_no_counting_options},
    {"MergeBeforeACountOption", {"--merge", "f", "--levels", "5"}, merge_takes_no_counting_options},
    {"MergeWithProgress", {"--merge", "f", "--progress", "5"}, merge_takes_no_counting_options},
    {"MergeEqualsFileOfNoPart", {"--merge=f"}},
    {"LevelsTwice", {"--levels", "30", "--levels", "31"}, "--levels given twice (see --help)"},
    {"LevelsTwiceTheSame", {"--levels=30", "--levels", "30"}, "--levels given twice (see --help)"},
    {"ThreadsTwice", {"--threads", "2", "--levels", "9", "--threads", "3"}, "--threads given twice (see --help)"},
    {"KernelTwice", {"--kernel", "portable", "--kernel", "portable"}, "--kernel given twice (see --help)"},
    {"ShardTwice", {"--shard", "0/2", "--shard", "1/2"}, "--shard given twice (see --help)"},
    {"HelpWithAValue", {"--help=x"}, "--help takes no value (see --help)"},
    {"VersionWithAValue", {"--version=2"}, "--version takes no value (see --help)"},
    {"ListKernelsWithAValue", {"--list-kernels=all"}, "--list-kernels takes no value (see --help)"},
    // A control character in a value quoted is shown by its escape: still one line.
    {"KernelWithALineFeed", {"--kernel", "avx2\nx"},
     "--kernel: 'avx2\\nx' is not a kernel; this processor runs " + prefix4free::counter::kernels_here_text()},
    {"FormatWithControlCharacters", {"--format", "json\t\x01"},
     "--format: 'json\\t\\x01' is not a format; the formats are " + prefix4free::counter::output_format_names()},
    {"CheckpointTwice", {"--checkpoint", "a", "--checkpoint", "b"}, "--checkpoint given twice (see --help)"},
    {"CheckpointEveryTwice", {"--checkpoint", "a", "--checkpoint-every", "1", "--checkpoint-every", "2"},
     "--checkpoint-every given twice (see --help)"},
    {"DoubleCheckTwice", {"--double-check", "--double-check"}, "--double-check given twice (see --help)"},
    {"FormatTwice", {"--format", "json", "--format", "table"}, "--format given twice (see --help)"},
    {"MergeTwice", {"--merge", "a", "--merge", "b"}, "--merge given twice (see --help)"},
    {"ProgressTwice", {"--progress", "1", "--progress", "2"}, "--progress given twice (see --help)"},
    {"ProgressWithoutValue", {"--progress"}, "--progress needs a value"},
    {"ProgressZero", {"--progress", "0"}, "--progress: '0' is not a number of seconds from 0.01 to 1000000000"},
    {"ProgressNegative", {"--progress", "-1"}, "--progress: '-1' is not a number of seconds from 0.01 to 1000000000"},
    {"ProgressBelowTheLeast", {"--progress=0.009"},
     "--progress: '0.009' is not a number of seconds from 0.01 to 1000000000"},
    {"ProgressAboveTheMost", {"--progress", "1000000000.5"},
     "--progress: '1000000000.5' is not a number of seconds from 0.01 to 1000000000"},
    {"ProgressWithExponent", {"--progress", "1e3"},
     "--progress: '1e3' is not a number of seconds from 0.01 to 1000000000"},
    {"ProgressNotANumber", {"--progress", "soon"},
     "--progress: 'soon' is not a number of seconds from 0.01 to 1000000000"},
    {"CheckpointEveryBelowTheLeast", {"--checkpoint", "a", "--checkpoint-every", "0.0009"},
     "--checkpoint-every: '0.0009' is not a number of seconds from 0.001 to 1000000000"},
    {"SampleCheckOfNone", {"--sample-check", "0"},
     "--sample-check: '0' is not a number of subtrees from 1 to 1000000000"},
    {"SampleCheckNotANumber", {"--sample-check", "some"},
     "--sample-check: 'some' is not a number of subtrees from 1 to 1000000000"},
    {"SampleCheckAboveTheMost", {"--sample-check", "1000000001"},
     "--sample-check: '1000000001' is not a number of subtrees from 1 to 1000000000"},
    {"SampleCheckTwice", {"--sample-check", "1", "--sample-check", "2"}, "--sample-check given twice (see --help)"},
    {"SampleSeedWithoutSampleCheck", {"--levels", "20", "--sample-seed", "5"}, "--sample-seed needs --sample-check"},
    {"SampleSeedBeyond64Bits", {"--sample-check", "1", "--sample-seed", "18446744073709551616"},
     "--sample-seed: '18446744073709551616' is not a seed from 0 to 2^64-1"},
    {"SampleWithoutVerify", {"--levels", "20", "--sample", "3"},
     "--sample goes with --verify; a count takes --sample-check"},
    {"VerifyWithoutPart", {"--verify"}, "--verify needs one partial result"},
    {"VerifyOfTwoParts", {"--verify", "a", "b"}, "--verify needs one partial result"},
    {"VerifyWithACountOption", {"--verify", "a", "--levels", "20"},
     "--verify takes only a partial result, --sample, --sample-seed and --threads (see --help)"},
    {"VerifySeedWithoutSample", {"--verify", "a", "--sample-seed", "1"}, "--sample-seed needs --sample"},
    {"VerifyOfNone", {"--verify", "a", "--sample", "0"},
     "--sample: '0' is not a number of subtrees from 1 to 1000000000"},
    {"VerifyAndMerge", {"--verify", "a", "--merge", "b"}, "--merge and --verify do not go together"},
    {"RequireDoubleCheckWithoutMerge", {"--levels", "20", "--require-double-check"},
     "--require-double-check goes with --merge"},
    {"RequireDoubleCheckWithAValue", {"--merge", "a", "--require-double-check=yes"},
     "--require-double-check takes no value"},
};
INSTANTIATE_TEST_SUITE_P(CountProgram, CountBadArguments, testing::ValuesIn(bad_arguments),
                         [](const testing::TestParamInfo<BadArguments>& info) { return std::string(info.param.name); });

// Either end of a seconds option's range, as its message prints it, is taken.
TEST(CountProgram, SecondsOptionsTakeBothEndsOfTheirRange) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--progress", "0.01"}, {"--progress=1000000000"}, {"--progress", "1000000000.000"}}) {
        std::vector<std::string> count = {"--levels", "9"};
        count.insert(count.end(), args.begin(), args.end());
        const ProgramRun r = run_count(count);
        EXPECT_EQ(r.status, 0) << args.back() << ": " << r.err;
        EXPECT_EQ(r.out.size(), 8 * report_bytes) << args.back();
    }
}

TEST(CountProgram, OptionsMeanTheSameInAnyOrder) {
    ScratchDir dir;
    const std::string part = dir / "part";
    write_text_file(part, run_count({"--levels", "12", "--shard", "0/1"}).out);
    const std::string report = run_count({"--levels", "12"}).out;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--merge", part}, {part, "--merge"}, {"--merge=" + part}}) {
        const ProgramRun r = run_count(args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(r.out, report) << args[0];
    }
    const ProgramRun before = run_count({"--levels", "5", "--merge", part});
    const ProgramRun after = run_count({"--merge", part, "--levels", "5"});
    EXPECT_EQ(before.err, after.err);
    EXPECT_NE(after.err.find(merge_takes_no_counting_options), std::string::npos) << after.err;
    EXPECT_EQ(run_count({"--threads=3", "--levels=12"}).out, run_count({"--levels", "12", "--threads", "3"}).out);
}

TEST(CountProgram, HelpAndVersionGoToStandardOutput) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--levels", "9", "--help"}}) {
        const ProgramRun r = run_count(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Usage: prefix4free-count", 0), 0u) << r.out;
    }
    const ProgramRun r = run_count({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("prefix4free-count ", 0), 0u);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
}

TEST(CountProgram, StatusLineOnATerminalIsErasedBeforeTheReport) {
    // Long enough for a few refreshes even on a fast machine: the portable
    // kernel runs at the same speed on every processor.
    const ProgramRun r = run_count({"--levels", "34", "--threads", "1", "--kernel", kernel_name(reference_kernel)}, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("subtrees "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" nodes/s"), std::string::npos);
    // Erased: the last thing written is blanks between carriage returns.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\r');
    const std::size_t before = r.err.find_last_of('\r', r.err.size() - 2);
    ASSERT_NE(before, std::string::npos);
    EXPECT_EQ(r.err.find_first_not_of(' ', before + 1), r.err.size() - 1);
    EXPECT_EQ(r.out.size(), 33 * report_bytes);
}

// ------------------------------------------------------------ --progress in a batch log

// Takes prefix off the front of rest; false when rest does not start with it.
bool take(std::string& rest, const std::string& prefix) {
    if (rest.rfind(prefix, 0) != 0) return false;
    rest.erase(0, prefix.size());
    return true;
}

// Takes off the characters of rest up to stop, and stop; false when stop is
// not there or what comes before it is empty or has a character not in allowed.
bool take_field(std::string& rest, const std::string& allowed, const std::string& stop) {
    const std::size_t at = rest.find(stop);
    if (at == std::string::npos || at == 0 || rest.find_first_not_of(allowed) < at) return false;
    rest.erase(0, at + stop.size());
    return true;
}

// Takes the time in UTC and a space off the front of a line of --progress;
// false when the line does not start with them.
bool take_utc_time(std::string& rest) {
    const std::string time_form = "0000-00-00T00:00:00Z ";
    if (rest.size() < time_form.size()) return false;
    for (std::size_t i = 0; i < time_form.size(); ++i)
        if (time_form[i] == '0' ? !std::isdigit((unsigned char)rest[i]) : rest[i] != time_form[i]) return false;
    rest.erase(0, time_form.size());
    return true;
}

// A line of --progress: the time in UTC, then the figures of the status
// line, the pass first where there are two, and a save said at the end.
// (By hand: GCC 12's <regex> does not build warning-free under the sanitizers.)
bool is_progress_line(const std::string& line) {
    std::string rest = line;
    if (!take_utc_time(rest)) return false;
    if (!take(rest, "pass 1 of 2: ")) take(rest, "pass 2 of 2 (check): ");
    const std::string digits = "0123456789";
    if (!take(rest, "subtrees ") || !take_field(rest, digits, "/") || !take_field(rest, digits, ", ") ||
        !take_field(rest, digits + ".", "% done, ") || !take_field(rest, digits + ". kMGTP", " nodes/s, "))
        return false;
    if (take(rest, "about ")) {
        if (!take_field(rest, digits + "hms", " left")) return false;
    } else if (!take(rest, "estimating")) {
        return false;
    }
    return rest.empty() || rest == ", checkpoint saved";
}

TEST(CountProgressLine, IsCheckedFieldByField) {
    EXPECT_TRUE(is_progress_line("2026-12-25T01:02:03Z subtrees 1/2, 50.0% done, 1.23 M nodes/s, about 3m02s left"));
    EXPECT_TRUE(is_progress_line("2026-12-25T01:02:03Z pass 2 of 2 (check): subtrees 0/2, 0.0% done, 0 nodes/s, "
                                 "estimating, checkpoint saved"));
    EXPECT_FALSE(is_progress_line("2026-12-25 01:02:03 subtrees 1/2, 50.0% done, 1.23 M nodes/s, about 3s left"));
    EXPECT_FALSE(is_progress_line("2026-12-25T01:02:03Z subtrees 1/2, 50.0% done, 1.23 M nodes/s, about 3s left!"));
    EXPECT_FALSE(is_progress_line("2026-12-25T01:02:03Z subtrees /2, 50.0% done, 1.23 M nodes/s, about 3s left"));
}

struct ProgressCase {
    const char* name;
    std::vector<std::string> extra;  // after the count's own arguments
    bool on_terminal;
    std::size_t least_lines;  // of the log
    std::size_t least_saves;  // of its lines that say a save
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class CountProgressLog : public testing::TestWithParam<ProgressCase> {};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A count of about two seconds here (the portable kernel on one thread runs
// at much the same speed everywhere), so that lines every 0.2 s come to
// several; at least two are asked for, whatever the machine.
TEST_P(CountProgressLog, WritesTimestampedLinesOnlyWhereNoTerminalIs) {
    const ProgressCase& c = GetParam();
    ScratchDir dir;
    std::vector<std::string> args = {"--levels", "36", "--threads", "1", "--kernel", kernel_name(reference_kernel)};
    for (const std::string& a : c.extra) args.push_back(a == "CHECKPOINT" ? dir / "count.ckpt" : a);
    const ProgramRun r = run_count(args, c.on_terminal);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 35 * report_bytes);
    if (c.on_terminal) {
        EXPECT_EQ(r.err.find('\n'), std::string::npos) << "a line on the terminal:\n" << r.err;
        EXPECT_NE(r.err.find("subtrees "), std::string::npos) << "no status line: " << r.err;
        return;
    }
    const std::vector<std::string> lines = lines_of(count_support::without_shared_kernel_note(r.err));
    EXPECT_GE(lines.size(), c.least_lines) << r.err;
    EXPECT_TRUE(r.err.empty() || r.err.back() == '\n') << "a line left unfinished";
    std::size_t saves = 0;
    for (const std::string& line : lines) {
        EXPECT_TRUE(is_progress_line(line)) << "'" << line << "'";
        saves += line.ends_with(", checkpoint saved");
    }
    EXPECT_GE(saves, c.least_saves) << r.err;
    if (c.least_saves == 0) {
        EXPECT_EQ(saves, 0u) << "a save said without a checkpoint";
    }
}

const ProgressCase progress_cases[] = {
    {"EveryFifthOfASecond", {"--progress", "0.2"}, false, 2, 0},
    // Lines between the saves too far apart to come: the last save alone
    // writes one, however fast the count.
    {"AtTheSavesOfACheckpoint", {"--progress=1000000", "--checkpoint", "CHECKPOINT", "--checkpoint-every", "0.05"},
     false, 1, 1},
    {"ForBothPassesOfADoubleCheck", {"--progress", "1000000", "--checkpoint", "CHECKPOINT", "--double-check"},
     false, 2, 2},
    {"NotOnATerminal", {"--progress", "0.01"}, true, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(CountProgram, CountProgressLog, testing::ValuesIn(progress_cases),
                         [](const testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

// A line of --progress during a sample check's recount: "TIME sample check:
// recounting K subtrees by the second method" at its start, then "TIME
// sample check: D of K subtrees recounted, about T left" with D below K.
bool is_recount_line(const std::string& line, const std::string& k) {
    std::string rest = line;
    if (!take_utc_time(rest)) return false;
    if (rest == "sample check: recounting " + k + " subtrees by the second method") return true;
    const std::string digits = "0123456789";
    if (!take(rest, "sample check: ")) return false;
    const std::size_t d = rest.find_first_not_of(digits);
    if (d == 0 || d == std::string::npos || std::stoull(rest.substr(0, d)) >= std::stoull(k)) return false;
    rest.erase(0, d);
    if (!take(rest, " of " + k + " subtrees recounted, about ") || !take_field(rest, digits + "hms", " left"))
        return false;
    return rest.empty();
}

// The recount of a sample check comes after the count's last line and takes
// minutes at level 56: the log says that it runs and how far it is, on
// standard error and not on a terminal, as the count's own lines.
TEST(CountProgressLog, TellsTheRecountOfASampleCheck) {
    const std::vector<std::string> args = {"--levels", "32", "--sample-check", "200", "--sample-seed", "7",
                                           "--progress", "0.01"};
    const ProgramRun logged = run_count(args);
    EXPECT_EQ(logged.status, 0) << logged.err;
    std::size_t starts = 0;
    for (const std::string& line : lines_of(logged.err)) {
        if (line.rfind("prefix4free-count: sample ", 0) == 0 || is_progress_line(line)) continue;
        EXPECT_TRUE(is_recount_line(line, "200")) << "'" << line << "'";
        starts += line.ends_with(" recounting 200 subtrees by the second method");
    }
    EXPECT_EQ(starts, 1u) << logged.err;
    const ProgramRun on_terminal = run_count(args, true);
    EXPECT_EQ(on_terminal.status, 0) << on_terminal.err;
    EXPECT_EQ(on_terminal.err.find("recount"), on_terminal.err.find("recounted by the second method, all agree"))
        << on_terminal.err;
}

TEST(CountProgressLine, RecountLinesAreCheckedFieldByField) {
    EXPECT_TRUE(is_recount_line("2026-12-25T01:02:03Z sample check: recounting 200 subtrees by the second method",
                                "200"));
    EXPECT_TRUE(is_recount_line("2026-12-25T01:02:03Z sample check: 13 of 200 subtrees recounted, about 4m02s left",
                                "200"));
    EXPECT_FALSE(is_recount_line("2026-12-25T01:02:03Z sample check: 200 of 200 subtrees recounted, about 0s left",
                                 "200"));
    EXPECT_FALSE(is_recount_line("2026-12-25T01:02:03Z sample check: 13 of 201 subtrees recounted, about 4s left",
                                 "200"));
    EXPECT_FALSE(is_recount_line("2026-12-25 01:02:03 sample check: recounting 200 subtrees by the second method",
                                 "200"));
    EXPECT_FALSE(is_recount_line("2026-12-25T01:02:03Z sample check: of 200 subtrees recounted, about 4s left",
                                 "200"));
}

}  // namespace
