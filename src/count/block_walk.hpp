#pragma once
// The walk of every kernel, written once: depth-first below one word of the
// split depth, over blocks of a family's number of words, with the few
// primitives an instruction family supplies. The children of the 64 * n
// consecutive values of a block are the 128 * n consecutive values of two
// blocks of the next depth, so every block stays full; the first levels
// below the split, narrower than a block, go word by word.
//
// A kernel file defines KERNEL_TARGET (its target attribute, empty for none)
// before it includes this header, once: everything here is built with it and
// lies in an anonymous namespace, so that no copy built for one kernel's
// instructions is shared with other code, where an older processor would die
// of SIGILL in it.
//
// A family F of primitives, an object built once per run of blocks (so that
// it may keep its constants in registers):
//   static constexpr int words;           block width, a power of 2 (1 to 32)
//   static constexpr SieveValues values;  odd: the sieve of odd values, read
//       at the block's own words (a child 2v is fourth-power-free exactly
//       when v is not a multiple of 8); all: the sieve of all values, read at
//       its children's words
//   static constexpr bool leaves_on_the_spot;  whether the children of the
//       last level but one are counted where they are found, not pushed
//   using Block;  a block in registers, lane i holding word i
//   using Word;   a family of one word and the same values, for the levels
//       above the first whole block (only where words > 1)
//   Block zero(), load(const uint64_t*), add(Block, Block); bool any(Block);
//   void store(uint64_t*, Block)  (on memory aligned to the block)
//   Block children(Block x, const uint64_t* sieve, Block& low, Block& high):
//       the survivors among the children of x's values, given the sieve's
//       words for them: the first child block into low, the second into
//       high; returns how many there are, per lane
//   Block leaves(Block x, const uint64_t* sieve): the same counts alone.
// and, on the sieve of odd values, optionally (CountsLastTwoLevels):
//   Block band(Block, Block), broadcast(uint64_t), count(Block) (per lane):
//       with these the walk counts the last two levels from the blocks of the
//       level above them (see last_two_levels).

#ifndef KERNEL_TARGET
#error "a kernel file defines KERNEL_TARGET before it includes count/block_walk.hpp"
#endif

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstdint>
#include <memory>
#include <vector>

#include "count/kernel.hpp"
#include "count/sieve.hpp"
#include "count/sieve_kernel.hpp"

#define WALK_INLINE [[gnu::always_inline]] KERNEL_TARGET inline

namespace {

// Bits of the values of a word that are not multiples of 8 (or 4), and the
// bits that even children take when a word's values double.
constexpr std::uint64_t not_multiples_of_8 = 0xFEFEFEFEFEFEFEFE;
constexpr std::uint64_t not_multiples_of_4 = 0xEEEEEEEEEEEEEEEE;
constexpr std::uint64_t even_bits = 0x5555555555555555;

// The block primitives of a family of one word.
struct OneWordBlock {
    static constexpr int words = 1;
    using Block = std::uint64_t;
    WALK_INLINE Block zero() const { return 0; }
    WALK_INLINE Block load(const std::uint64_t* p) const { return *p; }
    WALK_INLINE void store(std::uint64_t* p, Block x) const { *p = x; }
    WALK_INLINE Block add(Block a, Block b) const { return a + b; }
    WALK_INLINE bool any(Block x) const { return x != 0; }
};

template <int Words>
struct alignas(8 * Words) PendingBlock {
    std::uint64_t words[Words];
    std::uint64_t w;  // its first word
    int depth;
};

template <int Words>
struct alignas(8 * Words) LaneSums {
    std::uint64_t lanes[Words];
};

// A family whose walk counts the last two levels without building them.
template <class F>
concept CountsLastTwoLevels = F::values == SieveValues::odd &&
    requires(const F f, typename F::Block x, std::uint64_t u) {
        { f.band(x, x) } -> std::same_as<typename F::Block>;
        { f.broadcast(u) } -> std::same_as<typename F::Block>;
        { f.count(x) } -> std::same_as<typename F::Block>;
    };

template <class F>
class BlockWalk final : public KernelWalk {
    static constexpr int block_words = F::words;
    static_assert(std::has_single_bit(unsigned(block_words)) && block_words <= 32);
    // Word by word to depth split + block_levels, the first with a whole block.
    static constexpr int block_levels = std::countr_zero(unsigned(block_words));
    // The sieve of all values is read at the children's words, twice as many.
    static constexpr int sieve_shift = F::values == SieveValues::all ? 1 : 0;
    static constexpr std::uint64_t sieve_block = std::uint64_t(block_words) << sieve_shift;
    static constexpr bool counts_last_two = CountsLastTwoLevels<F>;

public:
    BlockWalk(int split_depth, int last_level, std::uint64_t window_words, const SieveLoops& loops)
        : split_(split_depth), last_(last_level), stack_(std::size_t(last_level - split_depth + 1)),
          sums_(std::size_t(last_level + 1)),
          // Its blocks start at the first depth of whole blocks.
          last_two_(counts_last_two && last_level - 2 >= split_depth + block_levels),
          // A window holds the longest run read at once: the leaves of two blocks.
          window_(std::max(window_words, 2 * sieve_block)),
          plus_1_(last_two_ ? std::uint64_t(1) << last_level : 0, last_two_ ? window_ : 1,
                  SieveValues::four_j_plus_1, loops),
          plus_3_(last_two_ ? std::uint64_t(1) << last_level : 0, last_two_ ? window_ : 1,
                  SieveValues::four_j_plus_3, loops) {
        // The last level's sieve stays unread when the two are counted at once.
        for (int d = split_depth + 1; d <= last_level; ++d)
            sieves_.emplace_back(std::uint64_t(1) << d, last_two_ && d == last_level ? 1 : window_, F::values, loops);
    }

