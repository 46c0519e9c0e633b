// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The count's status line (common/status_line.hpp): subtrees done, nodes
// per second and the time left; and the same figures as timestamped lines
// for a batch log (--progress).

#include <string>
#include <utility>

#include "common/batch_log.hpp"
#include "common/status_line.hpp"
#include "count/count_job.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

// A rate in three significant digits and an SI prefix: 1234567 as "1.23 M",
// 999600 as "1 M".
std::string with_prefix(double v);

// The share of the count done, from the work done so far.
double done_fraction(const Progress& progress);

// The figures of the status line after head, elapsed seconds into the count:
// "subtrees 12/131072, 0.0% done, 1.23 M nodes/s, about 3m02s left".
std::string status_text(const std::string& head, const Progress& progress, double elapsed);

class CountStatus {
public:
    // Every line starts with head, such as which pass runs.
    explicit CountStatus(std::string head = "");
    // Whether standard error is a terminal, where the line is drawn.
    bool enabled() const { return line_.enabled(); }
    // Redraws the line, at most once per status interval.
    void show(const Progress& progress);
    // Leaves the line blank with the cursor at its start.
    void erase();

private:
    StatusLine line_;
    std::string head_;
    StatusLine::Clock::time_point start_;
};

// The status line's figures in a batch log.
class ProgressLog {
public:
    ProgressLog(std::string head, double seconds) : log_(seconds), head_(std::move(head)) {}
    bool enabled() const { return log_.enabled(); }
    // A line when seconds have passed since the last (or the start).
    void show(const Progress& progress);
    // A line now, saying that the checkpoint was saved.
    void saved(const Progress& progress);

private:
    BatchLog log_;
    std::string head_;
};


}  // namespace prefix4free::count_app
