// SPDX-License-Identifier: BSD-2-Clause
#include "count/range_plan.hpp"

#include <algorithm>
#include <bit>

#include "common/fourth_power.hpp"
#include "count/questions.hpp"
#include "count/subtrees.hpp"

namespace prefix4free::counter {

namespace {

// Cuts a range within one level into pieces of tree nodes, then into smaller ones on request. A
// node is addressed by its word, v >> 6, and its bit, v & 63. Without a plan, level_part tests the
// values one by one; with one, PartBuilder appends to the part's pieces, low end first, so that
// they stay ascending. cut_piece and runs_cut build new lists from such pieces and keep that
// order.
std::uint64_t bit_of(std::uint64_t v) { return std::uint64_t(1) << (v & 63); }

// The geometry of one level's part on its plan.
class PartBuilder {
public:
    explicit PartBuilder(LevelPart& part) : part_(part), plan_(*part.plan), split_(plan_.split_level()) {}

    void build() {
        const std::uint64_t first = place_of(part_.lo), last = place_of(part_.hi);
        // Both ends in one subtree take a single call; the two calls below would add its nodes
        // twice.
        if (first == last) return add_ends(first, part_.lo, part_.hi);
        add_ends(first, part_.lo, span_last(first));
        if (first + 1 < last) part_.pieces.push_back({split_, 0, 0, first + 1, last});
        add_ends(last, span_start(last), part_.hi);
    }

private:
    std::uint64_t prefix_at(std::uint64_t v, int d) const { return v >> (part_.level - d); }
    std::uint64_t place_of(std::uint64_t v) const { return (prefix_at(v, split_) >> 6) - first_word(split_); }
    // The first and last values of the part's level below node v of level d.
    std::uint64_t below_start(std::uint64_t v, int d) const { return v << (part_.level - d); }
    // Node 5 of level 3 covers 20 to 23 on level 5: 5 << 2, then 2^2 - 1 more.
    std::uint64_t below_last(std::uint64_t v, int d) const {
        return below_start(v, d) + ((std::uint64_t(1) << (part_.level - d)) - 1);
    }
    std::uint64_t span_start(std::uint64_t place) const { return below_start(plan_.word_of(place) * 64, split_); }
    std::uint64_t span_last(std::uint64_t place) const { return below_last(plan_.word_of(place) * 64 + 63, split_); }

    // [lo, hi] within the span of the subtree at place: its root's nodes
    // that lie wholly inside, one piece; the one or two that straddle an
    // end (the first or the last of them) followed down, before or after it.
    void add_ends(std::uint64_t place, std::uint64_t lo, std::uint64_t hi) {
        const std::uint64_t root = plan_.root_of(place), word = plan_.word_of(place);
        std::uint64_t inside = 0;
        for (std::uint64_t v = prefix_at(lo, split_); v <= prefix_at(hi, split_); ++v) {
            if (!(root & bit_of(v))) continue;
            if (below_start(v, split_) >= lo && below_last(v, split_) <= hi) {
                inside |= bit_of(v);
                continue;
            }
            // The nodes gathered so far lie below v, so they go out before its descendants to keep
            // the order.
            if (inside) part_.pieces.push_back({split_, word, inside});
            inside = 0;
            add_straddling(v, split_, lo, hi);
        }
        if (inside) part_.pieces.push_back({split_, word, inside});
    }

    // Below member v of level d, whose span lies partly in [lo, hi].
    void add_straddling(std::uint64_t v, int d, std::uint64_t lo, std::uint64_t hi) {
        // With lo = 22 on level 5, node 5 of level 3 straddles: child 10 (20 to 21) is dropped,
        // child 11 (22 to 23) is taken whole. The descent ends by the part's level at the latest,
        // where a span is one value and cannot straddle.
        for (const std::uint64_t child : {2 * v, 2 * v + 1}) {
            const std::uint64_t start = below_start(child, d + 1), last = below_last(child, d + 1);
            if (last < lo || start > hi || !is_fourth_power_free(Int128(child))) continue;
            if (start >= lo && last <= hi)
                part_.pieces.push_back({d + 1, child >> 6, bit_of(child)});
            else
                add_straddling(child, d + 1, lo, hi);
        }
    }

    LevelPart& part_;
    const Plan& plan_;
    int split_;
};

}  // namespace

LevelPart level_part(int level, std::uint64_t lo, std::uint64_t hi, std::shared_ptr<const Plan> plan) {
    LevelPart part{level, lo, hi, std::move(plan), {}};
    if (!part.plan) {
        // A level within one word: its members are the piece.
        std::uint64_t mask = 0;
        // lo and hi must share a word, since bit_of gives values 64 apart the same bit.
        for (std::uint64_t v = lo; v <= hi; ++v)
            if (is_member(v)) mask |= bit_of(v);
        // An empty mask would read as a run, so no members means no piece.
        if (mask) part.pieces.push_back({level, lo >> 6, mask});
        return part;
    }
    PartBuilder(part).build();
    return part;
}

std::vector<RangePiece> cut_piece(const LevelPart& part, const RangePiece& piece) {
    std::vector<RangePiece> pieces;
    if (piece.is_run()) {
        const Plan& plan = *part.plan;
        for (std::uint64_t place = piece.from; place < piece.to; ++place) {
            if (piece.to - piece.from > 1)
                pieces.push_back({piece.level, 0, 0, place, place + 1});
            else if (const std::uint64_t root = plan.root_of(place))
                pieces.push_back({piece.level, plan.word_of(place), root});
        }
        return pieces;
    }
    if (std::popcount(piece.mask) > 1) {
        // m & (~m + 1) isolates the lowest set bit, so nodes come out ascending.
        for (std::uint64_t m = piece.mask; m; m &= m - 1) pieces.push_back({piece.level, piece.word, m & (~m + 1)});
        return pieces;
    }
    const std::uint64_t v = piece.word * 64 + std::uint64_t(std::countr_zero(piece.mask));
    std::uint64_t children = 0;
    // The parent is already a member, so only the child itself is tested. Both may fail: 40 has 80
    // = 5 * 2^4 and 81 = 3^4, and the result is empty.
    for (const std::uint64_t child : {2 * v, 2 * v + 1})
        if (is_fourth_power_free(Int128(child))) children |= bit_of(child);
    if (children) pieces.push_back({piece.level + 1, (2 * v) >> 6, children});
    return pieces;
}

std::vector<RangePiece> runs_cut(const std::vector<RangePiece>& pieces, std::uint64_t places) {
    std::vector<RangePiece> cut;
    for (const RangePiece& piece : pieces) {
        if (!piece.is_run()) {
            cut.push_back(piece);
            continue;
        }
        // places must be at least 1 for from to advance. The run [3, 10) by 4 gives [3, 7) and [7,
        // 10).
        for (std::uint64_t from = piece.from; from < piece.to; from += places)
            cut.push_back({piece.level, 0, 0, from, std::min(piece.to, from + places)});
    }
    return cut;
}

}  // namespace prefix4free::counter
