// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// --format: the counts of a count or a merge as the report, or in forms for
// other tools: a tab-separated table, an OEIS b-file, or JSON.
//
// The table and JSON give the running sum exactly as the report prints it
// (17 significant digits, no padding). Table, b-file and JSON start at level
// 1 (count 1, sum 0.5), the level the report leaves out, so that the b-file
// has its a(1) = 1 and all three list the same levels.

#include <optional>
#include <string>

#include "count/count_job.hpp"
#include "count/counted_by.hpp"
#include "count/exact_sum.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

enum class OutputFormat { report, table, bfile, json };

// The format named name ("report", "table", "bfile", "json"); nullopt for any
// other name.
std::optional<OutputFormat> output_format_named(const std::string& name);
// "report, table, bfile or json".
std::string output_format_names();

// What is known of how the counts were made, for the formats that say it:
// the kernels that counted them, over every run that a checkpoint resumed
// and every part of a merge, and whether they were double-checked (a merge
// knows it from parts of format 4 on, which record it; of older parts, not).
struct CountOrigin {
    std::size_t merged_parts = 0;         // 0: counted by this run
    std::optional<bool> double_checked;   // nullopt: not known
    CountedBy kernels;                    // empty: not known
    CountedBy check_kernels;              // of the second pass; empty: none
};

// The text of counts of levels 2 to last_level in format.
std::string format_counts(OutputFormat format, const LevelCounts& counts, int last_level,
                          const CountOrigin& origin);

}  // namespace prefix4free::count_app
