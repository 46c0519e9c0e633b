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

// Whether the file at path holds a part of a question (--range or --up-to
// with --shard) rather than a count's partial result; false when it cannot
// be read, for the reading that follows to say why.
bool is_tally_file(const std::string& path);

// The parts of a question, every shard once, added up: its range and the
// members of each of its windows (one for --range and --up-to).
struct MergedQuestion {
    std::uint64_t a = 0, b = 0, windows = 1;
    std::vector<std::uint64_t> counts;
};
MergedQuestion merge_tally_files(const std::vector<std::string>& files);

}  // namespace prefix4free::count_app
