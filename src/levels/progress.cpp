#include "levels/progress.hpp"

#include <unistd.h>

#include <cstdio>

#include "levels/config.hpp"

namespace {

void put(const char* text, int len) {
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text, std::size_t(len));
}

}  // namespace

LevelProgress::LevelProgress(int level, unsigned long long input_bytes)
    : enabled_(::isatty(STDERR_FILENO) == 1),
      level_(level),
      input_bytes_(input_bytes),
      last_(std::chrono::steady_clock::now()) {}

LevelProgress::~LevelProgress() {
    if (!shown_) return;
    char line[160];
    int n = 0;
    line[n++] = '\r';
    for (int i = 0; i < width_ && n < int(sizeof line) - 1; ++i) line[n++] = ' ';
    line[n++] = '\r';
    put(line, n);
}

void LevelProgress::update(unsigned long long values_read, unsigned long long values_written,
                           unsigned long long bytes_read) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (std::chrono::duration<double>(now - last_).count() < config::progress_interval_seconds) return;
    last_ = now;
    double percent = input_bytes_ > 0 ? 100.0 * double(bytes_read) / double(input_bytes_) : 100.0;
    if (percent > 100.0) percent = 100.0;
    char line[160];
    int len = std::snprintf(line + 1, sizeof line - 1,
                            "level %d: %llu values read (%.1f%% of prev.txt), %llu values written",
                            level_, values_read, percent, values_written);
    if (len < 0) return;
    if (len > int(sizeof line) - 2) len = int(sizeof line) - 2;
    line[0] = '\r';
    int n = len + 1;
    // Blank out what is left of a longer earlier line.
    for (int i = len; i < width_ && n < int(sizeof line); ++i) line[n++] = ' ';
    width_ = len;
    shown_ = true;
    put(line, n);
}
