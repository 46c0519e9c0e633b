// SPDX-License-Identifier: BSD-2-Clause
#pragma once

namespace prefix4free {
// SIGINT, SIGTERM and SIGHUP (a closed terminal or ssh session): one handler
// for both programs, which erases the status line (common/status_line.hpp)
// before the signal ends the process. SIGHUP is taken as SIGTERM is.

enum class StopAction {
    // prefix4free: the status line erased, then the default action, as if
    // there were no handler. Signals ignored when the program starts (a
    // program started in the background ignores SIGINT) stay ignored.
    end_at_once,
    // prefix4free-count: the first signal is only recorded, so that the
    // count can save what it has finished and end by it (end_by_signal).
    // A second SIGINT (a user's second Ctrl-C, should the save hang) ends
    // the process at once; a second SIGTERM does not, as schedulers may
    // send it twice in a row.
    ask_to_stop,
};

// Installs the handler for SIGINT, SIGTERM and SIGHUP, once per process.
void catch_stop_signals(StopAction action);

// The first stop signal caught, or 0.
int stop_signal();

// "SIGINT", "SIGTERM" or "SIGHUP".
const char* stop_signal_name(int sig);

// Ends the process by sig with its default action, so that whoever waits
// for it sees it stopped by that signal (a shell shows status 128 + sig).
[[noreturn]] void end_by_signal(int sig);

}  // namespace prefix4free
