// SPDX-License-Identifier: BSD-2-Clause
#include "count_app/self_test.hpp"

#include <bit>
#include <cstdint>
#include <iterator>
#include <vector>

#include "common/failure.hpp"
#include "count/core.hpp"
#include "count/known_counts.hpp"
#include "count/sample_check.hpp"
#include "count_app/merge.hpp"
#include "count/partial_result.hpp"
#include "common/primes.hpp"
#include "count/subtrees.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

namespace {

// The kernels and the recount against the known counts to this level: a
// few seconds on one core.
constexpr int self_test_last_level = 34;

// The brute force's last level: 2^24 values in a few hundred milliseconds.
constexpr int brute_force_last_level = 24;
// The subtrees compared with the walk, at the split of a count to level
// 40: a few, spread over the level, each a few milliseconds.
constexpr int subtree_last_level = 40;
constexpr std::uint64_t subtrees_compared = 8;
// The shard round trip: a count small enough to take no time, cut into
// more than two shards so that the middle one is neither first nor last.
constexpr int shard_last_level = 30;
constexpr std::uint64_t shard_count = 3;

// The counts of levels 2 to last_level by the definition alone, value by
// value: v survives iff v is 1 or its parent v/2 survives, and no m^4
// (m >= 2) divides v. m runs over every integer, not only primes, so that
// nothing but the definition is trusted.
LevelCounts brute_force_counts(int last_level) {
    const std::uint64_t end = std::uint64_t(1) << last_level;
    std::vector<bool> survives(end);
    LevelCounts counts{};
    for (std::uint64_t v = 1; v < end; ++v) {
        bool ok = v == 1 || survives[v / 2];
        for (std::uint64_t m = 2; ok && m * m * m * m <= v; ++m) ok = v % (m * m * m * m) != 0;
        survives[v] = ok;
        if (ok && v > 1) ++counts[std::size_t(std::bit_width(v))];
    }
    return counts;
}

// "level 12: counted 734, expected 733" for the first level that differs;
// empty when none does.
std::string first_difference(const LevelCounts& counted, const LevelCounts& expected) {
    for (std::size_t k = 0; k < counted.size(); ++k)
        if (counted[k] != expected[k])
            return "level " + std::to_string(k) + ": counted " + std::to_string(counted[k]) + ", expected " +
                   std::to_string(expected[k]);
    return "";
}

class SelfTest {
public:
    explicit SelfTest(const SelfTestOptions& options) : options_(options) {}

    void check(const std::string& name, LevelCounts counted, const LevelCounts& expected) {
        if (options_.tamper) options_.tamper(name, counted);
        report(name, first_difference(counted, expected));
    }

    // A check whose outcome is a difference already found; empty: none.
    void report(const std::string& name, const std::string& difference) {
        if (!difference.empty()) ++failed_;
        if (options_.line) options_.line(name + (difference.empty() ? ": ok" : ": FAILED (" + difference + ")"));
    }

