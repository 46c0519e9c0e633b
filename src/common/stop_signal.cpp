// SPDX-License-Identifier: BSD-2-Clause
#include "common/stop_signal.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "common/status_line.hpp"

namespace prefix4free {

namespace {

// Keeps the first stop signal in an atomic that the handler sets and stop_signal() reads.
// Depending on the action, the handler returns and leaves the ending to the program, or erases the
// status line and lets the signal kill the process. end_by_signal() is the ending for a program
// that has finished its saving.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

// Set once, before the handler is installed.
StopAction chosen_action = StopAction::end_at_once;

void on_stop_signal(int sig) {
    int none = 0;
    // The exchange succeeds only from 0, so a later signal does not replace the first. Under
    // ask_to_stop, SIGINT then SIGTERM goes on, while SIGTERM then SIGINT ends the process.
    const bool first = caught.compare_exchange_strong(none, sig);
    if (chosen_action == StopAction::ask_to_stop && (first || sig != SIGINT)) return;
    erase_status_line();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void catch_stop_signals(StopAction action) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    chosen_action = action;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // An ignored SIGHUP (nohup) stays ignored in either way.
        const bool keep_ignored = action == StopAction::end_at_once || sig == SIGHUP;
        struct sigaction old {};
        // Without a new action the call only reads the current one.
        if (keep_ignored && (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)) continue;
        struct sigaction act {};
        act.sa_handler = on_stop_signal;
        sigemptyset(&act.sa_mask);
        act.sa_flags = SA_RESTART;
        ::sigaction(sig, &act, nullptr);
    }
}

int stop_signal() { return caught.load(); }

const char* stop_signal_name(int sig) {
    return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "a signal";
}

void end_by_signal(int sig) {
    struct sigaction act {};
    act.sa_handler = SIG_DFL;
    sigemptyset(&act.sa_mask);
    ::sigaction(sig, &act, nullptr);
    sigset_t set;
    sigemptyset(&set);
    // A blocked signal would stay pending after raise, and the process would leave by _exit
    // instead.
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);  // only if the signal did not end the process
}

}  // namespace prefix4free
