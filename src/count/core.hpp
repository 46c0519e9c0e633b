// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The counting library's entry points: what every front end (the program,
// the C interface and through it the Python module) calls, so that none of
// them works out a split level or a subtree's count itself. A kernel is
// chosen by name here (choose_kernel) for the C interface; the program
// reads --kernel against the kernel table itself (kernel_named,
// kernel_runs_here), to word its refusals as the other options' are.
//
//   Plan plan = make_plan(job);             // checked, completed, geometry once
//   FinishedSubtrees f = count_plan(plan, control);
//   LevelCounts one = count_subtree(plan, place, walker);
//   std::string sum = exact_sum_text(f.counts, level);

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "count/config.hpp"
#include "count/count_job.hpp"
#include "count/count_levels.hpp"
#include "count/exact_sum.hpp"
#include "count/kernels/kernel.hpp"
#include "count/level_counts.hpp"
#include "count/plan.hpp"
#include "count/questions.hpp"

namespace prefix4free::counter {

// The plan of job, after its checks (a Failure with exit_usage names the
// first field out of range: the level, the threads, the shard) and with
// what it leaves open filled in: split_level 0 is the default split of its
// last level, threads 0 every processor this process may use, shards 0 one.
Plan make_plan(const CountJob& job);
// The job itself as make_plan checks and completes it.
CountJob checked_job(CountJob job);

// The split level of a count to last_level (2 to 63), as make_plan sets it.
int split_level_for(int last_level);

// A kernel by name: "auto" is the one auto takes here, the
// fastest this processor runs (fastest_kernel, the one rule); an unknown name
// or a kernel this processor cannot run is refused, with why.
struct KernelChoice {
    enum Outcome { chosen, unknown, cannot_run } outcome = chosen;
    Kernel kernel = reference_kernel;
    std::string why;  // of a refusal: "no kernel 'x' (this processor runs ...)"
};
KernelChoice choose_kernel(const std::string& name);

// Counts plan's levels 2 to its last (the levels above the subtrees only for
// shard 0), with what each finished subtree leaves for the checks.
FinishedSubtrees count_plan(const Plan& plan, const CountControl& control = {});

// Counts levels 2 to job.last_level of the job's shard: make_plan, then
// count_plan's counts. While workers run, the calling thread calls observe
// (when given) about every interval_ms.
LevelCounts count_levels(const CountJob& job, const std::function<void(const Progress&)>& observe = {},
                         int interval_ms = config::status_interval_ms);
LevelCounts count_levels(const CountJob& job, const CountControl& control);

// count_subtree and walker_for, the counts of one subtree and its walker,
// are the engine's (count/count_levels.hpp), handed on here.
// Subtree number subtree of a count to last_level, alone: its root's
// survivors at the split level and every level below it, walked by kernel;
// none of its levels when the count ends above the split.
LevelCounts count_one_subtree(int last_level, std::uint64_t subtree, Kernel kernel);

// The second method's counts of levels 2 to last_level (count/recount), on
// threads threads (0: every processor this process may use): the check
// that shares no code with the walk.
LevelCounts recount_levels(int last_level, unsigned threads);
// Its count of one word's subtree (level level, survivors mask) to
// last_level, and its own list of primes, for the self-test.
LevelCounts recount_below_word(int level, std::uint64_t word, std::uint64_t mask, int last_level);
const std::vector<std::uint32_t>& recount_primes();

}  // namespace prefix4free::counter
