// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The second method: counts the tree by a computation that shares no code
// with the walk, its kernels or their sieves, so that a fault in either
// shows as a disagreement instead of being counted twice. It knows only the
// definition and the list of primes.
#include <cstdint>
#include "count/level_counts.hpp"

namespace prefix4free::counter::recount {

// The counts below the survivors mask among the 64 values 64*word ..
// 64*word + 63 of level `level`, down to last_level: counts[level] is the
// survivors of the word, counts[k] for level < k <= last_level their
// descendants of level k, every other entry 0.
LevelCounts count_below_word(int level, std::uint64_t word, std::uint64_t mask, int last_level);

}  // namespace prefix4free::counter::recount
