// SPDX-License-Identifier: BSD-2-Clause
#include "count/subtrees.hpp"
#include "count/status.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "count/config.hpp"

namespace prefix4free::counter {

namespace {

// 1234567 as "1.23 M": rates span many orders of magnitude.
std::string with_prefix(double v) {
    const char* const prefixes[] = {"", " k", " M", " G", " T", " P"};
    int i = 0;
    // The bound keeps i at the last prefix: from 1e18 on, the number stays in P instead of running
    // past the array.
    while (v >= 1000 && i < 5) {
        v /= 1000;
        ++i;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3g%s", v, prefixes[i]);
    return text;
}

std::string as_duration(double seconds) {
    // Rounded to whole seconds before the unit is chosen, so 59.7 becomes 60 and prints as 1m00s,
    // not 60s.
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

}  // namespace

double done_fraction(const Progress& progress) {
    // With no work at the roots the division would be 0/0, so such a count is taken as finished.
    if (progress.work == 0) return 1.0;
    return double(progress.work_done.load(std::memory_order_relaxed)) / double(progress.work);
}

CountStatus::CountStatus(std::string head)
    : line_(std::chrono::milliseconds(config::status_interval_ms)), head_(std::move(head)),
      start_(StatusLine::Clock::now()) {}

void CountStatus::show(const Progress& progress) {
    // Between redraws this returns before the counters are read or any text is built, so frequent
    // calls cost little.
    if (!line_.due()) return;
    const double elapsed = std::chrono::duration<double>(StatusLine::Clock::now() - start_).count();
    const std::uint64_t done = progress.subtrees_done.load(std::memory_order_relaxed);
    const std::uint64_t nodes = progress.nodes_done.load(std::memory_order_relaxed);
    const double fraction = done_fraction(progress);
    char head[96];
    std::snprintf(head, sizeof head, "subtrees %llu/%llu, %.1f%% done", (unsigned long long)done,
                  (unsigned long long)progress.subtrees, 100 * fraction);
    std::string line = head_ + head + ", " + with_prefix(double(nodes) / elapsed) + " nodes/s";
    // The time left assumes that the rate so far holds: 60 s for a fraction of 0.25 gives 60 *
    // 0.75 / 0.25 = 180 s, shown as 3m00s. At 0 there is nothing to divide by yet.
    line += fraction > 0 ? ", about " + as_duration(elapsed * (1 - fraction) / fraction) + " left" : ", estimating";
    line_.draw(line);
}

void CountStatus::erase() { line_.erase(); }

}  // namespace prefix4free::counter
