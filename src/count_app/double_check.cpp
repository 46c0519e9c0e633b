// SPDX-License-Identifier: BSD-2-Clause
#include "count_app/double_check.hpp"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "common/failure.hpp"
#include "common/report.hpp"
#include "count/core.hpp"
#include "count/partial_result.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

namespace {

// A note beside the count, best effort: one that cannot be shown is no
// reason to stop.
void note(const std::string& message) { print_error_line(config::program_name, message); }

}  // namespace

Plan checking_plan(const Plan& plan, const CountedBy& first_kernels) {
    const CountJob& job = plan.job();
    CountJob check = job;
    check.dealt_level = plan.dealt_level();
    check.split_level = plan.dealt_level() + 1;
    check.window_words = config::check_window_words;
    // The sample is of the first pass's subtrees, compared with its counts.
    check.kept.clear();
    // Another kernel too, where this processor runs several: the one auto
    // would take if none that counted any of the first pass were there (a
    // resumed first pass may have been counted by kernels other than its
    // own), so that a fault of one kernel cannot agree with itself.
    std::vector<Kernel> others = kernels_here();
    std::erase(others, job.kernel);
    std::erase_if(others, [&](Kernel k) {
        return std::find(first_kernels.kernels.begin(), first_kernels.kernels.end(), kernel_name(k)) !=
               first_kernels.kernels.end();
    });
    // Better still, one of another family: a kernel whose name begins with
    // another's is built on its primitives (avx512gfni on avx512's, sve2 on
    // sve's), where a fault of the shared code would agree with itself.
    const auto related = [](const std::string& a, const std::string& b) {
        return a.rfind(b, 0) == 0 || b.rfind(a, 0) == 0;
    };
    std::vector<Kernel> unrelated = others;
    std::erase_if(unrelated, [&](Kernel k) {
        return related(kernel_name(k), kernel_name(job.kernel)) ||
               std::any_of(first_kernels.kernels.begin(), first_kernels.kernels.end(),
                           [&](const std::string& first) { return related(kernel_name(k), first); });
    });
    if (!unrelated.empty()) others = unrelated;
    if (!others.empty()) {
        check.kernel = cheapest_kernel(others, sve_vector_words_here());
    } else {
        // All that run here counted some of the first pass: any but the
        // job's own, which counts the rest of it, else that one.
        others = kernels_here();
        std::erase(others, job.kernel);
        if (!others.empty()) check.kernel = cheapest_kernel(others, sve_vector_words_here());
    }
    return Plan(check);
}

bool shares_kernel(const CountJob& job, const CountJob& check, const CountedBy& first_kernels) {
    const std::string name = kernel_name(check.kernel);
    return check.kernel == job.kernel ||
           std::find(first_kernels.kernels.begin(), first_kernels.kernels.end(), name) != first_kernels.kernels.end();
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
    // Both opened before the first pass: a second pass's checkpoint that
    // cannot be used is told before hours of counting, not after them.
    std::optional<Checkpoint> first_saves, check_saves;
    CountedBy first_kernels;
    if (!checkpoint.path.empty()) {
        first_saves.emplace(checkpoint.path, plan);
        first_kernels = first_saves->recorded_by();
    }
    const Plan check_plan = checking_plan(plan, first_kernels);
    const CountJob& check = check_plan.job();
    if (!checkpoint.path.empty()) check_saves.emplace(checkpoint.path + ".check", check_plan);
    CheckedCount out;
    out.first = count_pass(plan, first_saves ? &*first_saves : nullptr, checkpoint.seconds, "pass 1 of 2",
                           progress_seconds);
    // Told as the check pass starts, where it matters, and not before a
    // refusal of the command.
    if (shares_kernel(job, check, first_kernels))
        note("--double-check: no kernel that counted none of the first pass runs here; the check pass counts with " +
             std::string(kernel_name(check.kernel)) + ", as some of the first pass was");
    // A first pass whose last save failed lives in memory only: that is
    // told now, as a stop during the check pass would lose it, and the check
    // pass counts on through failed saves of its own, so that both failures
    // are told beside the report instead of the first pass lost.
    if (!out.first.unsaved.empty())
        note(out.first.unsaved + "; the first pass finished, but only in memory: the check pass counts on");
    out.check = count_pass(check_plan, check_saves ? &*check_saves : nullptr, checkpoint.seconds,
                           "pass 2 of 2 (check)", progress_seconds, !out.first.unsaved.empty());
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

}  // namespace prefix4free::count_app
