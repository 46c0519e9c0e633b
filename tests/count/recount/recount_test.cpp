// SPDX-License-Identifier: BSD-2-Clause
// The second method (count/recount/) against a brute force from the
// definition and against the walk, whole and subtree by subtree; the
// counter's --method and --self-test.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "count/count_levels.hpp"
#include "count/kernels/kernel.hpp"
#include "count/recount/recount.hpp"
#include "count_app/self_test.hpp"
#include "count/subtrees.hpp"
#include "count/known_counts.hpp"
#include "common/primes.hpp"
#include "count/sample_check.hpp"
#include "count/core.hpp"
#include "test_support.hpp"

using namespace prefix4free;
using namespace prefix4free::counter;
using namespace prefix4free::count_app;

namespace {

const std::string count_binary = PREFIX4FREE_COUNT_BINARY;

// Survival of every value below 2^max_level from the definition: the
// multiples of every m^4 (m >= 2, no list of primes) struck out, each
// value's prefixes through its parent's survival. Striking, not trial
// division, so that each test's process makes it in milliseconds.
std::vector<bool> brute_force_survivors(int max_level) {
    const std::uint64_t end = std::uint64_t(1) << max_level;
    std::vector<bool> free(end, true);
    for (std::uint64_t m = 2; m * m * m * m < end; ++m)
        for (std::uint64_t v = m * m * m * m; v < end; v += m * m * m * m) free[v] = false;
    std::vector<bool> survives(end, false);
    for (std::uint64_t v = 1; v < end; ++v) survives[v] = free[v] && (v == 1 || survives[v / 2]);
    return survives;
}

constexpr int brute_force_levels = 24;

const std::vector<bool>& survivors() {
    static const std::vector<bool> s = brute_force_survivors(brute_force_levels);
    return s;
}

// The counts by level of the brute force's survivors among the values v
// for which below(v) holds, to last_level.
LevelCounts brute_force_counts(int last_level, const std::function<bool(std::uint64_t)>& below) {
    LevelCounts counts{};
    for (std::uint64_t v = 2; v < (std::uint64_t(1) << last_level); ++v)
        if (survivors()[v] && below(v)) ++counts[std::size_t(std::bit_width(v))];
    return counts;
}

// The survivors' mask of word w.
std::uint64_t mask_of(std::uint64_t w) {
    std::uint64_t mask = 0;
    for (unsigned i = 0; i < 64; ++i)
        if (survivors()[64 * w + i]) mask |= std::uint64_t(1) << i;
    return mask;
}

// --- Whole counts against the brute force.

struct WholeCase {
    const char* name;
    int last_level;
    unsigned threads;
};
void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

class RecountWhole : public testing::TestWithParam<WholeCase> {};

TEST_P(RecountWhole, MatchesTheBruteForceAtEveryLevel) {
    const WholeCase& c = GetParam();
    const LevelCounts want = brute_force_counts(c.last_level, [](std::uint64_t) { return true; });
    const LevelCounts got = recount_levels(c.last_level, c.threads);
    for (int k = 0; k <= config::max_level; ++k)
        EXPECT_EQ(got[std::size_t(k)], want[std::size_t(k)]) << "level " << k;
}

// Last levels below, at and just past the first whole word (7) and the
// fixed patterns' powers (81, 625, 2401: levels 7, 10, 12), roots at the
// least level, and more threads than roots.
const WholeCase whole_cases[] = {
    {"Level2", 2, 1},           {"Level6", 6, 1},          {"Level7", 7, 1},
    {"Level8", 8, 2},           {"Level10", 10, 1},        {"Level12", 12, 3},
    {"Level13", 13, 1},         {"Level17", 17, 2},        {"Level20", 20, 4},
    {"Level23MoreThreadsThanRoots", 23, 200}, {"Level24OneThread", 24, 1}, {"Level24SevenThreads", 24, 7},
};
INSTANTIATE_TEST_SUITE_P(Recount, RecountWhole, testing::ValuesIn(whole_cases),
                         [](const testing::TestParamInfo<WholeCase>& info) { return std::string(info.param.name); });

// --- Single words against the brute force.

struct WordCase {
    const char* name;
    int level;
    std::uint64_t word;  // of level
    int last_level;
    std::uint64_t keep = ~std::uint64_t(0);  // of the word's survivors, these only
};
void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class RecountWord : public testing::TestWithParam<WordCase> {};

TEST_P(RecountWord, MatchesTheBruteForceBelowIt) {
    const WordCase& c = GetParam();
    const std::uint64_t mask = mask_of(c.word) & c.keep;
    ASSERT_NE(mask, 0u) << "a case of no survivors tests nothing";
    // v descends from a kept value of the word when its prefix of the
    // word's level is one.
    const LevelCounts want = brute_force_counts(c.last_level, [&](std::uint64_t v) {
        const int shift = std::bit_width(v) - c.level;
        if (shift < 0) return false;
        const std::uint64_t prefix = v >> shift;
        return prefix / 64 == c.word && (mask >> (prefix % 64) & 1) != 0;
    });
    const LevelCounts got = recount::count_below_word(c.level, c.word, mask, c.last_level);
    for (int k = 0; k <= config::max_level; ++k)
        EXPECT_EQ(got[std::size_t(k)], want[std::size_t(k)]) << "level " << k;
}

// Words of level d are 2^(d-7) .. 2^(d-6) - 1: first, last and between;
// subtrees deep enough for full blocks (4096 words: 12 levels below the
// root), a root at the last level, and masks of some survivors only.
const WordCase word_cases[] = {
    {"FirstWordOfLevel7To24", 7, 1, 24},
    {"MiddleWordOfLevel10To24", 10, 11, 24},
    {"LastWordOfLevel12To24", 12, 63, 24},
    {"WordOfLevel16To24", 16, 700, 24},
    {"WordOfLevel20To24", 20, 12003, 24},
    {"LastWordOfLevel24AtTheLastLevel", 24, (std::uint64_t(1) << 18) - 1, 24},
    {"WordOfLevel18OneLevelDown", 18, 3001, 19},
    {"EvenBitsOfAWordOfLevel9To24", 9, 5, 24, 0x5555555555555555},
    {"TopBitOfAWordOfLevel11To24", 11, 20, 24, std::uint64_t(1) << 63},
};
INSTANTIATE_TEST_SUITE_P(Recount, RecountWord, testing::ValuesIn(word_cases),
                         [](const testing::TestParamInfo<WordCase>& info) { return std::string(info.param.name); });

// --- Against the walk.

LevelCounts walk(Kernel kernel, int last_level, unsigned threads) {
    CountJob job;
    job.last_level = last_level;
    job.split_level = default_split_level(last_level);
    job.threads = threads;
    job.kernel = kernel;
    return count_levels(job);
}

constexpr int walk_compared_levels = 36;

struct WalkCase {
    const char* name;
    std::function<Kernel()> kernel;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class RecountAgainstTheWalk : public testing::TestWithParam<WalkCase> {};

// Both methods against the known counts, which the walk and the recount
// each reach on their own: the recount once, the walk with each kernel.
LevelCounts known_to(int last_level) {
    LevelCounts counts{};
    for (int k = 2; k <= last_level; ++k) counts[std::size_t(k)] = known_count(k);
    return counts;
}

TEST(RecountAgainstTheKnownCounts, AgreesAtEveryLevelTo36) {
    const LevelCounts recounted = recount_levels(walk_compared_levels, 8);
    for (int k = 0; k <= config::max_level; ++k)
        EXPECT_EQ(recounted[std::size_t(k)], known_to(walk_compared_levels)[std::size_t(k)]) << "level " << k;
}

TEST_P(RecountAgainstTheWalk, AgreesAtEveryLevelTo36) {
    const LevelCounts walked = walk(GetParam().kernel(), walk_compared_levels, 8);
    for (int k = 0; k <= config::max_level; ++k)
        EXPECT_EQ(walked[std::size_t(k)], known_to(walk_compared_levels)[std::size_t(k)]) << "level " << k;
}

const WalkCase walk_cases[] = {
    {"ReferenceKernel", [] { return reference_kernel; }},
    {"FastestKernel", [] { return fastest_kernel(); }},
};
INSTANTIATE_TEST_SUITE_P(Recount, RecountAgainstTheWalk, testing::ValuesIn(walk_cases),
                         [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// Random subtrees of a count to 40, by the walk's walker and the recount, in
// orders that take the recount's carried multiples forward, back to the
// start, and to places far apart.
struct SubtreeOrderCase {
    const char* name;
    std::function<void(std::vector<std::uint64_t>&, std::mt19937_64&)> order;
};
void PrintTo(const SubtreeOrderCase& c, std::ostream* os) { *os << c.name; }

class RecountSubtrees : public testing::TestWithParam<SubtreeOrderCase> {};

TEST_P(RecountSubtrees, MatchTheWalkOfEachAtLevel40) {
    constexpr int last = 40;
    const int split = default_split_level(last);
    const UpperLevels top = walk_upper_levels(split, last);
    const std::uint64_t seed = testing::UnitTest::GetInstance()->random_seed();
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> picked;
    for (int n = 0; n < 6; ++n) picked.push_back(random() % top.roots.size());
    // Neighbours too: the carried multiples cross from one to the next.
    picked.push_back(picked.front() + 1 < top.roots.size() ? picked.front() + 1 : 0);
    GetParam().order(picked, random);
    const auto walker = make_subtree_walker(fastest_kernel(), split, last);
    for (std::uint64_t i : picked) {
        const std::uint64_t word = first_word(split) + i;
        LevelCounts walked{};
        walked[std::size_t(split)] = std::uint64_t(std::popcount(top.roots[i]));
        walker->walk(word, top.roots[i], walked);
        EXPECT_EQ(recount::count_below_word(split, word, top.roots[i], last), walked)
            << "subtree " << i << " (seed " << seed << ")";
    }
}

const SubtreeOrderCase subtree_orders[] = {
    {"Ascending", [](std::vector<std::uint64_t>& p, std::mt19937_64&) { std::sort(p.begin(), p.end()); }},
    {"Descending",
     [](std::vector<std::uint64_t>& p, std::mt19937_64&) { std::sort(p.begin(), p.end(), std::greater<>()); }},
    {"Shuffled", [](std::vector<std::uint64_t>& p, std::mt19937_64& r) { std::shuffle(p.begin(), p.end(), r); }},
    {"EachTwice",
     [](std::vector<std::uint64_t>& p, std::mt19937_64&) {
         const std::vector<std::uint64_t> once = p;
         p.clear();
         for (std::uint64_t i : once) p.insert(p.end(), {i, i});
     }},
};
INSTANTIATE_TEST_SUITE_P(Recount, RecountSubtrees, testing::ValuesIn(subtree_orders),
                         [](const testing::TestParamInfo<SubtreeOrderCase>& info) {
                             return std::string(info.param.name);
                         });

// --- The self-test, with a failure planted in one check at a time.

struct PlantedCase {
    const char* name;
    const char* check;  // the start of the name of the check that fails
};
void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class SelfTestPlanted : public testing::TestWithParam<PlantedCase> {};

TEST_P(SelfTestPlanted, FailsThatCheckAloneWithStatus3) {
    const std::string planted = GetParam().check;
    SelfTestOptions options;
    options.threads = 4;
    std::vector<std::string> lines;
    options.line = [&](const std::string& line) { lines.push_back(line); };
    bool tampered = false;
    options.tamper = [&](const std::string& check, LevelCounts& counted) {
        if (tampered || check.rfind(planted, 0) != 0) return;
        tampered = true;
        counted[12] += 1;
    };
    testing::internal::CaptureStderr();
    const int status = run_main("prefix4free-count", [&] { self_test_or_fail(options); });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(tampered) << "no check named " << planted;
    EXPECT_EQ(status, 3);
    EXPECT_EQ(err, "prefix4free-count: self-test: 1 of " + std::to_string(lines.size()) + " checks FAILED\n");
    int failed = 0;
    for (const std::string& line : lines) {
        const bool is_planted = line.rfind(planted, 0) == 0 && line.find("FAILED") != std::string::npos;
        if (is_planted) {
            ++failed;
            EXPECT_NE(line.find("(level 12: counted "), std::string::npos) << line;
        } else {
            EXPECT_EQ(line.substr(line.size() - 4), ": ok") << line;
        }
    }
    EXPECT_EQ(failed, 1);
}

const PlantedCase planted_cases[] = {
    {"ReferenceKernel", "kernel portable "},
    {"RecountToTheKnownCounts", "blocks method to level "},
    {"RecountAgainstBruteForce", "blocks method against brute force"},
    {"RecountAgainstTheWalk", "blocks method against the walk"},
    {"ShardsMerged", "3 shards"},
};
INSTANTIATE_TEST_SUITE_P(Recount, SelfTestPlanted, testing::ValuesIn(planted_cases),
                         [](const testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

// --- A fault in the list of primes that the walk and the definition share.

// 367 is the least prime whose fourth power (18141126721, of level 35) the
// self-test's counts to level 34 never meet: only the prime lists' check
// and a recount by the second method's own primes can see it go. Its first
// multiple that the missing prime alone strikes from the tree is 11 * 367^4,
// of level 38.
constexpr std::uint32_t missing_prime = 367;
constexpr std::uint64_t first_struck_by_it = 11 * 18141126721ull;

TEST(SharedPrimeFault, IsCaughtBySelfTestsPrimeCheckAlone) {
    plant_missing_prime(missing_prime);
    SelfTestOptions options;
    options.threads = 4;
    std::vector<std::string> failed;
    options.line = [&](const std::string& line) {
        if (line.find("FAILED") != std::string::npos) failed.push_back(line);
    };
    EXPECT_EQ(run_self_test(options), 1);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], "the shared list of primes against trial division: FAILED (prime 73: 373 in the shared "
                         "list, 367 by trial division)");
}

TEST(SharedPrimeFault, IsCaughtBySampleCheckOfTheSubtreeItTouches) {
    plant_missing_prime(missing_prime);
    CountJob job;
    job.last_level = 38;
    const Plan plan = make_plan(job);
    // The subtree above 11 * 367^4 and its neighbours, as the walk kept them.
    const std::uint64_t word = first_struck_by_it >> (38 - plan.split_level() + 6);
    std::vector<std::uint64_t> places;
    FinishedSubtrees finished;
    const auto walker = walker_for(plan);
    for (std::uint64_t place = 0; place < plan.subtrees().size(); ++place)
        if (plan.word_of(place) + 1 >= word && plan.word_of(place) <= word + 1) {
            places.push_back(place);
            finished.kept[place] = count_subtree(plan, place, *walker);
        }
    ASSERT_FALSE(places.empty());
    Sample sample;
    sample.size = places.size();
    sample.candidates = places.size();
    sample.places = places;
    try {
        check_sample(plan, sample, finished, 4);
        FAIL() << "the missing prime was not caught";
    } catch (const Failure& e) {
        EXPECT_EQ(e.status(), config::exit_disagreement);
        EXPECT_NE(std::string(e.what()).find(" differs first on level 38: "), std::string::npos) << e.what();
    }
}

// --- The program.

testing_support::RunResult run_count(const std::vector<std::string>& args) {
    testing_support::ScratchDir dir;
    testing_support::RunOptions options;
    options.dir = dir.path();
    options.args = args;
    return testing_support::run_program(count_binary, options);
}

TEST(RecountProgram, SelfTestPassesWithALinePerCheck) {
    const testing_support::RunResult r = run_count({"--self-test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::istringstream lines(r.out);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.substr(line.size() - 4), ": ok") << line;
        names.push_back(line);
    }
    // The prime lists, every kernel here, the recount to 34, against brute
    // force, against the walk on 8 subtrees, and the shards.
    EXPECT_EQ(names.size(), kernels_here().size() + 12) << r.out;
    for (Kernel k : kernels_here())
        EXPECT_NE(r.out.find(std::string("kernel ") + kernel_name(k) + " to level 34: ok\n"), std::string::npos);
}

// --method blocks prints what the walk prints, in every format but where
// the formats name the kernel.
struct MethodCase {
    const char* name;
    std::vector<std::string> args;
};
void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

class RecountMethod : public testing::TestWithParam<MethodCase> {};

TEST_P(RecountMethod, PrintsTheWalksReport) {
    std::vector<std::string> blocks = GetParam().args, walked = GetParam().args;
    blocks.insert(blocks.end(), {"--method", "blocks"});
    walked.insert(walked.end(), {"--method=walk", "--kernel", "portable"});
    const testing_support::RunResult a = run_count(blocks), b = run_count(walked);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    std::string expected = b.out;
    for (std::string from : {"kernel portable", "\"kernel\": \"portable\"", "\"portable\""}) {
        std::string to = from;
        to.replace(to.find("portable"), 8, "blocks");
        for (std::size_t at; (at = expected.find(from)) != std::string::npos;) expected.replace(at, from.size(), to);
    }
    EXPECT_EQ(a.out, expected);
}

const MethodCase method_cases[] = {
    {"Report", {"--levels", "28"}},
    {"ReportOfLevel7", {"--levels", "7", "--threads", "3"}},
    {"Table", {"--levels", "25", "--format", "table"}},
    {"Bfile", {"--levels", "20", "--format", "bfile"}},
    {"Json", {"--levels", "22", "--format", "json", "--threads", "2"}},
};
INSTANTIATE_TEST_SUITE_P(Recount, RecountMethod, testing::ValuesIn(method_cases),
                         [](const testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.name); });

// What the method and the self-test refuse: one line, status 2.
struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RecountRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(RecountRefused, WithOneLineAndStatus2) {
    const testing_support::RunResult r = run_count(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "prefix4free-count: " + GetParam().message + "\n");
}

std::string blocks_take_only(const std::string& option) {
    return option + " does not go with --method blocks, which takes only --levels, --threads and --format (see --help)";
}

const RefusedCase refused_cases[] = {
    {"UnknownMethod", {"--method", "interval"}, "--method: 'interval' is not a method; the methods are walk and blocks"},
    {"MethodWithoutValue", {"--method"}, "--method needs a value"},
    {"MethodTwice", {"--method", "blocks", "--method", "blocks"}, "--method given twice (see --help)"},
    {"BlocksWithShard", {"--method", "blocks", "--shard", "0/2"}, blocks_take_only("--shard")},
    {"BlocksWithKernel", {"--kernel", "portable", "--method", "blocks"}, blocks_take_only("--kernel")},
    {"BlocksWithCheckpoint", {"--method", "blocks", "--checkpoint", "c"}, blocks_take_only("--checkpoint")},
    {"BlocksWithDoubleCheck", {"--method", "blocks", "--double-check"}, blocks_take_only("--double-check")},
    {"BlocksWithProgress", {"--method", "blocks", "--progress", "1"}, blocks_take_only("--progress")},
    {"MergeWithMethod", {"--merge", "f", "--method", "blocks"},
     "--merge takes no counting options, only files, --require-double-check and --format (see --help)"},
    {"SelfTestWithLevels", {"--self-test", "--levels", "30"}, "--self-test takes no other option but --threads (see --help)"},
    {"SelfTestWithMethod", {"--method", "blocks", "--self-test"},
     "--self-test takes no other option but --threads (see --help)"},
    {"SelfTestWithAFile", {"--self-test", "f"}, "--self-test takes no other option but --threads (see --help)"},
    {"SelfTestWithMerge", {"--self-test", "--merge", "f"}, "--self-test does not go with --merge (see --help)"},
    {"SelfTestWithAValue", {"--self-test=yes"}, "--self-test takes no value"},
    {"SelfTestTwice", {"--self-test", "--self-test"}, "--self-test given twice (see --help)"},
};
INSTANTIATE_TEST_SUITE_P(Recount, RecountRefused, testing::ValuesIn(refused_cases),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
