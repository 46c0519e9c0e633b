// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The report of a count, in the form prefix4free prints it.

#include <string>

#include "count/count_job.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

// The four report lines of each level 2 to last_level, with the running sum
// started, as prefix4free starts it, at level 1's 1/2.
std::string report_text(const LevelCounts& counts, int last_level);

}  // namespace prefix4free::count_app
