// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Level counts handed to the questions from outside the process (a report
// of a deeper count, its JSON, a merge of parts), so that a question past
// the known counts answers from them instead of counting whole levels for
// hours. Every front end hands what it read to checked_counts, so that a
// file, a C array and a Python dict are refused the same way.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "count/level_counts.hpp"

namespace prefix4free::counter {

// Checked counts: counts[k] of each level given, 0 for a level not given
// (no level 1 to 63 is empty, so 0 never stands for a count).
struct DeeperCounts {
    LevelCounts counts{};
    std::string source;  // what the counts came from, as the messages name it

    std::optional<std::uint64_t> at(int level) const {
        if (level < 1 || level > config::max_level || counts[std::size_t(level)] == 0) return std::nullopt;
        return counts[std::size_t(level)];
    }
};

// given[k] is the count of level k, or 0 where none is given; given[0]
// must be 0. Refused (a Failure with exit_usage, one line starting with
// source and naming the level): a level that differs from its known count
// (to level 57), or one above what the level before allows, twice its
// count (with the nearest level below that is known or given, and twice
// once more for each level between not given). Whatever passes can only
// lower the bounds that the known counts give.
std::shared_ptr<const DeeperCounts> checked_counts(const LevelCounts& given, const std::string& source);

}  // namespace prefix4free::counter
