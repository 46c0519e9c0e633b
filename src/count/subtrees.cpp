// SPDX-License-Identifier: BSD-2-Clause
#include "count/subtrees.hpp"

#include <bit>
#include <vector>

#include "common/fourth_power.hpp"
#include "count/kernels/sieve.hpp"
#include "count/kernels/spread.hpp"
#include "count/splitmix64.hpp"

namespace prefix4free::counter {

namespace {

std::uint64_t level_end(int level) { return std::uint64_t(1) << level; }

// Levels 1 to word_level value by value with the literal predicate; returns
// the survivors of the single word of word_level.
std::uint64_t literal_first_levels(LevelCounts& counts, int last_level) {
    constexpr int last = config::word_level;
    std::vector<bool> alive(level_end(last), false);
    alive[1] = true;
    std::uint64_t mask = 0;
    for (int d = 2; d <= last; ++d)
        for (std::uint64_t v = level_end(d - 1); v < level_end(d); ++v) {
            if (!alive[v >> 1] || !is_fourth_power_free(Int128(v))) continue;
            alive[v] = true;
            if (d <= last_level) ++counts[std::size_t(d)];
            if (d == last) mask |= std::uint64_t(1) << (v - 64);
        }
    return mask;
}

}  // namespace

std::uint64_t first_word(int level) { return std::uint64_t(1) << (level - 1 - 6); }

std::uint64_t subtree_count(int split_level) { return first_word(split_level); }

// A scattering, neither runs nor every N-th: subtree sizes follow the
// prefix, so the subtrees of low numbers (prefixes near 10000...) are small,
// and so are those whose number ends in zero bits (ancestors with trailing
// zeros). Run-wise or round-robin shards differ by a third or more; a hash
// spreads both patterns evenly over the shards.
std::uint64_t shard_of(std::uint64_t subtree, std::uint64_t shards) {
    return SplitMix64(subtree).next() % shards;  // the first output of a generator seeded with it
}

UpperLevels walk_upper_levels(int split_level, int last_level) {
    UpperLevels upper;
    std::vector<std::uint64_t> words{literal_first_levels(upper.counts, last_level)};
    for (int d = config::word_level + 1; d <= split_level; ++d) {
        LevelSieve sieve(level_end(d));
        std::vector<std::uint64_t> next(words.size() * 2);
        const std::uint64_t base = first_word(d);
        for (std::size_t k = 0; k < words.size(); ++k) {
            next[2 * k] = spread(words[k]) & sieve.word(base + 2 * k);
            next[2 * k + 1] = spread(words[k] >> 32) & sieve.word(base + 2 * k + 1);
        }
        words.swap(next);
        if (d <= last_level)
            for (std::uint64_t w : words) upper.counts[std::size_t(d)] += std::uint64_t(std::popcount(w));
    }
    upper.roots = std::move(words);
    return upper;
}

std::vector<std::uint64_t> shard_subtrees(int split_level, int dealt_level, std::uint64_t shard,
                                          std::uint64_t shards) {
    const int below = split_level - dealt_level;
    std::vector<std::uint64_t> subtrees;
    for (std::uint64_t i = 0; i < subtree_count(split_level); ++i)
        if (shard_of(i >> below, shards) == shard) subtrees.push_back(i);
    return subtrees;
}

}  // namespace prefix4free::counter
