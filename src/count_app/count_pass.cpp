// SPDX-License-Identifier: BSD-2-Clause
#include "count_app/count_pass.hpp"

#include <algorithm>
#include <optional>

#include "common/failure.hpp"
#include "common/stop_signal.hpp"
#include "count/checkpoint.hpp"
#include "count/core.hpp"
#include "count_app/status.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

namespace {

// Ends a count stopped by a signal: the status line cleared, what is
// finished saved, one line on why.
[[noreturn]] void stop_count(const FinishedSubtrees& finished, Checkpoint* checkpoint, CountStatus& status) {
    const int sig = stop_signal();
    status.erase();
    std::string what = "nothing saved (no --checkpoint)";
    if (checkpoint) {
        try {
            checkpoint->save(finished);
            what = "saved " + checkpoint->path() + " (" + std::to_string(finished.done_count()) + " of " +
                   std::to_string(checkpoint->subtrees()) + " subtrees done); the same command resumes";
        } catch (const Failure& e) {
            what = e.what();
        }
    }
    print_error_line(config::program_name, std::string("stopped by ") + stop_signal_name(sig) + ": " + what);
    end_by_signal(sig);
}

// What the status line starts with: the pass, and how much an earlier run
// did when this one resumed it.
std::string status_head(const std::string& pass, const Checkpoint* checkpoint) {
    std::string head = pass.empty() ? "" : pass + ": ";
    if (checkpoint && checkpoint->resumed().done_count() > 0)
        head += "resumed with " + std::to_string(checkpoint->resumed().done_count()) + " of " +
                std::to_string(checkpoint->subtrees()) + " subtrees done; ";
    return head;
}

}  // namespace

PassResult count_pass(const Plan& plan, Checkpoint* checkpoint, double seconds, const std::string& pass,
                      double progress_seconds, bool count_on_unsaved) {
    CountControl control;
    PassResult result;
    ProgressLog log(status_head(pass, checkpoint), progress_seconds);
    if (checkpoint) {
        control.resume = checkpoint->resumed();
        if (!checkpoint->complete()) {
            // At once, so that a checkpoint that cannot be written stops the
            // count before any work is done; or, where stopping would lose
            // counts that exist nowhere else, counts on unsaved (until a
            // save works again).
            auto save = [checkpoint, &result, count_on_unsaved](const FinishedSubtrees& f) {
                try {
                    checkpoint->save(f);
                    result.unsaved.clear();
                } catch (const Failure& e) {
                    if (!count_on_unsaved) throw;
                    result.unsaved = e.what();
                }
            };
            save(control.resume);
            control.save = save;
            control.save_seconds = seconds;
            control.last_save = [checkpoint, &result](const FinishedSubtrees& f) {
                try {
                    checkpoint->save(f);
                    result.unsaved.clear();
                } catch (const Failure& e) {
                    result.unsaved = e.what();
                }
            };
        }
    }
    CountStatus status(status_head(pass, checkpoint));
    if (status.enabled()) control.observe = [&status](const Progress& p) { status.show(p); };
    if (log.enabled()) {
        control.observe = [&log](const Progress& p) { log.show(p); };
        // Looked at often enough for the lines to keep their interval.
        control.observe_ms = std::clamp(int(progress_seconds * 1000), 1, config::status_interval_ms);
        if (checkpoint && !checkpoint->complete())
            control.saved = [&log, &result](const Progress& p) {
                if (result.unsaved.empty()) log.saved(p);
            };
    }
    control.stop_requested = [] { return stop_signal() != 0; };
    control.stop = [&](const FinishedSubtrees& f) { stop_count(f, checkpoint, status); };
    try {
        result.finished = count_plan(plan, control);
        result.counts = result.finished.counts;
        status.erase();
    } catch (...) {
        status.erase();  // before the message main prints
        throw;
    }
    if (checkpoint) {
        FinishedSubtrees all;
        all.done.assign(checkpoint->subtrees(), 1);
        result.counted_by = checkpoint->counted_by(all);
    } else {
        result.counted_by.add(kernel_name(plan.job().kernel));
    }
    return result;
}

PassResult count_pass(const Plan& plan, const CheckpointOptions& options, const std::string& pass,
                      double progress_seconds) {
    std::optional<Checkpoint> checkpoint;
    if (!options.path.empty()) checkpoint.emplace(options.path, plan);
    return count_pass(plan, checkpoint ? &*checkpoint : nullptr, options.seconds, pass, progress_seconds, false);
}

}  // namespace prefix4free::count_app
