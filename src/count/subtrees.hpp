// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The tree cut into subtrees: the words of the split level are their roots,
// numbered from 0 in ascending order; the levels above them are counted
// once, word by word, and the subtrees dealt to the shards.
//
// A word of level d holds the survivors among the 64 values 64w .. 64w+63 of
// that level; its children are words 2w and 2w+1 of level d+1, each bit
// doubled and masked by the sieve.

#include <cstdint>
#include <vector>

#include "count/level_counts.hpp"

namespace prefix4free::counter {

// The first word of a level: level d holds the values [2^(d-1), 2^d).
std::uint64_t first_word(int level);

// The subtrees: the words of the split level, numbered from 0 in ascending
// order. Shard I of N owns the subtrees that shard_of assigns to I, and shard
// 0 also the levels down to the split level.
std::uint64_t subtree_count(int split_level);
std::uint64_t shard_of(std::uint64_t subtree, std::uint64_t shards);

// The subtrees of shard I of N (numbers as for subtree_count), ascending,
// each dealt by its ancestor at dealt_level. Counts take them from their
// Plan (count/plan.hpp), which works them out once.
std::vector<std::uint64_t> shard_subtrees(int split_level, int dealt_level, std::uint64_t shard,
                                          std::uint64_t shards);

// The levels above the subtrees: the counts of levels 2 to
// min(last_level, split_level), and the survivors of every word of the split
// level, the subtrees' roots.
struct UpperLevels {
    LevelCounts counts{};
    std::vector<std::uint64_t> roots;  // mask of subtree i
};
UpperLevels walk_upper_levels(int split_level, int last_level);

}  // namespace prefix4free::counter