    unsigned threads() const { return options_.threads; }
    int failed() const { return failed_; }

private:
    const SelfTestOptions& options_;
    int failed_ = 0;
};

LevelCounts walk_count(Kernel kernel, int last_level, unsigned threads, std::uint64_t shard = 0,
                       std::uint64_t shards = 1) {
    CountJob job;
    job.last_level = last_level;
    job.threads = threads;
    job.kernel = kernel;
    job.shard = shard;
    job.shards = shards;
    return count_plan(make_plan(job)).counts;
}

LevelCounts known_levels() {
    LevelCounts expected{};
    for (int k = 2; k <= self_test_last_level; ++k) expected[std::size_t(k)] = known_count(k);
    return expected;
}

void check_kernels(SelfTest& test) {
    const LevelCounts expected = known_levels();
    for (Kernel kernel : kernels_here())
        test.check(std::string("kernel ") + kernel_name(kernel) + " to level " + std::to_string(self_test_last_level),
                   walk_count(kernel, self_test_last_level, test.threads()), expected);
}

void check_recount_by_known_counts(SelfTest& test) {
    test.check("blocks method to level " + std::to_string(self_test_last_level),
               recount_levels(self_test_last_level, test.threads()), known_levels());
}

void check_recount_by_brute_force(SelfTest& test) {
    test.check("blocks method against brute force to level " + std::to_string(brute_force_last_level),
               recount_levels(brute_force_last_level, test.threads()),
               brute_force_counts(brute_force_last_level));
}

// The subtrees at fixed places (first, last and between), so that a failure
// is seen again on the next run. The recount starts from roots of its own,
// found from the definition, not from the walk's.
void check_recount_by_walk(SelfTest& test) {
    CountJob job;
    job.last_level = subtree_last_level;
    job.kernel = fastest_kernel();
    const Plan plan = make_plan(job);
    const auto walker = walker_for(plan);
    const std::uint64_t subtrees = plan.subtrees().size();
    for (std::uint64_t n = 0; n < subtrees_compared; ++n) {
        const std::uint64_t i = n * (subtrees - 1) / (subtrees_compared - 1);
        const std::uint64_t word = plan.word_of(i);
        test.check("blocks method against the walk, subtree " + std::to_string(i) + " of level " +
                       std::to_string(subtree_last_level),
                   recount_below_word(plan.split_level(), word, word_by_definition(word), subtree_last_level),
                   count_subtree(plan, i, *walker, true));
    }
}

// The second method's primes, found by trial division, against the list
// that the walk and the definition's test take theirs from.
void check_prime_lists(SelfTest& test) {
    const std::vector<std::uint32_t>& own = recount_primes();
    const std::vector<std::uint32_t>& shared = primes_below_65536();
    std::string difference;
    for (std::size_t i = 0; difference.empty() && i < std::max(own.size(), shared.size()); ++i)
        if (i >= shared.size() || i >= own.size() || own[i] != shared[i])
            difference = "prime " + std::to_string(i + 1) + ": " +
                         (i < shared.size() ? std::to_string(shared[i]) : "none") + " in the shared list, " +
                         (i < own.size() ? std::to_string(own[i]) : "none") + " by trial division";
    test.report("the shared list of primes against trial division", difference);
}

void check_shards_and_merge(SelfTest& test) {
    CountJob job;
    job.last_level = shard_last_level;
    job.threads = test.threads();
    job.kernel = fastest_kernel();
    CountedBy by;
    by.add(kernel_name(job.kernel));
    std::vector<Partial> parts;
    std::vector<std::string> names;
    for (std::uint64_t s = 0; s < shard_count; ++s) {
        job.shard = s;
        job.shards = shard_count;
        const std::string name = "shard " + std::to_string(s) + " of " + std::to_string(shard_count);
        const Plan plan = make_plan(job);
        parts.push_back(parse_partial(format_partial(partial_of(plan, count_plan(plan).counts, by)), name));
        names.push_back(name);
    }
    test.check(std::to_string(shard_count) + " shards of level " + std::to_string(shard_last_level) +
                   " merged against the whole",
               merge_partials(parts, names), walk_count(job.kernel, shard_last_level, test.threads()));
}

}  // namespace

int run_self_test(const SelfTestOptions& options) {
    SelfTest test(options);
    check_prime_lists(test);
    check_kernels(test);
    check_recount_by_known_counts(test);
    check_recount_by_brute_force(test);
    check_recount_by_walk(test);
    check_shards_and_merge(test);
    return test.failed();
}

}  // namespace prefix4free::count_app

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

void self_test_or_fail(const SelfTestOptions& options) {
    int checks = 0;
    SelfTestOptions counted = options;
    counted.line = [&](const std::string& line) {
        ++checks;
        if (options.line) options.line(line);
    };
    const int failed = run_self_test(counted);
    if (failed != 0)
        throw Failure("self-test: " + std::to_string(failed) + " of " + std::to_string(checks) + " checks FAILED",
                      config::exit_disagreement);
}

}  // namespace prefix4free::count_app
