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

void report_level(Int128 iteration, Int128 number, double sum) {
    char level[int128_max_chars];
    const std::string what = "reporting level " + std::string(level, format_int128(level, iteration));
    write_text(STDOUT_FILENO, format_report(iteration, number, sum), "standard output", what);
}

void run_levels(int last_level, unsigned threads) {
    const DirectoryLock held;
    write_level_file(config::prev_file, {Int128(1)}, "seeding level 1");
    double sum = 0.5;
    Int128 previous = 1;  // the seed's one record
    LevelWorkspace workspace(threads);
    for (int level = config::first_level; level <= last_level; ++level) {
        const Int128 number = expand_level(workspace, level, config::temp_capacity, previous);
        sum = add_level_to_sum(sum, level, number);
        report_level(level, number, sum);
        previous = number;
    }
}

}  // namespace prefix4free::levels
