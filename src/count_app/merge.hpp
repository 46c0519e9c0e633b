// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// --merge: the report of a count from the partial results of all its shards.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "count/partial_result.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

// The counts of the whole from one partial result per shard, names[i] naming
// parts[i] in messages. Throws a Failure unless the parts are every shard of
// one count exactly once (of any format version read: 2 to 4).
LevelCounts merge_partials(const std::vector<Partial>& parts, const std::vector<std::string>& names);

// The counts of the whole count whose shards' partial results are in files.
struct MergedCount {
    LevelCounts counts{};
    int last_level = 0;
    CountedBy counted_by;  // every part's kernels
    // Whether every part was double-checked; unknown (nullopt) when a part
    // is of a format that does not record it.
    std::optional<bool> double_checked;
};
// A part of an older format is merged with a note (through note) on what it
// lacks; with require_double_check, a part that does not record
// --double-check is refused (exit_usage).
MergedCount merge_files(const std::vector<std::string>& files, bool require_double_check = false,
                        const std::function<void(const std::string&)>& note = {});

}  // namespace prefix4free::count_app
