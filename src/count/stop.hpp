#pragma once
// SIGINT and SIGTERM during a count: caught, so that the count can save what
// it has finished and clear its status line before it ends.

// Catches SIGINT and SIGTERM from now on; a second SIGINT ends the process
// by its default action.
void catch_stop_signals();

// The stop signal caught, or 0.
int stop_signal();

// "SIGINT" or "SIGTERM".
const char* stop_signal_name(int sig);

// Ends the process by sig with its default action, so that whoever waits
// for it sees it stopped by that signal (a shell shows status 128 + sig).
[[noreturn]] void end_by_signal(int sig);
