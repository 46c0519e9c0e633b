// SPDX-License-Identifier: BSD-2-Clause
#include "common/batch_log.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/posix_io.hpp"

namespace prefix4free {

// Writes timestamped lines to standard error and formats the times shown in them. The constructor
// settles once whether lines are wanted, and each enabled write() restarts the period that due()
// measures; write() does not check the period itself.
double seconds_since(StatusLine::Clock::time_point start) {
    return std::chrono::duration<double>(StatusLine::Clock::now() - start).count();
}

std::string utc_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[32];
    // strftime returns 0 when the text does not fit and leaves the array unspecified, so it must
    // not be read then.
    if (::gmtime_r(&now, &utc) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        return "unknown-time";
    return text;
}

BatchLog::BatchLog(double seconds)
    : enabled_(seconds > 0 && ::isatty(STDERR_FILENO) != 1),
      interval_(std::chrono::duration_cast<StatusLine::Clock::duration>(std::chrono::duration<double>(seconds))),
      start_(StatusLine::Clock::now()), last_line_(start_) {}

double BatchLog::elapsed() const { return seconds_since(start_); }

void BatchLog::write(const std::string& text) {
    if (!enabled_) return;
    last_line_ = StatusLine::Clock::now();
    const std::string line = utc_timestamp() + " " + text + "\n";
    [[maybe_unused]] int err = write_all(STDERR_FILENO, line.data(), line.size());
}

std::string as_duration(double seconds) {
    // Rounding comes before the unit is chosen, so 59.6 gives "1m00s" rather than "60s".
    long s = long(seconds + 0.5);
    char text[48];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, s / 60 % 60);
    else if (s >= 60)
        std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lds", s);
    return text;
}

}  // namespace prefix4free
