// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// What the counter's tests build their checkpoints from: a job's subtrees
// finished in part, their counts from the walker itself.

#include <cstdint>
#include <vector>

#include "count/count_job.hpp"
#include "count/kernels/kernel.hpp"
#include "count/subtrees.hpp"

namespace count_support {

// The first half of job's subtrees finished, counted by the reference
// kernel.
inline prefix4free::counter::FinishedSubtrees first_half_done(const prefix4free::counter::CountJob& job) {
    using namespace prefix4free::counter;
    const std::vector<std::uint64_t> mine = shard_subtrees(job);
    const UpperLevels top = walk_upper_levels(job.split_level, job.last_level);
    const auto walker = make_subtree_walker(reference_kernel, job.split_level, job.last_level);
    FinishedSubtrees f;
    f.done.assign(mine.size(), 0);
    for (std::uint64_t k = 0; k < mine.size() / 2; ++k) {
        f.done[k] = 1;
        walker->walk(subtree_count(job.split_level) + mine[k], top.roots[mine[k]], f.counts);
    }
    return f;
}

}  // namespace count_support
