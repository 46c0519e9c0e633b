// SPDX-License-Identifier: BSD-2-Clause
// The sample of --sample-check and --verify (count/sample_check.hpp): the
// draw, the definition's roots, and the recount naming a planted fault.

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
#include "count/digest.hpp"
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

using namespace prefix4free;
using namespace prefix4free::counter;

using testing_support::ScratchDir;

namespace {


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

// What a walk that counted one too many on the last level of the subtree at
// place (a kept one) would have left: its counts, the count's, and the
// total and digest made from them.
void plant_fault(FinishedSubtrees& finished, std::uint64_t place, const CountJob& job) {
    LevelCounts& kept = finished.kept.at(place);
    ++kept[std::size_t(job.last_level)];
    ++finished.counts[std::size_t(job.last_level)];
    finished.totals.at(place) = nodes_below(kept, job.split_level, job.last_level);
    finished.digests.at(place) = digest_below(kept, job.split_level, job.last_level);
}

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
    const Sample sample = draw_sample(make_plan(job), c.k, 99);
    ASSERT_FALSE(sample.places.empty());
    job.kept = sample.places;
    const std::uint64_t planted = sample.places[sample.places.size() / 2];
    const Plan plan = make_plan(job);
    FinishedSubtrees finished = count_plan(plan, CountControl{});
    if (c.planted) plant_fault(finished, planted, job);
    if (c.by_resume) finished.kept.clear();
    const std::uint64_t subtree = plan.subtrees()[sample.places[sample.places.size() / 2]];
    try {
        const std::string agreed = check_sample(plan, sample, finished, job.threads);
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
            const LevelCounts walked = finished.kept.at(planted);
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

// A resumed subtree whose recorded digest does not match its counts by
// level (a count moved between its levels, its total kept) is walked again
// and named.
TEST(CountSample, CatchesADigestAResumeRecordedThatItsLevelsDoNotGive) {
    CountJob job;
    job.last_level = 26;
    job.threads = 3;
    const Sample sample = draw_sample(make_plan(job), 30, 99);
    const Plan plan = make_plan(job);
    FinishedSubtrees finished = count_plan(plan);
    const std::uint64_t place = sample.places[sample.places.size() / 2];
    *finished.digests.at(place) += level_weight(25) - level_weight(26);
    try {
        check_sample(plan, sample, finished, job.threads);
        FAIL() << "the forged digest was not caught";
    } catch (const Failure& e) {
        EXPECT_EQ(e.status(), config::exit_disagreement);
        EXPECT_NE(std::string(e.what()).find("subtree " + std::to_string(plan.subtrees()[place]) +
                                             " (word "),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("differ from the digest recorded"), std::string::npos) << e.what();
    }
}

}  // namespace
