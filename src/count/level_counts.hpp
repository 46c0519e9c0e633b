// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The counts of a count, level by level: what every part of the counter
// passes on, from a kernel's walk of one subtree to the printed report.

#include <array>
#include <cstdint>

#include "count/config.hpp"

namespace prefix4free::counter {

// Count of each level, indexed by level; levels not counted hold 0.
using LevelCounts = std::array<std::uint64_t, config::max_level + 1>;

// The nodes of levels split_level + 1 to last_level: what a subtree's
// recorded total holds (its root's own level left out, as only some passes
// count it per subtree), and what the totals of a shard's subtrees add up to.
inline std::uint64_t nodes_below(const LevelCounts& counts, int split_level, int last_level) {
    std::uint64_t n = 0;
    for (int d = split_level + 1; d <= last_level; ++d) n += counts[std::size_t(d)];
    return n;
}

}  // namespace prefix4free::counter
