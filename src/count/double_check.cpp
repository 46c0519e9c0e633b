#include "count/double_check.hpp"

#include <vector>

#include "count/kernel.hpp"

CountJob checking_job(const CountJob& job) {
    CountJob check = job;
    check.dealt_depth = dealt_depth(job);
    check.split_depth = dealt_depth(job) + 1;
    check.window_words = count_config::check_window_words;
    // Another kernel too, where this processor runs several: the fastest
    // other than the first pass's, so that a fault of one kernel cannot
    // agree with itself.
    const std::vector<Kernel> here = kernels_here();
    for (auto k = here.rbegin(); k != here.rend(); ++k)
        if (*k != job.kernel) {
            check.kernel = *k;
            break;
        }
    return check;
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
