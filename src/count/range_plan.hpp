// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// A range of values cut into pieces the walk takes whole, in ascending
// order of their values: every question on a range (its count, its values,
// its n-th member, its windows) is a fold over them.
//
// Within level L the range [lo, hi] is, in order: below the subtree of
// the plan's split level where lo lies, the nodes whose descendants on L
// all lie inside (a word's worth at a time), found by following lo's path
// down; then the run of whole subtrees between the two ends; then the
// same below hi's subtree. At most two nodes a level straddle an end, so a
// range costs what its members cost, plus some nodes along its two ends.

#include <cstdint>
#include <memory>
#include <vector>

#include "count/plan.hpp"

namespace prefix4free::counter {

struct RangePiece {
    int level = 0;                     // of the nodes; of a run, the plan's split level
    std::uint64_t word = 0, mask = 0;  // the nodes: those of mask in word; 0 for a run
    std::uint64_t from = 0, to = 0;    // of a run: the plan's places [from, to)
    bool is_run() const { return mask == 0; }
};

// The range within one level: [lo, hi] and its pieces, ascending.
struct LevelPart {
    int level = 0;
    std::uint64_t lo = 0, hi = 0;
    // Of a count to level, one shard (a place is a subtree's number); none
    // at the levels that lie within one word, whose pieces are their
    // members.
    std::shared_ptr<const Plan> plan;
    std::vector<RangePiece> pieces;
};

// The values of level d: [2^(d-1), 2^d).
inline std::uint64_t level_start(int level) { return std::uint64_t(1) << (level - 1); }
inline std::uint64_t level_last(int level) { return level_start(level) - 1 + level_start(level); }

// The part of level `level` (lo and hi in it) on plan (a count to that
// level; null where level <= config::word_level).
LevelPart level_part(int level, std::uint64_t lo, std::uint64_t hi, std::shared_ptr<const Plan> plan);

// The piece cut in two or more, in order, with the same members: a run
// into its places, a word's nodes into one each, a node into its
// children. Not for a piece of the part's own level, which holds values.
std::vector<RangePiece> cut_piece(const LevelPart& part, const RangePiece& piece);

// A run's pieces of at most places places each, in order; other pieces as
// they are.
std::vector<RangePiece> runs_cut(const std::vector<RangePiece>& pieces, std::uint64_t places);

}  // namespace prefix4free::counter
