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

}  // namespace prefix4free::counter
