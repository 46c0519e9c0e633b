// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Timestamped lines on standard error for batch logs, which keep every line
// where a terminal's status line would be redrawn in place.

#include <string>

#include "common/status_line.hpp"

namespace prefix4free {

// --progress: where standard error is no terminal, whole lines, each after
// an ISO-8601 UTC time, for logs that keep every line. On a terminal the
// status line says the same live, and lines between its redraws would only
// break it up, so nothing is written.
class BatchLog {
public:
    // seconds between lines; 0: none at all.
    explicit BatchLog(double seconds);
    bool enabled() const { return enabled_; }
    // Whether seconds have passed since the last line (or the start).
    bool due() const { return enabled_ && StatusLine::Clock::now() - last_line_ >= interval_; }
    double elapsed() const;
    // The time, text and a newline, where enabled: best effort, as a log
    // that cannot be written is no reason to lose a count.
    void write(const std::string& text);

private:
    bool enabled_;
    StatusLine::Clock::duration interval_;
    StatusLine::Clock::time_point start_, last_line_;
};

// Seconds from start to now.
double seconds_since(StatusLine::Clock::time_point start);

// Seconds as the status line and the batch log say them: "42s", "3m02s",
// "5h07m".
std::string as_duration(double seconds);

// "2026-12-25T01:02:03Z": the time now in UTC.
std::string utc_timestamp();

}  // namespace prefix4free
