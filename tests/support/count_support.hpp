// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// What the counter's tests share: the known counts, and what they build
// their checkpoints from, a job's subtrees finished in part, their counts
// from the walker itself.

#include <cstdint>
#include <string>
#include <vector>

#include "count/core.hpp"
#include "count/known_counts.hpp"
#include "count/count_job.hpp"
#include "count/kernels/kernel.hpp"
#include "count/subtrees.hpp"

namespace count_support {

// The known counts, the one copy (count/known_counts.hpp).
using prefix4free::counter::known_counts;

// The counts of levels 2 to last_level, shard of shards, walked by kernel
// from split_level on threads threads.
inline prefix4free::counter::LevelCounts count_with(prefix4free::counter::Kernel kernel, int last_level,
                                                   int split_level, unsigned threads, std::uint64_t shard = 0,
                                                   std::uint64_t shards = 1) {
    prefix4free::counter::CountJob job;
    job.last_level = last_level;
    job.split_level = split_level;
    job.threads = threads;
    job.shard = shard;
    job.shards = shards;
    job.kernel = kernel;
    return prefix4free::counter::count_plan(prefix4free::counter::make_plan(job)).counts;
}

// The first half of job's subtrees finished, counted by the reference
// kernel.
inline prefix4free::counter::FinishedSubtrees first_half_done(const prefix4free::counter::CountJob& job) {
    using namespace prefix4free::counter;
    CountJob reference = job;
    reference.kernel = reference_kernel;
    const Plan plan = make_plan(reference);
    const auto walker = walker_for(plan);
    FinishedSubtrees f;
    f.done.assign(plan.subtrees().size(), 0);
    for (std::uint64_t k = 0; k < plan.subtrees().size() / 2; ++k) {
        f.done[k] = 1;
        const LevelCounts counts = count_subtree(plan, k, *walker);
        for (std::size_t d = 0; d < counts.size(); ++d) f.counts[d] += counts[d];
    }
    return f;
}

// Standard error of a --double-check without the line that says the check
// pass shares a kernel with the first, as it must where one kernel alone
// runs (under qemu, on s390x).
inline std::string without_shared_kernel_note(std::string err) {
    const std::string head = "prefix4free-count: --double-check: no kernel that counted none of the first pass";
    const std::size_t at = err.find(head);
    if (at == std::string::npos || prefix4free::counter::kernels_here().size() > 1) return err;
    const std::size_t end = err.find('\n', at);
    return err.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

}  // namespace count_support
