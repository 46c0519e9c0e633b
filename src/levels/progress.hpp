#pragma once
// A status line for the level being built, shown only when standard error
// is a terminal, rewritten in place and erased before the level's report,
// and also when SIGINT or SIGTERM stops the program.

#include <chrono>
#include <cstdint>

class LevelProgress {
public:
    LevelProgress(int level, unsigned long long input_bytes);
    ~LevelProgress();  // erases the line
    LevelProgress(const LevelProgress&) = delete;
    LevelProgress& operator=(const LevelProgress&) = delete;

    void update(unsigned long long values_read, unsigned long long values_written,
                unsigned long long bytes_read);

private:
    bool enabled_;
    int level_;
    unsigned long long input_bytes_;
    std::chrono::steady_clock::time_point last_;
};
