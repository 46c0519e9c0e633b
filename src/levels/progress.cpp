// SPDX-License-Identifier: BSD-2-Clause
#include "levels/progress.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "common/stop_signal.hpp"
#include "levels/config.hpp"

namespace prefix4free::levels {

// The stop signals are caught only when a status line is actually shown; otherwise their handling
// is left alone.
LevelProgress::LevelProgress(int level, unsigned long long input_bytes)
    : line_(std::chrono::duration_cast<StatusLine::Clock::duration>(
          std::chrono::duration<double>(config::progress_interval_seconds))),
      level_(level),
      input_bytes_(input_bytes) {
    if (line_.enabled()) catch_stop_signals(StopAction::end_at_once);
}

// Cheap to call often, since it returns before formatting anything unless a redraw is due.
void LevelProgress::update(unsigned long long values_read, unsigned long long values_written,
                           unsigned long long bytes_read) {
    if (!line_.due()) return;
    // An empty input counts as fully read, which also avoids dividing by zero.
    double percent = input_bytes_ > 0 ? 100.0 * double(bytes_read) / double(input_bytes_) : 100.0;
    if (percent > 100.0) percent = 100.0;
    char line[status_line_room + 1];
    const int len = std::snprintf(line, sizeof line,
                                  "level %d: %llu values read (%.1f%% of prev.txt), %llu values written",
                                  level_, values_read, percent, values_written);
    if (len < 0) return;
    // snprintf returns the length the whole text would have had, so a cut line must be clamped to
    // what the buffer holds.
    line_.draw(std::string_view(line, std::size_t(std::min(len, status_line_room))));
}

}  // namespace prefix4free::levels
