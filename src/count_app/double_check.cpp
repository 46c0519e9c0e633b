// SPDX-License-Identifier: BSD-2-Clause
#include "count_app/double_check.hpp"

#include <unistd.h>

#include <optional>
#include <vector>

#include "common/failure.hpp"
#include "common/report.hpp"
#include "count/kernels/kernel.hpp"
#include "count/partial_result.hpp"

namespace prefix4free::counter {

Plan checking_plan(const Plan& plan) {
    const CountJob& job = plan.job();
    CountJob check = job;
    check.dealt_level = plan.dealt_level();
    check.split_level = plan.dealt_level() + 1;
    check.window_words = config::check_window_words;
    // The sample is of the first pass's subtrees, compared with its counts.
    check.kept.clear();
    check.planted_fault = CountJob{}.planted_fault;
    // Another kernel too, where this processor runs several: the one auto
    // would take if the first pass's were not there, so that a fault of one
    // kernel cannot agree with itself.
    std::vector<Kernel> others = kernels_here();
    std::erase(others, job.kernel);
    if (!others.empty()) check.kernel = cheapest_kernel(others, sve_vector_words_here());
    return Plan(check);
}

std::string disagreement(const LevelCounts& first, const LevelCounts& second, int last_level) {
    int differing = 0, lowest = 0;
    for (int level = 2; level <= last_level; ++level)
        if (first[std::size_t(level)] != second[std::size_t(level)] && differing++ == 0) lowest = level;
    if (differing == 0) return "";
    const std::size_t l = std::size_t(lowest);
    return "the two passes disagree on " + std::to_string(differing) + " level" + (differing > 1 ? "s" : "") +
           ", first on level " + std::to_string(lowest) + ": " + std::to_string(first[l]) + " against " +
           std::to_string(second[l]);
}

CheckedCount count_checked(const Plan& plan, const CheckpointOptions& checkpoint, double progress_seconds) {
    const CountJob& job = plan.job();
    const Plan check_plan = checking_plan(plan);
    const CountJob& check = check_plan.job();
    // Both opened before the first pass: a second pass's checkpoint that
    // cannot be used is told before hours of counting, not after them.
    std::optional<Checkpoint> first_saves, check_saves;
    if (!checkpoint.path.empty()) {
        first_saves.emplace(checkpoint.path, plan);
        check_saves.emplace(checkpoint.path + ".check", check_plan);
    }
    CheckedCount out;
    out.first = count_pass(plan, first_saves ? &*first_saves : nullptr, checkpoint.seconds, "pass 1 of 2",
                           progress_seconds);
    out.check = count_pass(check_plan, check_saves ? &*check_saves : nullptr, checkpoint.seconds, "pass 2 of 2 (check)",
                           progress_seconds);
    const std::string differs = disagreement(out.first.counts, out.check.counts, job.last_level);
    if (differs.empty()) return out;
    // The second pass's subtrees are another split's: its counts alone, in
    // the format before the totals.
    write_text(STDERR_FILENO,
               "first pass (split " + std::to_string(job.split_level) + ", kernel " + kernel_name(job.kernel) +
                   "):\n" + format_partial(partial_of(plan, out.first.finished, out.first.counted_by)) +
                   "second pass (split " + std::to_string(check.split_level) + ", shards dealt at " +
                   std::to_string(check_plan.dealt_level()) + ", kernel " + kernel_name(check.kernel) + "):\n" +
                   format_partial(partial_of(plan, out.check.counts, out.check.counted_by)),
               "standard error");
    throw Failure("--double-check: " + differs, config::exit_disagreement);
}

}  // namespace prefix4free::counter
