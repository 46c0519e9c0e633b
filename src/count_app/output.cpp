// SPDX-License-Identifier: BSD-2-Clause
#include "count_app/output.hpp"

#include "common/report.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

std::string report_text(const LevelCounts& counts, int last_level) {
    std::string text;
    double sum = 0.5;
    for (int level = 2; level <= last_level; ++level) {
        const Int128 number = Int128(counts[std::size_t(level)]);
        // The sum carries over from level to level and is advanced before formatting, so each
        // level's lines include its own count. A last_level below 2 gives empty text.
        sum = add_level_to_sum(sum, level, number);
        text += format_report(level, number, sum);
    }
    return text;
}

}  // namespace prefix4free::count_app
