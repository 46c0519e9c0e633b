#pragma once
// The status line on a terminal: subtrees done, nodes per second and the
// time left, rewritten in place and erased before the report.

#include <chrono>
#include <cstddef>

#include "count/walk.hpp"

// The share of the count done, from the work done so far.
double done_fraction(const Progress& progress);

class StatusLine {
public:
    // Draws on file descriptor fd.
    explicit StatusLine(int fd);
    // Redraws the line, at most once per status interval.
    void show(const Progress& progress);
    // Leaves the line blank with the cursor at its start.
    void erase();

private:
    int fd_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
    std::size_t width_ = 0;  // characters of the line on screen
};
