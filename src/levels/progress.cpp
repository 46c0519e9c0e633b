#include "levels/progress.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "levels/config.hpp"

namespace {

constexpr int line_room = 160;

void put(const char* text, int len) {
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text, std::size_t(len));
}

// Characters of the line now on the terminal. Shared with the signal
// handler, which may run on any thread at any moment.
std::atomic<int> shown_width{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Blanks out the line and returns to its start; async-signal-safe.
void erase_line() {
    const int width = shown_width.exchange(0);
    if (width == 0) return;
    char line[line_room + 2];
    int n = 0;
    line[n++] = '\r';
    for (int i = 0; i < width && n < line_room + 1; ++i) line[n++] = ' ';
    line[n++] = '\r';
    put(line, n);
}

// The line goes before the program dies of the signal, as it would have
// without the handler: same signal, default action.
void on_stop_signal(int sig) {
    erase_line();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Once per process, and only for signals that are not ignored (a program
// started in the background keeps ignoring SIGINT).
void erase_on_stop_signals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = on_stop_signal;
        sigemptyset(&act.sa_mask);
        ::sigaction(sig, &act, nullptr);
    }
}

}  // namespace

LevelProgress::LevelProgress(int level, unsigned long long input_bytes)
    : enabled_(::isatty(STDERR_FILENO) == 1),
      level_(level),
      input_bytes_(input_bytes),
      last_(std::chrono::steady_clock::now()) {
    if (enabled_) erase_on_stop_signals();
}

LevelProgress::~LevelProgress() { erase_line(); }

void LevelProgress::update(unsigned long long values_read, unsigned long long values_written,
                           unsigned long long bytes_read) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (std::chrono::duration<double>(now - last_).count() < config::progress_interval_seconds) return;
    last_ = now;
    double percent = input_bytes_ > 0 ? 100.0 * double(bytes_read) / double(input_bytes_) : 100.0;
    if (percent > 100.0) percent = 100.0;
    char line[line_room];
    int len = std::snprintf(line + 1, sizeof line - 1,
                            "level %d: %llu values read (%.1f%% of prev.txt), %llu values written",
                            level_, values_read, percent, values_written);
    if (len < 0) return;
    if (len > int(sizeof line) - 2) len = int(sizeof line) - 2;
    line[0] = '\r';
    int n = len + 1;
    // Blank out what is left of a longer earlier line.
    const int width = shown_width.load();
    for (int i = len; i < width && n < int(sizeof line); ++i) line[n++] = ' ';
    // A stop while the line goes out blanks all of it.
    shown_width.store(std::max(len, width));
    put(line, n);
    shown_width.store(len);
}
