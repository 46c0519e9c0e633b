// SPDX-License-Identifier: BSD-2-Clause
// The recount, breadth-first in blocks: the descendants of a word of level
// d are the words [w*2^r, (w+1)*2^r) of level d+r, made from the words of
// level d+r-1 by doubling every bit (the children of v are 2v and 2v+1)
// and striking the multiples of every p^4. Once a level's interval is wider
// than a block, it is made one block at a time, depth-first, so that a
// subtree needs a block per level whatever its depth.
#include "count/recount/recount.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "count/recount/marks.hpp"

namespace prefix4free::counter::recount {

namespace {

constexpr std::uint64_t block_words = config::recount_block_words;
static_assert(std::has_single_bit(block_words) && block_words >= 2,
              "a full block's children are two blocks of its halves");

// Bits 0..31 of half, each doubled: bit i into bits 2i and 2i+1.
std::uint64_t doubled(std::uint32_t half) {
    std::uint64_t x = half;
    x = (x | x << 16) & 0x0000FFFF0000FFFF;
    x = (x | x << 8) & 0x00FF00FF00FF00FF;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0F;
    x = (x | x << 2) & 0x3333333333333333;
    x = (x | x << 1) & 0x5555555555555555;
    return x | x << 1;
}

// The bits of x summed in each byte (at most 8). std::popcount is a
// library call on the baseline processor; sums of these vectorise.
std::uint64_t bits_by_byte(std::uint64_t x) {
    x -= x >> 1 & 0x5555555555555555;
    x = (x & 0x3333333333333333) + (x >> 2 & 0x3333333333333333);
    return (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
}

// Byte sums into 16-bit lanes.
std::uint64_t bytes_to_lanes(std::uint64_t bytes) {
    return (bytes & 0x00FF00FF00FF00FF) + (bytes >> 8 & 0x00FF00FF00FF00FF);
}

std::uint64_t sum_of_lanes(std::uint64_t lanes) { return lanes * 0x0001000100010001 >> 48; }

// The run's lanes hold at most 2 * 16 bits a pair of words, 16 * 256 in all.
static_assert(32 * FixedMarks::run_words / 2 < 65536, "a run's survivors overflow a 16-bit lane");

// The 2n words of level k+1 from words first .. first+n-1 of level k
// (parent): words 2*first .. in child; returns their survivors. One pass
// doubles, strikes the fixed marks and counts, as the words are made.
std::uint64_t make_children(const std::uint64_t* parent, std::size_t n, std::uint64_t first, std::uint64_t* child,
                            CarriedMarks& carried) {
    std::uint64_t survivors = 0;
    FixedMarks::runs(2 * first, 2 * n, [&](std::size_t at, std::size_t run, const std::uint64_t* a,
                                           const std::uint64_t* b, const std::uint64_t* c) {
        const std::uint64_t* from = parent + at / 2;
        std::uint64_t* out = child + at;
        std::uint64_t lanes = 0;
        for (std::size_t i = 0; i < run / 2; ++i) {
            const std::uint64_t w = from[i];
            const std::uint64_t lo = doubled(std::uint32_t(w)) & ~(a[2 * i] | b[2 * i] | c[2 * i]);
            const std::uint64_t hi = doubled(std::uint32_t(w >> 32)) & ~(a[2 * i + 1] | b[2 * i + 1] | c[2 * i + 1]);
            out[2 * i] = lo;
            out[2 * i + 1] = hi;
            lanes += bytes_to_lanes(bits_by_byte(lo) + bits_by_byte(hi));
        }
        survivors += sum_of_lanes(lanes);
    });
    return survivors - carried.strike(2 * first, child, 2 * n);
}

// The survivors among the 2n children of words first .. first+n-1 of level
// k (parent), without making them: the last level is only counted.
std::uint64_t count_children(const std::uint64_t* parent, std::size_t n, std::uint64_t first, CarriedMarks& carried) {
    std::uint64_t survivors = 0;
    FixedMarks::parent_runs(first, n, [&](std::size_t at, std::size_t run, const std::uint64_t* a,
                                          const std::uint64_t* b, const std::uint64_t* c) {
        const std::uint64_t* from = parent + at;
        std::uint64_t lanes = 0;
        for (std::size_t j = 0; j < run; ++j) {
            const std::uint64_t w = from[j];
            const std::uint64_t even = w & ~(a[2 * j] | b[2 * j] | c[2 * j]);
            const std::uint64_t odd = w & ~(a[2 * j + 1] | b[2 * j + 1] | c[2 * j + 1]);
            lanes += bytes_to_lanes(bits_by_byte(even) + bits_by_byte(odd));
        }
        survivors += sum_of_lanes(lanes);
    });
    return survivors - carried.struck_children(first, parent, n);
}

// One thread's recount of subtrees from one root level to one last level:
// a block and the carried marks per level below the root, kept from root to
// root.
class SubtreeRecount {
public:
    SubtreeRecount(int root_level, int last_level) : root_level_(root_level), last_level_(last_level) {
        for (int k = root_level; k <= last_level; ++k) {
            blocks_.emplace_back(block_words);
            carried_.emplace_back(k);
        }
    }

    bool counts(int root_level, int last_level) const {
        return root_level == root_level_ && last_level == last_level_;
    }

    LevelCounts count(std::uint64_t word, std::uint64_t mask) {
        counts_ = {};
        counts_[std::size_t(root_level_)] = std::uint64_t(std::popcount(mask));
        block(root_level_)[0] = mask;
        if (mask != 0) expand(root_level_, word, 1);
        return counts_;
    }

private:
    std::uint64_t* block(int level) { return blocks_[std::size_t(level - root_level_)].data(); }

    // Below the n words from first of level, held in its block.
    void expand(int level, std::uint64_t first, std::size_t n) {
        if (level == last_level_) return;
        // A block of fewer than block_words has its children in one block;
        // a full one, in two, one from each half.
        const std::size_t part = std::min<std::size_t>(n, block_words / 2);
        CarriedMarks& carried = carried_[std::size_t(level + 1 - root_level_)];
        if (level + 1 == last_level_) {
            counts_[std::size_t(last_level_)] += count_children(block(level), n, first, carried);
            return;
        }
        for (std::size_t from = 0; from < n; from += part) {
            const std::uint64_t survivors = make_children(block(level) + from, part, first + from, block(level + 1), carried);
            counts_[std::size_t(level + 1)] += survivors;
            if (survivors != 0) expand(level + 1, 2 * (first + from), 2 * part);
        }
    }

    int root_level_, last_level_;
    std::vector<std::vector<std::uint64_t>> blocks_;
    std::vector<CarriedMarks> carried_;
    LevelCounts counts_{};
};

// Levels 1 to 7 value by value, as defined: v survives iff its parent v/2
// does (1 is the root) and neither 16 nor 81, the only fourth powers of
// primes below 128, divides it. Returns the word of level 7 (values 64..127).
std::uint64_t first_levels(LevelCounts& counts) {
    bool survives[128] = {};
    std::uint64_t word7 = 0;
    for (unsigned v = 1; v < 128; ++v) {
        survives[v] = (v == 1 || survives[v / 2]) && v % 16 != 0 && v % 81 != 0;
        if (!survives[v]) continue;
        ++counts[std::size_t(std::bit_width(v))];
        if (v >= 64) word7 |= std::uint64_t(1) << (v - 64);
    }
    return word7;
}

// The roots: every word of root_level, whose first word is 2^(root_level-7);
// counts gets levels 2 to root_level.
std::vector<std::uint64_t> upper_words(int root_level, LevelCounts& counts) {
    std::vector<std::uint64_t> words{first_levels(counts)};
    for (int k = 8; k <= root_level; ++k) {
        std::vector<std::uint64_t> children(2 * words.size());
        CarriedMarks carried(k);
        counts[std::size_t(k)] =
            make_children(words.data(), words.size(), std::uint64_t(1) << (k - 8), children.data(), carried);
        words = std::move(children);
    }
    return words;
}

}  // namespace

UpperWords upper_levels(int root_level) {
    UpperWords upper;
    upper.roots = upper_words(root_level, upper.counts);
    return upper;
}

std::uint64_t total_below(const LevelCounts& counts, int split_level, int last_level) {
    std::uint64_t total = 0;
    for (int k = last_level; k > split_level; --k) total += counts[std::size_t(k)];
    return total;
}

std::uint64_t digest_below(const LevelCounts& counts, int split_level, int last_level) {
    std::uint64_t digest = 0;
    for (int k = split_level + 1; k <= last_level; ++k) {
        std::uint64_t weight = std::uint64_t(k) + 0x9E3779B97F4A7C15;
        weight = (weight ^ (weight >> 30)) * 0xBF58476D1CE4E5B9;
        weight = (weight ^ (weight >> 27)) * 0x94D049BB133111EB;
        digest += counts[std::size_t(k)] * ((weight ^ (weight >> 31)) | 1);
    }
    return digest;
}

LevelCounts count_below_word(int level, std::uint64_t word, std::uint64_t mask, int last_level) {
    // One recount per thread, kept while the levels stay the same: a sample
    // of many subtrees pays for its blocks once.
    thread_local std::unique_ptr<SubtreeRecount> recount;
    if (!recount || !recount->counts(level, last_level)) recount = std::make_unique<SubtreeRecount>(level, last_level);
    return recount->count(word, mask);
}

LevelCounts count_levels(int last_level, const RunOnThreads& run) {
    LevelCounts counts{};
    const int root_level = std::clamp(last_level - config::recount_root_below_last, config::recount_min_root_level,
                                      config::recount_max_root_level);
    const std::vector<std::uint64_t> roots = upper_words(root_level, counts);
    if (last_level <= root_level) {
        for (int k = last_level + 1; k <= config::max_level; ++k) counts[std::size_t(k)] = 0;
        counts[1] = 0;
        return counts;
    }
    const std::uint64_t first_root = std::uint64_t(1) << (root_level - 7);
    std::atomic<std::uint64_t> next{0};
    std::mutex sum_mutex;
    run([&] {
        LevelCounts sum{};
        try {
            for (;;) {
                const std::uint64_t from = next.fetch_add(config::recount_roots_per_take);
                if (from >= roots.size()) break;
                const std::uint64_t to = std::min<std::uint64_t>(from + config::recount_roots_per_take, roots.size());
                for (std::uint64_t i = from; i < to; ++i) {
                    if (roots[i] == 0) continue;
                    const LevelCounts below = count_below_word(root_level, first_root + i, roots[i], last_level);
                    for (int k = root_level + 1; k <= last_level; ++k) sum[std::size_t(k)] += below[std::size_t(k)];
                }
            }
        } catch (...) {
            next = roots.size();  // the others stop; run rethrows it once all are done
            throw;
        }
        const std::lock_guard<std::mutex> lock(sum_mutex);
        for (std::size_t k = 0; k < counts.size(); ++k) counts[k] += sum[k];
    });
    counts[1] = 0;
    return counts;
}

}  // namespace prefix4free::counter::recount
