// SPDX-License-Identifier: BSD-2-Clause
#include "common/status_line.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "common/posix_io.hpp"

namespace prefix4free {

namespace {

// Characters of the line now on the terminal. Shared with the signal
// handler, which may run on any thread at any moment.
std::atomic<int> shown_width{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

// Best effort: a status line that cannot be drawn is no reason to stop.
void write_to_terminal(const char* text, int len) {
    [[maybe_unused]] int err = write_all(STDERR_FILENO, text, std::size_t(len));
}

}  // namespace

void erase_status_line() {
    const int width = shown_width.exchange(0);
    if (width == 0) return;
    char line[status_line_room + 2];
    int n = 0;
    line[n++] = '\r';
    for (int i = 0; i < width && i < status_line_room; ++i) line[n++] = ' ';
    line[n++] = '\r';
    write_to_terminal(line, n);
}

StatusLine::StatusLine(Clock::duration interval)
    : enabled_(::isatty(STDERR_FILENO) == 1), interval_(interval), last_draw_(Clock::now()) {}

StatusLine::~StatusLine() { erase(); }

bool StatusLine::due() {
    if (!enabled_) return false;
    const auto now = Clock::now();
    if (now - last_draw_ < interval_) return false;
    last_draw_ = now;
    return true;
}

void StatusLine::draw(std::string_view text) {
    if (!enabled_) return;
    const int len = int(std::min(text.size(), std::size_t(status_line_room)));
    char line[status_line_room + 2];
    line[0] = '\r';
    std::copy_n(text.data(), len, line + 1);
    int n = len + 1;
    // Blank out what is left of a longer earlier line.
    const int width = shown_width.load();
    for (int i = len; i < width && n < int(sizeof line); ++i) line[n++] = ' ';
    // A stop while the line goes out blanks all of it.
    shown_width.store(std::max(len, width));
    write_to_terminal(line, n);
    shown_width.store(len);
}

void StatusLine::erase() {
    if (enabled_) erase_status_line();
}

}  // namespace prefix4free
