// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// --double-check: the same count a second time by another way through it,
// reported only when both agree.

#include <string>

#include "count_app/count_pass.hpp"
#include "count/count_job.hpp"
#include "count/counted_by.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

// The plan of the second pass: the same shard of the same levels, walked from
// roots one level deeper (the shard still dealt at the first split) with
// sieve windows of another length, so that no subtree and almost no window
// is the same as in the first pass, and with a kernel that counted none of
// the first pass: none of first_kernels (the kernels its checkpoint records)
// nor the job's own, where this processor runs another; else the job's own
// (shares_kernel then says so). The levels down to the dealt level are not
// counted another way: both passes walk them with the same code
// (walk_upper_levels); --sample-check recounts shard 0's by the second
// method, and --verify of shard 0 from the definition.
Plan checking_plan(const Plan& plan, const CountedBy& first_kernels = {});

// Whether the check pass check counts with a kernel of first_kernels or of
// the first pass's job.
bool shares_kernel(const CountJob& job, const CountJob& check, const CountedBy& first_kernels);

// Empty when the counts of levels 2 .. last_level agree; else what differs.
std::string disagreement(const LevelCounts& first, const LevelCounts& second, int last_level);

// Both passes of a count that agree: the counts are first.counts.
struct CheckedCount {
    PassResult first, check;
};

// The counts of plan, counted a second time by checking_plan's, each pass with
// its own checkpoint (checkpoint's file, and the same name with ".check",
// both opened before the first pass), when both agree. The second pass's
// kernel avoids every kernel the first pass's checkpoint records; when no
// other runs here a line on standard error says which is shared. When they do not,
// both passes' counts go to standard error and a Failure
// (exit_disagreement) says where they differ. progress_seconds as for
// count_pass.
CheckedCount count_checked(const Plan& plan, const CheckpointOptions& checkpoint, double progress_seconds = 0);

}  // namespace prefix4free::count_app
