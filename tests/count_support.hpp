// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// What the counter's tests share: the known counts, and what they build
// their checkpoints from, a job's subtrees finished in part, their counts
// from the walker itself.

#include <cstdint>
#include <vector>

#include "count/core.hpp"
#include "count/known_counts.hpp"
#include "count/count_job.hpp"
#include "count/kernels/kernel.hpp"
#include "count/subtrees.hpp"

namespace count_support {

// The known counts, the one copy (count/known_counts.hpp).
using prefix4free::counter::known_counts;

// The first half of job's subtrees finished, counted by the reference
// kernel.
inline prefix4free::counter::FinishedSubtrees first_half_done(const prefix4free::counter::CountJob& job) {
    using namespace prefix4free::counter;
    const Plan plan = make_plan(job);
    const std::vector<std::uint64_t> mine = plan.subtrees();
    const UpperLevels& top = plan.upper();
    const auto walker = make_subtree_walker(reference_kernel, plan.split_level(), plan.last_level());
    FinishedSubtrees f;
    f.done.assign(mine.size(), 0);
    for (std::uint64_t k = 0; k < mine.size() / 2; ++k) {
        f.done[k] = 1;
        walker->walk(plan.word_of(k), top.roots[mine[k]], f.counts);
    }
    return f;
}

}  // namespace count_support