    void walk(std::uint64_t w, std::uint64_t mask, std::uint64_t* counts) override {
        if (mask == 0 || last_ <= split_) return;
        for (int d = split_ + 1; d <= last_; ++d) sieve(d).limit_to((w + 1) << (d - split_ - 1 + sieve_shift));
        if (last_two_) {
            plus_1_.limit_to((w + 1) << (last_ - 2 - split_));
            plus_3_.limit_to((w + 1) << (last_ - 2 - split_));
        }
        alignas(8 * block_words) std::uint64_t words[block_words] = {mask};
        const int top_last = std::min(last_, split_ + block_levels);
        if constexpr (block_words > 1) top(w, words, top_last, counts);
        if (top_last < last_) blocks(w << block_levels, words, counts);
    }

private:
    DepthSieve& sieve(int depth) { return sieves_[std::size_t(depth - split_ - 1)]; }

    // The words of the sieve of their children for the n blocks from word w.
    WALK_INLINE static const std::uint64_t* sieve_words(DepthSieve& sieve, std::uint64_t w, std::uint64_t n) {
        return sieve.words(w << sieve_shift, n * sieve_block);
    }

    // Word by word from the split depth to top_last: 1, 2, 4 ... words.
    KERNEL_TARGET void top(std::uint64_t w, std::uint64_t* words, int top_last, std::uint64_t* counts) {
        using Word = typename F::Word;
        static_assert(Word::words == 1 && Word::values == F::values);
        const Word word;
        std::uint64_t n = 1;
        for (int d = split_; d < top_last; ++d, n *= 2, w *= 2) {
            std::uint64_t next[block_words];
            DepthSieve& s = sieve(d + 1);
            for (std::uint64_t k = 0; k < n; ++k)
                counts[d + 1] += word.children(words[k], s.words((w + k) << sieve_shift, std::uint64_t(1) << sieve_shift),
                                               next[2 * k], next[2 * k + 1]);
            std::copy(next, next + 2 * n, words);
        }
    }

    // Depth-first over blocks from the block at depth split + block_levels
    // that starts at word w, child blocks 2w before 2w + block_words, so that
    // each depth's sieve moves forward only.
    KERNEL_TARGET void blocks(std::uint64_t w, const std::uint64_t* words, std::uint64_t* counts) {
        using Block = typename F::Block;
        const F f;
        const Block zero = f.zero();
        // In registers: the stores of blocks may alias the members.
        const int split = split_, last = last_;
        DepthSieve* const sieves = sieves_.data();  // depth d + 1 at d - split
        LaneSums<block_words>* const sums = sums_.data();
        for (int d = split + block_levels + 1; d <= last; ++d) f.store(sums[d].lanes, zero);
        Block last_sum = zero, below_last_sum = zero;
        const bool last_two = counts_last_two && last_two_;

        PendingBlock<block_words>* const stack = stack_.data();
        PendingBlock<block_words>* top = stack;
        Block x = f.load(words);
        int depth = split + block_levels;
        for (;;) {
            const std::uint64_t* const bits = sieve_words(sieves[depth - split], w, 1);
            if (last_two && depth + 2 == last) {
                last_two_levels(f, x, bits, w, below_last_sum, last_sum);
            } else if (depth + 1 == last) {
                last_sum = f.add(last_sum, f.leaves(x, bits));
            } else {
                Block low, high;
                const Block found = f.children(x, bits, low, high);
                std::uint64_t* const sum = sums[depth + 1].lanes;
                f.store(sum, f.add(f.load(sum), found));
                if (F::leaves_on_the_spot && depth + 2 == last) {
                    // Children of the last level but one: their own children
                    // are only counted, so both are done here, without going
                    // through the stack.
                    const std::uint64_t* const leaf_bits = sieve_words(sieves[depth + 1 - split], 2 * w, 2);
                    last_sum = f.add(last_sum, f.leaves(low, leaf_bits));
                    last_sum = f.add(last_sum, f.leaves(high, leaf_bits + sieve_block));
                } else {
                    if (f.any(high)) {
                        f.store(top->words, high);
                        top->w = 2 * w + block_words;
                        top->depth = depth + 1;
                        ++top;
                    }
                    if (f.any(low)) {
                        x = low;
                        w = 2 * w;
                        ++depth;
                        continue;
                    }
                }
            }
            if (top == stack) break;
            --top;
            x = f.load(top->words);
            w = top->w;
            depth = top->depth;
        }
        LaneSums<block_words> lanes;
        f.store(lanes.lanes, last_sum);
        counts[last] += total(lanes);
        f.store(lanes.lanes, below_last_sum);
        counts[last - 1] += total(lanes);
        for (int d = split + block_levels + 1; d < last; ++d) counts[d] += total(sums[d]);
    }

