// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The count: a depth-first walk of the tree from 1, 64 values at a time, by
// workers that take the subtrees of the job's shard in ascending order, so
// that every worker meets each level in ascending order too. The engine
// under the facade (count/core.hpp), which includes it, never the other way.

#include <cstdint>
#include <memory>

#include "count/config.hpp"
#include "count/count_job.hpp"
#include "count/kernels/kernel.hpp"
#include "count/level_counts.hpp"
#include "count/plan.hpp"

namespace prefix4free::counter {

// The count of plan, with what the workers keep of each subtree for the
// checks; the counts include the levels above the subtrees. Front ends call
// it as count_plan (count/core.hpp).
FinishedSubtrees count_finished(const Plan& plan, const CountControl& control);

// The counts of the subtree at place in plan.subtrees(), walked by walker
// (one of plan's kernel, made for its split and last level): every level
// below the split, and the root's own level when the plan counts it with
// the subtree (with_root: the split level always, for a caller that counts
// one subtree alone). What each worker does, and the facade hands on.
LevelCounts count_subtree(const Plan& plan, std::uint64_t place, SubtreeWalker& walker, bool with_root = false);
// The walker that count_subtree takes for plan.
std::unique_ptr<SubtreeWalker> walker_for(const Plan& plan);

}  // namespace prefix4free::counter
