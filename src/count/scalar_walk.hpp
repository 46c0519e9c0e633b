#pragma once
// The word walk of the scalar kernels, written once and built by each with
// its own instructions: Bits supplies spread (the 32 low bits of x, each
// doubled into a bit pair) and popcount. The kernel's target function is the
// only caller; always_inline puts the whole walk inside it, so no build of
// this code is shared between kernels.

#include <cstdint>
#include <vector>

#include "count/sieve.hpp"

// A word of the walk still to expand.
struct PendingWord {
    int depth;
    std::uint64_t w, mask;
};

// Depth-first below word w of split_depth, children 2w before 2w + 1, so that
// each depth's sieve (sieves[d - split_depth - 1] for depth d) moves forward
// only. stack holds last_level - split_depth entries.
template <class Bits>
[[gnu::always_inline]] inline void scalar_walk(std::vector<DepthSieve>& sieves, PendingWord* stack, int split_depth,
                                               int last_level, std::uint64_t w, std::uint64_t mask,
                                               std::uint64_t* counts) {
    PendingWord* top = stack;
    int depth = split_depth;
    for (;;) {
        DepthSieve& sieve = sieves[std::size_t(depth - split_depth)];
        const std::uint64_t low = Bits::spread(mask) & sieve.word(2 * w);
        const std::uint64_t high = Bits::spread(mask >> 32) & sieve.word(2 * w + 1);
        counts[depth + 1] += std::uint64_t(Bits::popcount(low) + Bits::popcount(high));
        if (depth + 1 < last_level) {
            if (high) *top++ = {depth + 1, 2 * w + 1, high};
            if (low) {
                ++depth;
                w = 2 * w;
                mask = low;
                continue;
            }
        }
        if (top == stack) return;
        --top;
        depth = top->depth;
        w = top->w;
        mask = top->mask;
    }
}
