// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The level loop of prefix4free and its report on standard output.

#include "common/int128.hpp"

namespace prefix4free::levels {

// Writes the report of one level to standard output; a failed write throws.
void report_level(Int128 iteration, Int128 number, double sum);

// The whole run: holds the current directory (DirectoryLock), seeds
// "prev.txt" with level 1, builds and reports levels 2 to last_level there,
// each built only from a "prev.txt" that holds exactly the level reported
// before it; "prev.txt" is left holding last_level, expanded by `threads`
// workers (0: every processor). Failures throw.
void run_levels(int last_level, unsigned threads = 0);

}  // namespace prefix4free::levels
