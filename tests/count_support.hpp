// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// What the counter's tests share: the known counts, and what they build
// their checkpoints from, a job's subtrees finished in part, their counts
// from the walker itself.

#include <cstdint>
#include <string>
#include <vector>

#include "count/count_job.hpp"
#include "count/kernels/kernel.hpp"
#include "count/subtrees.hpp"

namespace count_support {

// Counts of levels 2 to 34, from the counter before it had kernels (its
// levels 2 to 28 agree with prefix4free).
inline constexpr std::uint64_t known_counts[] = {
    2,         4,         8,         15,         29,         55,         105,        201,       383,
    733,       1401,      2678,      5119,       9784,       18701,      35738,      68307,     130554,
    249518,    476910,    911526,    1742191,    3329828,    6364282,    12163958,   23248894,  44435370,
    84928917,  162323924, 310247847, 592973523, 1133344093, 2166149038,
};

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
