// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The count: a depth-first walk of the tree from 1, 64 values at a time, by
// workers that take the subtrees of the job's shard in ascending order, so
// that every worker meets each level in ascending order too.

#include <functional>

#include "count/config.hpp"
#include "count/count_job.hpp"
#include "count/level_counts.hpp"
#include "count/plan.hpp"

namespace prefix4free::counter {

// Counts levels 2 to job.last_level of the job's shard. While workers run,
// the calling thread calls observe (when given) about every interval_ms.
LevelCounts count_levels(const CountJob& job, const std::function<void(const Progress&)>& observe = {},
                         int interval_ms = config::status_interval_ms);
LevelCounts count_levels(const CountJob& job, const CountControl& control);
// The count of plan, with what the workers keep of each subtree for the
// checks; the counts include the levels above the subtrees, as
// count_levels's do. Front ends call it as count_plan (count/core.hpp).
FinishedSubtrees count_finished(const Plan& plan, const CountControl& control);

}  // namespace prefix4free::counter
