// SPDX-License-Identifier: BSD-2-Clause
// Stand-in until the block recount lands: one value at a time, from the
// definition. Slow; only for small levels.
#include "count/recount/recount.hpp"

#include <bit>
#include <vector>
#include "common/fourth_power.hpp"

namespace prefix4free::counter::recount {
namespace {

void count_children(std::uint64_t value, int level, int last_level, LevelCounts& counts) {
    if (level == last_level) return;
    for (std::uint64_t child : {2 * value, 2 * value + 1}) {
        if (!is_fourth_power_free(Int128(child))) continue;
        ++counts[level + 1];
        count_children(child, level + 1, last_level, counts);
    }
}

}  // namespace

LevelCounts count_below_word(int level, std::uint64_t word, std::uint64_t mask, int last_level) {
    LevelCounts counts{};
    counts[level] = std::uint64_t(std::popcount(mask));
    for (int bit = 0; bit < 64; ++bit)
        if (mask >> bit & 1) count_children(64 * word + std::uint64_t(bit), level, last_level, counts);
    return counts;
}

}  // namespace prefix4free::counter::recount
