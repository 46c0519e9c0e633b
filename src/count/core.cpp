// SPDX-License-Identifier: BSD-2-Clause
#include "count/core.hpp"

#include <bit>

#include "common/failure.hpp"
#include "common/task_pool.hpp"
#include "count/count_levels.hpp"
#include "count/recount/primes.hpp"
#include "count/recount/recount.hpp"

namespace prefix4free::counter {

namespace {

// Checks and completes a job, turns it into a plan and hands that to the counting engine, or
// passes a request on to the separate recount. Both count_levels overloads and count_one_subtree
// get their plan from make_plan, and so through checked_job, where fields left at zero are filled
// in. A field that fails those checks ends in a Failure with exit_usage, before a plan is built.
[[noreturn]] void refuse(const std::string& message) { throw Failure(message, config::exit_usage); }

}  // namespace

int split_level_for(int last_level) { return default_split_level(last_level); }

CountJob checked_job(CountJob job) {
    if (job.last_level < 2 || job.last_level > config::max_level)
        refuse("level " + std::to_string(job.last_level) + " is outside 2 to " + std::to_string(config::max_level));
    if (job.threads > config::max_threads)
        refuse("threads " + std::to_string(job.threads) + " is above " + std::to_string(config::max_threads));
    // Filled in before the shard is compared: an unsigned shard is always >= 0, so shards 0 would
    // refuse every shard. Shard 0 of 0 becomes 0 of 1 and passes; shard 1 of 0 is refused.
    if (job.shards == 0) job.shards = 1;
    if (job.shard >= job.shards)
        refuse("shard " + std::to_string(job.shard) + " of " + std::to_string(job.shards) +
               " is not below the shards");
    if (job.split_level == 0) job.split_level = split_level_for(job.last_level);
    if (job.threads == 0) job.threads = available_processors();
    return job;
}

Plan make_plan(const CountJob& job) { return Plan(checked_job(job)); }

KernelChoice choose_kernel(const std::string& name) {
    KernelChoice choice;
    const std::string& text = name;
    const std::optional<Kernel> kernel = kernel_named(text);
    // On either refusal kernel keeps its default, reference_kernel, so a caller has to look at
    // outcome before using it.
    if (!kernel) {
        choice.outcome = KernelChoice::unknown;
        choice.why = "no kernel '" + text + "' (this processor runs " + kernels_here_text() + ")";
    } else if (!kernel_runs_here(*kernel)) {
        choice.outcome = KernelChoice::cannot_run;
        choice.why = "kernel " + text + " needs " + kernel_needs(*kernel) + ", which this processor lacks";
    } else {
        choice.kernel = *kernel;
    }
    return choice;
}

FinishedSubtrees count_plan(const Plan& plan, const CountControl& control) { return count_finished(plan, control); }

LevelCounts count_levels(const CountJob& job, const std::function<void(const Progress&)>& observe,
                         int interval_ms) {
    CountControl control;
    control.observe = observe;
    control.observe_ms = interval_ms;
    return count_levels(job, control);
}

LevelCounts count_levels(const CountJob& job, const CountControl& control) {
    return count_finished(make_plan(job), control).counts;
}

LevelCounts count_one_subtree(int last_level, std::uint64_t subtree, Kernel kernel) {
    CountJob job;
    job.last_level = last_level;
    job.kernel = kernel;
    const Plan plan = make_plan(job);  // one shard: a subtree's place is its number
    if (plan.walks_subtrees()) return count_subtree(plan, subtree, *walker_for(plan), true);
    LevelCounts counts{};
    // With the split at the last level the root's survivors are the whole answer: a root with 5
    // bits set gives 5 there. at() throws std::out_of_range for a number past the roots.
    if (plan.split_level() == last_level)
        counts[std::size_t(last_level)] = std::uint64_t(std::popcount(plan.upper().roots.at(subtree)));
    return counts;
}

LevelCounts recount_levels(int last_level, unsigned threads) {
    if (threads == 0) threads = available_processors();
    return recount::count_levels(last_level, [threads](const std::function<void()>& work) {
        // The calls of work are given no index, so they have to share out the recount among
        // themselves.
        TaskPool pool(threads);
        pool.run_all(pool.size(), [&work](std::size_t) { work(); });
    });
}

LevelCounts recount_below_word(int level, std::uint64_t word, std::uint64_t mask, int last_level) {
    return recount::count_below_word(level, word, mask, last_level);
}

const std::vector<std::uint32_t>& recount_primes() { return recount::own_primes(); }

}  // namespace prefix4free::counter
