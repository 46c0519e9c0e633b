// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// One pass of a count as the program runs it: resumed from and saved to a
// checkpoint when asked, with a status line on a terminal, and ended by
// SIGINT or SIGTERM with what is finished saved.

#include <string>

#include "count/config.hpp"
#include "count/count_job.hpp"

namespace prefix4free::counter {

struct CheckpointOptions {
    std::string path;  // empty: none
    double seconds = config::default_checkpoint_seconds;  // between saves
};

// The counts of job. Needs catch_stop_signals(StopAction::ask_to_stop).
// pass, when not empty, names the pass on the status line ("pass 1 of 2").
LevelCounts count_pass(const CountJob& job, const CheckpointOptions& checkpoint, const std::string& pass = "");

}  // namespace prefix4free::counter
