// SPDX-License-Identifier: BSD-2-Clause
#include "count/subtrees.hpp"
#include "count/double_check.hpp"

#include <unistd.h>

#include <vector>

#include "common/failure.hpp"
#include "common/report.hpp"
#include "count/kernels/kernel.hpp"
#include "count/partial_result.hpp"

namespace prefix4free::counter {

// Runs a count twice by different routes and returns it only if both agree. count_checked makes
// the first pass from the job as given, derives the second's job through checking_job, and
// compares the results with disagreement, whose empty text means a match. A mismatch prints both
// results and ends in a Failure.
CountJob checking_job(const CountJob& job) {
    CountJob check = job;
    check.dealt_level = dealt_level(job);
    check.split_level = dealt_level(job) + 1;
    check.window_words = config::check_window_words;
    // Another kernel too, where this processor runs several: the fastest
    // other than the first pass's, so that a fault of one kernel cannot
    // agree with itself.
    const std::vector<Kernel> here = kernels_here();
    // Goes from the fastest end, as the list is slowest first; if no other kernel runs here, the
    // copied one stays.
    for (auto k = here.rbegin(); k != here.rend(); ++k)
        if (*k != job.kernel) {
            check.kernel = *k;
            break;
        }
    return check;
}

std::string disagreement(const LevelCounts& first, const LevelCounts& second, int last_level) {
    int differing = 0, lowest = 0;
    // The right side of && runs only on a mismatch, so lowest keeps the first one: if levels 5 and
    // 9 differ, differing is 2 and lowest 5.
    for (int level = 2; level <= last_level; ++level)
        if (first[std::size_t(level)] != second[std::size_t(level)] && differing++ == 0) lowest = level;
    if (differing == 0) return "";
    const std::size_t l = std::size_t(lowest);
    return "the two passes disagree on " + std::to_string(differing) + " level" + (differing > 1 ? "s" : "") +
           ", first on level " + std::to_string(lowest) + ": " + std::to_string(first[l]) + " against " +
           std::to_string(second[l]);
}

LevelCounts count_checked(const CountJob& job, const CheckpointOptions& checkpoint) {
    const LevelCounts counts = count_pass(job, checkpoint, "pass 1 of 2");
    const CountJob check = checking_job(job);
    CheckpointOptions check_checkpoint = checkpoint;
    // A path of its own keeps the second pass off the first's checkpoint; an empty path must stay
    // empty, not become ".check".
    if (!checkpoint.path.empty()) check_checkpoint.path += ".check";
    const LevelCounts again = count_pass(check, check_checkpoint, "pass 2 of 2 (check)");
    const std::string differs = disagreement(counts, again, job.last_level);
    if (differs.empty()) return counts;
    // Written before the throw, which would otherwise lose both sets of counts.
    write_text(STDERR_FILENO,
               "first pass (split " + std::to_string(job.split_level) + ", kernel " + kernel_name(job.kernel) +
                   "):\n" + format_partial(partial_of(job, counts)) + "second pass (split " +
                   std::to_string(check.split_level) + ", shards dealt at " + std::to_string(dealt_level(check)) +
                   ", kernel " + kernel_name(check.kernel) + "):\n" + format_partial(partial_of(job, again)),
               "standard error");
    throw Failure("--double-check: " + differs, config::exit_disagreement);
}

}  // namespace prefix4free::counter
