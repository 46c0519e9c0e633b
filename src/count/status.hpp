// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The count's status line (common/status_line.hpp): subtrees done, nodes
// per second and the time left.

#include "common/status_line.hpp"
#include "count/count_job.hpp"

namespace prefix4free::counter {

// The share of the count done, from the work done so far.
double done_fraction(const Progress& progress);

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

}  // namespace prefix4free::counter
