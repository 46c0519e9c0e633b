// SPDX-License-Identifier: BSD-2-Clause
#include "levels/run.hpp"

#include <unistd.h>

#include <string>

#include "common/report.hpp"
#include "levels/config.hpp"
#include "levels/directory_lock.hpp"
#include "levels/expand.hpp"
#include "levels/level_files.hpp"

namespace prefix4free::levels {

// Builds the levels one after another, each from the record of the file written before it, and
// prints a report for each. The running sum passes from one round to the next.
void report_level(Int128 iteration, Int128 number, double sum) {
    char level[int128_max_chars];
    const std::string what = "reporting level " + std::string(level, format_int128(level, iteration));
    write_text(STDOUT_FILENO, format_report(iteration, number, sum), "standard output", what);
}

void run_levels(int last_level, unsigned threads) {
    // Declared first, so destroyed last: the directory stays held until the workspace is gone,
    // even when an exception unwinds.
    DirectoryLock held;
    WrittenLevel previous = write_level_file(config::prev_file, {Int128(1)}, "seeding level 1");
    held.record(previous);
    // Level 1's term, 1/2, set here because the seed level never passes through the loop.
    double sum = 0.5;
    LevelWorkspace workspace(threads);
    for (int level = config::first_level; level <= last_level; ++level) {
        previous = expand_level_from(workspace, previous, config::temp_capacity);
        held.record(previous);
        sum = add_level_to_sum(sum, level, previous.records);
        report_level(level, previous.records, sum);
    }
}

}  // namespace prefix4free::levels
