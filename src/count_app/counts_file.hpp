// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// --counts FILE: the level counts of a report of prefix4free-count (its
// report, --format table or --format json, of a count or of --merge), read
// for the questions and checked by the core's checked_counts.

#include <memory>
#include <string>

#include "count/deeper_counts.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

// The counts of the report in path, checked. Refused with one line naming
// the file (and the level, where one is at fault), status 2: a file that
// cannot be read or is not a regular file, one that is not a report as the
// program writes it (a level's sum that does not follow from the counts
// among that), and what checked_counts refuses.
std::shared_ptr<const DeeperCounts> read_counts_file(const std::string& path);

}  // namespace prefix4free::count_app
