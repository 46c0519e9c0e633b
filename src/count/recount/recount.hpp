// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The second method: counts the tree by a computation that shares no code
// with the walk, its kernels or their sieves, so that a fault in either
// shows as a disagreement instead of being counted twice. It knows only the
// definition and its own list of primes (primes.hpp).
#include <cstdint>
#include <functional>
#include <vector>

#include "count/level_counts.hpp"

namespace prefix4free::counter::recount {

// The counts below the survivors mask among the 64 values 64*word ..
// 64*word + 63 of level `level`, down to last_level: counts[level] is the
// survivors of the word, counts[k] for level < k <= last_level their
// descendants of level k, every other entry 0. Levels from 7 (the first
// whose values fill a word) to last_level; mask must hold only survivors.
// Words may come in any order; ascending, each thread's carried multiples
// move forward instead of starting over.
LevelCounts count_below_word(int level, std::uint64_t word, std::uint64_t mask, int last_level);

// The levels down to root_level (7 to 63) by the second method alone: their
// counts, and the survivors of every word of root_level, ascending from its
// first word 2^(root_level-7).
struct UpperWords {
    LevelCounts counts{};
    std::vector<std::uint64_t> roots;
};
UpperWords upper_levels(int root_level);

// The nodes of counts below split_level down to last_level, summed by the
// second method itself (a total that a record of the walk's is checked with).
std::uint64_t total_below(const LevelCounts& counts, int split_level, int last_level);

// The digest of those levels (count/digest.hpp defines it for the walk's
// records), worked out here anew: each count times its level's weight, the
// weight the first output of splitmix64 seeded with the level, its lowest
// bit set,
// summed modulo 2^64.
std::uint64_t digest_below(const LevelCounts& counts, int split_level, int last_level);

// Runs work on each of the caller's threads (at least the calling one)
// and returns once all are done, with the first exception any threw: the
// second method starts no thread of its own.
using RunOnThreads = std::function<void(const std::function<void()>& work)>;

// The counts of levels 2 to last_level (2 to 63) of the whole tree, on the
// threads of run: the levels above the roots kept whole, each root's
// subtree counted by count_below_word.
LevelCounts count_levels(int last_level, const RunOnThreads& run);

}  // namespace prefix4free::counter::recount
