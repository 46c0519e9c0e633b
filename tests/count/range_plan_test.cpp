// SPDX-License-Identifier: BSD-2-Clause
// The range plan (count/range_plan.hpp) that every question on a range
// folds over: the pieces of a level's part are ascending and disjoint,
// inside [lo, hi], made of members, and hold exactly the members of
// [lo, hi]; a cut piece keeps its members and their order. The members of
// each piece are counted without the walk: by the brute force below 2^28,
// and below that by the second method (count/recount), piece by piece.
// Where neither reaches, a deep range's count is checked against the sum
// over a random split of it and against the number of its values.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "count/core.hpp"
#include "count/questions.hpp"
#include "count/range_plan.hpp"
#include "count/recount/recount.hpp"
#include "questions_support.hpp"

using namespace prefix4free::counter;

namespace {

using questions_support::brute;
using questions_support::p2;
using questions_support::brute_bits;

std::shared_ptr<const Plan> plan_of(int level) {
    if (level <= config::word_level) return nullptr;
    CountJob job;
    job.last_level = level;
    job.threads = 1;
    auto plan = std::make_shared<const Plan>(make_plan(job));
    plan->upper();
    return plan;
}

// The values of the part's level that a piece stands for.
struct Span {
    std::uint64_t first, last;
};

Span span_of(const LevelPart& part, const RangePiece& piece) {
    const int below = part.level - piece.level;
    std::uint64_t low, high;
    if (piece.is_run()) {
        low = part.plan->word_of(piece.from) * 64;
        high = part.plan->word_of(piece.to - 1) * 64 + 63;
    } else {
        low = piece.word * 64 + std::uint64_t(std::countr_zero(piece.mask));
        high = piece.word * 64 + 63 - std::uint64_t(std::countl_zero(piece.mask));
    }
    return {low << below, (high << below) + (p2(below) - 1)};
}

// The nodes a piece names: of a run, each place's root word.
struct Nodes {
    int level;
    std::uint64_t word, mask;
};

std::vector<Nodes> nodes_of(const LevelPart& part, const RangePiece& piece) {
    if (!piece.is_run()) return {{piece.level, piece.word, piece.mask}};
    std::vector<Nodes> nodes;
    for (std::uint64_t place = piece.from; place < piece.to; ++place)
        if (const std::uint64_t root = part.plan->root_of(place)) nodes.push_back({piece.level, part.plan->word_of(place), root});
    return nodes;
}

// The members of the part's level below a piece, not by the walk: the
// brute force's count over each node's span (every node a member), or the
// second method's count below each word.
std::uint64_t members_below(const LevelPart& part, const RangePiece& piece) {
    std::uint64_t n = 0;
    for (const Nodes& nodes : nodes_of(part, piece)) {
        for (std::uint64_t m = nodes.mask; m; m &= m - 1) {
            const std::uint64_t v = nodes.word * 64 + std::uint64_t(std::countr_zero(m));
            EXPECT_TRUE(is_member(v)) << "a piece's node " << v << " of level " << nodes.level << " is no member";
            if (part.level <= brute_bits) {
                const int below = part.level - nodes.level;
                n += brute().range(v << below, (v << below) + (p2(below) - 1));
            }
        }
        if (part.level > brute_bits)
            n += nodes.level == part.level
                     ? std::uint64_t(std::popcount(nodes.mask))
                     : recount::count_below_word(nodes.level, nodes.word, nodes.mask, part.level)[std::size_t(part.level)];
    }
    return n;
}

// Ascending and disjoint, each inside `within`; the members they hold.
std::uint64_t check_pieces(const LevelPart& part, const std::vector<RangePiece>& pieces, Span within,
                           const std::string& what) {
    std::uint64_t n = 0;
    bool first = true;
    Span before{};
    for (const RangePiece& piece : pieces) {
        const Span s = span_of(part, piece);
        EXPECT_LE(piece.level, part.level) << what;
        EXPECT_GE(s.first, within.first) << what;
        EXPECT_LE(s.last, within.last) << what;
        if (!first) {
            EXPECT_LT(before.last, s.first) << what << ": pieces out of order or overlapping";
        }
        first = false;
        before = s;
        n += members_below(part, piece);
    }
    return n;
}

struct LevelRange {
    int level;
    std::uint64_t lo, hi;
};

// Random ranges of each level 8 to 40, log-uniform in width up to the
// whole level (up to 2^24 values past level 28, whose members the second
// method counts in a fraction of a second), and ranges on the ends of
// the plan's subtrees.
std::vector<LevelRange> random_ranges() {
    std::mt19937_64 random(2037);
    std::vector<LevelRange> ranges;
    for (int level = 8; level <= 40; ++level) {
        const std::uint64_t start = level_start(level), size = level_start(level);
        const int widest = std::min(level - 1, level <= brute_bits ? 63 : 24);
        for (int i = 0; i < 6; ++i) {
            const std::uint64_t width = 1 + (random() % p2(1 + int(random() % std::uint64_t(widest))));
            const std::uint64_t lo = start + random() % (size - std::min(width, size) + 1);
            ranges.push_back({level, lo, std::min(level_last(level), lo + width - 1)});
        }
        // Across a subtree's end: its span at this level is 64 nodes of the split level.
        if (const std::uint64_t span = p2(6 + level - split_level_for(level)); size / span >= 2) {
            const std::uint64_t edge = start + span * (1 + random() % (size / span - 1));
            ranges.push_back({level, edge - 1 - random() % std::min<std::uint64_t>(span, 5000), edge + random() % 5000});
        }
    }
    return ranges;
}

TEST(RangePlan, PiecesAreAscendingMembersAndHoldExactlyTheRangesMembers) {
    for (const LevelRange& r : random_ranges()) {
        const LevelPart part = level_part(r.level, r.lo, r.hi, plan_of(r.level));
        const std::string what = "level " + std::to_string(r.level) + " [" + std::to_string(r.lo) + ", " +
                                 std::to_string(r.hi) + "]";
        const std::uint64_t held = check_pieces(part, part.pieces, {r.lo, r.hi}, what);
        if (r.level <= brute_bits) {
            EXPECT_EQ(held, brute().range(r.lo, r.hi)) << what;
        }
        // The walk's count of the range: the pieces are its fold, and the
        // range cut in two elsewhere gives other pieces with the same sum.
        RangeOptions options;
        options.threads = 3;
        EXPECT_EQ(count_range(r.lo, r.hi, options), held) << what;
        if (r.hi > r.lo) {
            const std::uint64_t cut = r.lo + (r.hi - r.lo) / 3;
            EXPECT_EQ(count_range(r.lo, cut, options) + count_range(cut + 1, r.hi, options), held) << what;
        }
    }
}

// Every piece cut, and the cuts cut again, three times: runs into places,
// a place into its root word, a word's nodes one each, a node into its
// children. Each cut is ascending, inside its piece and holds its members.
TEST(RangePlan, CutPiecesKeepTheMembersAndTheirOrder) {
    std::size_t cuts = 0;
    for (const LevelRange& r : random_ranges()) {
        if (r.level <= config::word_level) continue;
        const LevelPart part = level_part(r.level, r.lo, r.hi, plan_of(r.level));
        std::vector<RangePiece> pieces = part.pieces;
        for (int round = 0; round < 3; ++round) {
            std::vector<RangePiece> next;
            for (const RangePiece& piece : pieces) {
                if (piece.level == part.level) {
                    next.push_back(piece);
                    continue;
                }
                const std::string what = "level " + std::to_string(r.level) + " [" + std::to_string(r.lo) + ", " +
                                         std::to_string(r.hi) + "] round " + std::to_string(round) + " piece at level " +
                                         std::to_string(piece.level);
                const std::vector<RangePiece> cut = cut_piece(part, piece);
                EXPECT_EQ(check_pieces(part, cut, span_of(part, piece), what), members_below(part, piece)) << what;
                next.insert(next.end(), cut.begin(), cut.end());
                ++cuts;
            }
            pieces = std::move(next);
        }
        EXPECT_EQ(check_pieces(part, pieces, {r.lo, r.hi}, "after the cuts"), check_pieces(part, part.pieces, {r.lo, r.hi}, "before"));
    }
    EXPECT_GT(cuts, 500u);
}

// Runs cut into takes of at most `places` places: the same places in order.
TEST(RangePlan, RunsCutIntoTakesKeepTheirPlaces) {
    const int level = 36;
    const LevelPart part = level_part(level, level_start(level) + 12345, level_last(level) - 6789, plan_of(level));
    for (const std::uint64_t places : {1u, 3u, 16u, 1000000u}) {
        const std::vector<RangePiece> cut = runs_cut(part.pieces, places);
        std::vector<std::uint64_t> want, got;
        for (const RangePiece& piece : part.pieces) {
            if (!piece.is_run()) {
                want.push_back(~piece.word);
                continue;
            }
            for (std::uint64_t p = piece.from; p < piece.to; ++p) want.push_back(p);
        }
        for (const RangePiece& piece : cut) {
            if (!piece.is_run()) {
                got.push_back(~piece.word);
                continue;
            }
            EXPECT_LE(piece.to - piece.from, places);
            EXPECT_LT(piece.from, piece.to);
            for (std::uint64_t p = piece.from; p < piece.to; ++p) got.push_back(p);
        }
        EXPECT_EQ(got, want) << places;
    }
}

// Deep ranges no brute force reaches: the count equals the sum over a
// random split into four, and the number of the values, which are
// ascending, inside the range, and members (some thousands tried).
TEST(RangePlan, DeepRangesAddUpOverRandomSplitsAndEqualTheirValues) {
    std::mt19937_64 random(4163);
    RangeOptions options;
    options.threads = 4;
    options.kernel = fastest_kernel();
    for (const int level : {44, 45, 52, 57, 60, 63}) {
        for (int i = 0; i < 3; ++i) {
            const std::uint64_t width = p2(18 + int(random() % 7));
            // Near a random member, so that the range holds some.
            const std::uint64_t near = level_start(level) + random() % (level_start(level) - width);
            const std::uint64_t a = std::min(next_member(near).value_or(near), level_last(level) - width + 1);
            const std::uint64_t b = a + width - 1;
            const std::uint64_t n = count_range(a, b, options);
            std::vector<std::uint64_t> cuts{a - 1, b};
            for (int c = 0; c < 3; ++c) cuts.push_back(a + random() % width);
            std::sort(cuts.begin(), cuts.end());
            std::uint64_t sum = 0;
            for (std::size_t c = 1; c < cuts.size(); ++c)
                if (cuts[c] > cuts[c - 1]) sum += count_range(cuts[c - 1] + 1, cuts[c], options);
            EXPECT_EQ(sum, n) << level << ": [" << a << ", " << b << "]";
            const std::vector<std::uint64_t> values = members_in(a, b, options);
            EXPECT_EQ(values.size(), n) << level << ": [" << a << ", " << b << "]";
            EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
            EXPECT_TRUE(std::adjacent_find(values.begin(), values.end()) == values.end());
            ASSERT_TRUE(values.empty() || (values.front() >= a && values.back() <= b));
            // Membership costs microseconds a deep member: some thousands of them tried.
            for (std::size_t k = 0; k < values.size(); k += 1 + values.size() / 4096) {
                ASSERT_TRUE(is_member(values[k])) << values[k];
            }
        }
    }
}

}  // namespace