    // The survivors t of block x (at word w of the last level but two) have
    // the children u = 2t where t % 8 != 0 and u = 2t + 1 where that is free
    // (the odd sieve's bit t); u's children are 2u where u % 8 != 0 (t % 4
    // != 0 for u = 2t, always for an odd u) and 2u + 1 where that is free:
    // 4t + 1 or 4t + 3, sieved at t's bit.
    // (A family without the primitives never gets here.)
    template <class G>
    WALK_INLINE void last_two_levels(const G& f, typename G::Block x, const std::uint64_t* odd_bits, std::uint64_t w,
                                     typename G::Block& below_last_sum, typename G::Block& last_sum) {
        if constexpr (counts_last_two) {
        const auto even = f.band(x, f.broadcast(not_multiples_of_8));
        const auto odd = f.band(x, f.load(odd_bits));
        const auto plus_1 = f.load(plus_1_.words(w, block_words));
        const auto plus_3 = f.load(plus_3_.words(w, block_words));
        const auto odd_count = f.count(odd);
        below_last_sum = f.add(below_last_sum, f.add(f.count(even), odd_count));
        last_sum = f.add(last_sum, f.add(f.add(f.count(f.band(even, f.broadcast(not_multiples_of_4))),
                                               f.count(f.band(even, plus_1))),
                                         f.add(odd_count, f.count(f.band(odd, plus_3)))));
        }
    }

    WALK_INLINE static std::uint64_t total(const LaneSums<block_words>& sums) {
        std::uint64_t t = 0;
        for (std::uint64_t v : sums.lanes) t += v;
        return t;
    }

    int split_, last_;
    std::vector<DepthSieve> sieves_;  // depths split_ + 1 .. last_
    std::vector<PendingBlock<block_words>> stack_;
    std::vector<LaneSums<block_words>> sums_;  // by depth
    bool last_two_;  // the last two levels counted from the blocks above them
    std::uint64_t window_;
    DepthSieve plus_1_, plus_3_;  // 4t + 1 and 4t + 3, at t of the last level but two
};

// The sieve loops (sieve_kernel.hpp) of a family that checks its primes a
// group at a time (F::prime_group; F::due(next, end): a bit per prime of the
// group whose next multiple next[j] is below end), the pattern copied with
// its instructions. Most primes have no multiple in a window, and a stale
// next multiple is below the window too.
template <class F>
KERNEL_TARGET void fill_by_family(const SievePattern& pattern, std::uint64_t* bits, std::uint64_t first_word,
                                  std::uint64_t length) {
    fill_pattern(pattern, bits, first_word, length);
}

template <class F>
KERNEL_TARGET void mark_by_family(const SieveMarks& marks, std::uint64_t* bits, std::uint64_t begin,
                                  std::uint64_t end) {
    const F f;
    std::size_t i = 0;
    for (; i + F::prime_group <= marks.primes; i += F::prime_group)
        for (unsigned due = f.due(marks.next + i, end); due; due &= due - 1)
            mark_prime(marks, i + std::size_t(std::countr_zero(due)), bits, begin, end);
    for (; i < marks.primes; ++i) mark_prime(marks, i, bits, begin, end);
}

template <class F>
constexpr SieveLoops family_sieve_loops = {fill_by_family<F>, mark_by_family<F>};

// A family's sieve loops: its own where it checks primes by groups, else
// the portable ones.
template <class F>
constexpr const SieveLoops& sieve_loops_of() {
    if constexpr (requires { F::prime_group; })
        return family_sieve_loops<F>;
    else
        return portable_sieve_loops;
}

template <class F>
std::unique_ptr<KernelWalk> make_block_walk(int split_depth, int last_level, std::uint64_t window_words) {
    return std::make_unique<BlockWalk<F>>(split_depth, last_level, window_words, sieve_loops_of<F>());
}

// What the kernel file of family F gives its row of the table.
template <class F>
constexpr KernelBuild kernel_build = {make_block_walk<F>, sieve_loops_of<F>()};

}  // namespace
