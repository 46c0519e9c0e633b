// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// A subtree's digest: what a checkpoint or a partial result records of
// each subtree beside its total, so that its contribution to every level is
// bound to what a recount of it sees. It is the sum of the subtree's counts
// below the split level, each times its level's weight, modulo 2^64. The
// weights are odd and differ from level to level, so that counts moved
// between levels (which keep the total) change the digest; digests add, so
// that a shard's counts below the split must give the sum of its subtrees'
// digests. The second method works out its own (recount/recount.hpp).

#include <cstdint>

#include "count/level_counts.hpp"
#include "count/splitmix64.hpp"

namespace prefix4free::counter {

// The weight of level d: the first output of splitmix64 seeded with d, made odd.
constexpr std::uint64_t level_weight(int d) { return splitmix64_mix(std::uint64_t(d) + splitmix64_increment) | 1; }

// The digest of levels split_level + 1 to last_level of counts.
constexpr std::uint64_t digest_below(const LevelCounts& counts, int split_level, int last_level) {
    std::uint64_t digest = 0;
    for (int d = split_level + 1; d <= last_level; ++d) digest += counts[std::size_t(d)] * level_weight(d);
    return digest;
}

}  // namespace prefix4free::counter
