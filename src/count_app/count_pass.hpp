// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// One pass of a count as the program runs it: resumed from and saved to a
// checkpoint when asked, with a status line on a terminal, and ended by
// SIGINT or SIGTERM with what is finished saved.

#include <string>

#include "count/checkpoint.hpp"
#include "count/config.hpp"
#include "count/count_job.hpp"
#include "count/counted_by.hpp"
#include "count/plan.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

struct CheckpointOptions {
    std::string path;  // empty: none
    double seconds = config::default_checkpoint_seconds;  // between saves
};

// What a pass counted, and which kernels counted it (with a checkpoint,
// every run's). A count that finished is never thrown away for its last
// save: when that save fails, unsaved says why, for the caller to report
// once the counts are out.
struct PassResult {
    LevelCounts counts{};
    CountedBy counted_by;
    std::string unsaved;
    FinishedSubtrees finished;  // with what the checks need of each subtree
};

// The counts of plan, resumed from and saved to checkpoint when it is not
// null (opened for job), every seconds. Needs
// catch_stop_signals(StopAction::ask_to_stop). pass, when not empty, names
// the pass on the status line ("pass 1 of 2"); progress_seconds, when not 0,
// asks for the lines of --progress (ProgressLog, count_app/status.hpp).
// count_on_unsaved: a failed save does not stop the count but is kept in
// unsaved (the check pass of --double-check after a first pass whose last
// save failed, whose counts only this pass can bring to the report).
PassResult count_pass(const Plan& plan, Checkpoint* checkpoint, double seconds, const std::string& pass = "",
                      double progress_seconds = 0, bool count_on_unsaved = false);

// The same, the checkpoint opened from options.
PassResult count_pass(const Plan& plan, const CheckpointOptions& options, const std::string& pass = "",
                      double progress_seconds = 0);

}  // namespace prefix4free::count_app
