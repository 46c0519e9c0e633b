// SPDX-License-Identifier: BSD-2-Clause
#include "count/subtrees.hpp"
#include "count_app/status.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include "common/posix_io.hpp"
#include "count/config.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

// The next prefix is taken from 999.5 on, where three significant digits
// round to 1000: "%.3g" would print that as "1e+03".
std::string with_prefix(double v) {
    const char* const prefixes[] = {"", " k", " M", " G", " T", " P"};
    int i = 0;
    // Stops at the last prefix, so i stays inside the six entries and a larger v keeps " P".
    // 999500 becomes 999.5 after one division, is divided again, and prints as "1 M".
    while (v >= 999.5 && i < 5) {
        v /= 1000;
        ++i;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3g%s", v, prefixes[i]);
    return text;
}


double done_fraction(const Progress& progress) {
    // A count without work is finished from the start; dividing would give 0/0.
    if (progress.work == 0) return 1.0;
    return double(progress.work_done.load(std::memory_order_relaxed)) / double(progress.work);
}

CountStatus::CountStatus(std::string head)
    : line_(std::chrono::milliseconds(config::status_interval_ms)), head_(std::move(head)),
      start_(StatusLine::Clock::now()) {}

std::string status_text(const std::string& head, const Progress& progress, double elapsed) {
    // The counters are loaded one by one with relaxed order, so a line may mix figures from
    // slightly different moments. They are only displayed.
    const std::uint64_t done = progress.subtrees_done.load(std::memory_order_relaxed);
    const std::uint64_t nodes = progress.nodes_done.load(std::memory_order_relaxed);
    const double fraction = done_fraction(progress);
    char figures[96];
    std::snprintf(figures, sizeof figures, "subtrees %llu/%llu, %.1f%% done", (unsigned long long)done,
                  (unsigned long long)progress.subtrees, 100 * fraction);
    std::string text = head + figures + ", " + with_prefix(double(nodes) / elapsed) + " nodes/s";
    // Assumes the rest goes at the average pace so far: 60 s elapsed at a fraction of 0.25 gives
    // 60 * 0.75 / 0.25 = 180 s left. At 0 there is no pace to divide by.
    text += fraction > 0 ? ", about " + as_duration(elapsed * (1 - fraction) / fraction) + " left" : ", estimating";
    return text;
}

void CountStatus::show(const Progress& progress) {
    // Asked first, so that the text is not built for a line that would not be drawn.
    if (!line_.due()) return;
    line_.draw(status_text(head_, progress, seconds_since(start_)));
}

void CountStatus::erase() { line_.erase(); }

void ProgressLog::show(const Progress& progress) {
    if (log_.due()) log_.write(status_text(head_, progress, log_.elapsed()));
}

void ProgressLog::saved(const Progress& progress) {
    // Unlike show(), this does not wait for due(): the line is written whenever the log is
    // enabled.
    if (log_.enabled()) log_.write(status_text(head_, progress, log_.elapsed()) + ", checkpoint saved");
}

}  // namespace prefix4free::count_app
