// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The status line of a running program: shown only when standard error is a
// terminal, rewritten in place, and blanked out again before anything else
// is written there, when the program ends, and when a stop signal kills it
// (common/stop_signal.hpp).

#include <chrono>
#include <string_view>

namespace prefix4free {

class StatusLine {
public:
    using Clock = std::chrono::steady_clock;

    // Redraws at most once per interval.
    explicit StatusLine(Clock::duration interval);
    ~StatusLine();  // erases the line
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    // Whether standard error is a terminal: nothing is drawn otherwise.
    bool enabled() const { return enabled_; }

    // Whether a redraw is due (an interval since the last one, or since the
    // line was made); when it is, the next interval starts now.
    bool due();

    // Shows line (cut at status_line_room characters) in place of the last.
    void draw(std::string_view line);

    // Leaves the line blank with the cursor at its start.
    void erase();

private:
    bool enabled_;
    Clock::duration interval_;
    Clock::time_point last_draw_;
};

// Longest line drawn: wider than any terminal a status is read on.
inline constexpr int status_line_room = 158;

// Blanks out the line on screen, if any; async-signal-safe, for the stop
// signal handler.
void erase_status_line();

}  // namespace prefix4free
