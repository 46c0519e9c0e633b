// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The members at the two ends of a level found from the definition alone:
// a depth-first search from 1 that tries the smaller (or the larger) child
// first and tests each new prefix by trial division by every m^4. It
// shares nothing with the library but the brute force's trial division,
// and it is cheap at any depth because the first path tried almost always
// reaches the level.

#include <cstdint>
#include <optional>

#include "questions_support.hpp"

namespace members_by_definition {

// The least (smallest_first) or greatest member of level `level` below v,
// a member of level `at`.
inline std::optional<std::uint64_t> end_below(std::uint64_t v, int at, int level, bool smallest_first) {
    if (at == level) return v;
    for (const std::uint64_t bit : {smallest_first ? 0u : 1u, smallest_first ? 1u : 0u}) {
        const std::uint64_t child = 2 * v + bit;
        if (questions_support::least_fourth_root(child) != 0) continue;
        if (const std::optional<std::uint64_t> found = end_below(child, at + 1, level, smallest_first)) return found;
    }
    return std::nullopt;
}

inline std::uint64_t first_member_of_level(int level) { return *end_below(1, 1, level, true); }
inline std::uint64_t last_member_of_level(int level) { return *end_below(1, 1, level, false); }

}  // namespace members_by_definition
