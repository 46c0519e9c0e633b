#include "count/stop.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

// The first signal asks the count to save and stop. A second SIGINT (a
// user's second Ctrl-C, should the save hang) ends the program at once;
// a second SIGTERM does not, as schedulers may send it twice in a row.
void on_stop_signal(int sig) {
    int none = 0;
    if (caught.compare_exchange_strong(none, sig) || sig != SIGINT) return;
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void catch_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

int stop_signal() { return caught.load(); }

const char* stop_signal_name(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal"; }

void end_by_signal(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);  // only if the signal did not end the process
}
