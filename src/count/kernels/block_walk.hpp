// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The walk of every kernel, written once: depth-first below one word of the
// split level, over blocks of a family's number of words, with the few
// primitives an instruction family supplies (family.hpp). The children of
// the 64 * n consecutive values of a block are the 128 * n consecutive
// values of two blocks of the next level, so every block stays full; the
// first levels below the split, narrower than a block, go word by word.
// With a family that counts the last levels (most of the tree's nodes),
// those are counted from the blocks above them, without blocks of their own
// (tail_levels.hpp); a walk for values builds the last level's blocks and
// writes their survivors (value_writers.hpp).

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "count/config.hpp"
#include "count/kernels/family.hpp"
#include "count/kernels/kernel.hpp"
#include "count/kernels/sieve.hpp"
#include "count/kernels/tail_levels.hpp"
#include "count/kernels/value_writers.hpp"
#include "count/kernels/value_stream.hpp"

namespace prefix4free::counter {

namespace {

template <int Words>
struct alignas(8 * Words) PendingBlock {
    std::uint64_t words[Words];
    std::uint64_t w;  // its first word
    int level;
};

template <int Words>
struct alignas(8 * Words) LaneSums {
    std::uint64_t lanes[Words];
};

template <BlockFamily F>
class BlockWalk final : public SubtreeWalker {
    using Block = typename F::Block;
    static constexpr int block_words = F::words;
    static constexpr FastPaths fast_paths = fast_paths_of<F>();
    // Word by word to level split + block_levels, the first with a whole block.
    static constexpr int block_levels = std::countr_zero(unsigned(block_words));
    // The sieve of all values is read at the children's words, twice as many.
    static constexpr int sieve_shift = F::values == SieveValues::all ? 1 : 0;
    static constexpr std::uint64_t sieve_block = std::uint64_t(block_words) << sieve_shift;
    static constexpr int most_tail_levels = fast_paths.counts_last_levels ? config::tail_levels : 0;

public:
    BlockWalk(int split_level, int last_level, std::uint64_t window_words, const SieveLoops& loops, WalkerUse use)
        : split_(split_level), last_(std::max(last_level, split_level)), stack_(std::size_t(last_ - split_ + 1)),
          sums_(std::size_t(last_ + 1)),
          // Values come from the last level's blocks: written from the
          // tail's survivor masks, transposed to the last level's words,
          // they were slower at every depth and with every kernel (10^8
          // values on one thread of an AVX-512 EPYC near 2^62: avx512gfni
          // 0.045 -> 0.035 s, avx2 0.049 -> 0.038 s, bmi2 0.075 -> 0.070 s).
          tail_levels_(use == WalkerUse::values ? 0 : tail_levels_for(split_, last_)) {
        // A window holds the longest run read at once: the leaves of two
        // blocks. The levels above the tail take a fraction of window_words:
        // some thirty of them at level 56, their windows together stay in L2
        // beside the tail's.
        const std::uint64_t window = std::max(window_words / config::level_window_divisor, 2 * sieve_block);
        const int tail_level = last_ - tail_levels_;
        // The sieves of the last levels stay unread when they are counted
        // from the blocks above them.
        for (int d = split_ + 1; d <= last_; ++d)
            sieves_.emplace_back(std::uint64_t(1) << d, d > tail_level ? 1 : window, F::values, loops);
        // The tail's sieves are read a block at a time at multiples of the
        // block, in windows of config::tail_window_words that hold the
        // pattern of 625 (SieveFill::marks_only): windows of whole blocks,
        // so that no read straddles a window's end, which would start the
        // next window inside this one and so find every prime's next
        // multiple afresh (a division per prime and sieve). Their cells
        // start at window_words modulo their length, so that another
        // window_words (the second pass of --double-check) ends them
        // elsewhere. Their windows lie a constant stride apart, from a
        // cache line on. A family that folds 2401 leaves 7^4 out of them
        // (SieveFill::marks_from_11) and applies it as the tail reads.
        const std::uint64_t tail_origin = window_words % config::tail_window_words / line_words * line_words;
        const std::size_t tail_count = (std::size_t(1) << tail_levels_) - 1;
        // Left as they come: each window is filled with its pattern before
        // it is read (LevelSieve::place_in_cell), and zeroing 600 KiB was 2 %
        // of a question's values, for every new walker.
        if (tail_levels_ > 0)
            tail_windows_ =
                std::make_unique_for_overwrite<std::uint64_t[]>(tail_count * config::tail_stride_words + line_words);
        std::uint64_t* const tail_base = tail_levels_ > 0 ? line_aligned(tail_windows_.get()) : nullptr;
        tail_sieves_.reserve(tail_count);
        constexpr SieveFill tail_fill = fast_paths.folds_2401 ? SieveFill::marks_from_11 : SieveFill::marks_only;
        for (int i = 1; i <= tail_levels_; ++i)
            for (std::uint64_t r = 1; r < (std::uint64_t(1) << i); r += 2)
                tail_sieves_.emplace_back(std::uint64_t(1) << (tail_level + i), config::tail_window_words,
                                          SieveProgression{i, r}, loops, tail_fill,
                                          tail_base + config::tail_stride_words * tail_sieves_.size(), tail_origin);
    }

    void walk(std::uint64_t w, std::uint64_t mask, LevelCounts& counts) override {
        if (mask == 0 || last_ <= split_) return;
        for (int d = split_ + 1; d <= last_; ++d) sieve(d).limit_to((w + 1) << (d - split_ - 1 + sieve_shift));
        for (LevelSieve& s : tail_sieves_) s.limit_to((w + 1) << (last_ - tail_levels_ - split_));
        alignas(8 * block_words) std::uint64_t words[block_words] = {mask};
        const int top_last = std::min(last_, split_ + block_levels);
        if constexpr (block_words > 1) top(w, words, top_last, counts);
        if (top_last < last_) {
            if constexpr (most_tail_levels >= 4)
                if (tail_levels_ == 4) return blocks<4>(w << block_levels, words, counts);
            if constexpr (most_tail_levels >= 3)
                if (tail_levels_ == 3) return blocks<3>(w << block_levels, words, counts);
            if constexpr (most_tail_levels >= 2)
                if (tail_levels_ == 2) return blocks<2>(w << block_levels, words, counts);
            blocks<0>(w << block_levels, words, counts);
        }
    }

    // The walk of counts, but the last level's values written out: from
    // the last level's blocks (a values walker has no tail), into out or
    // through the stream.
    KERNEL_TARGET std::uint64_t* write_values(std::uint64_t w, std::uint64_t mask, std::uint64_t* out) override {
        if (!stream_on_) return values_into(w, mask, out);
        return stream_->end(values_into(w, mask, stream_->begin(out)));
    }

    void stream_values(bool on) override {
        if (on && ValueStream::bypasses_caches && !stream_) stream_ = std::make_unique<ValueStream>(most_written);
        stream_on_ = on && stream_;
    }

private:
    // The most values one write of value_blocks puts past those before it:
    // two blocks of the last level.
    static constexpr std::size_t most_written = 2 * 64 * std::size_t(block_words);

    // write_values into out, or into the stream's buffer from out.
    KERNEL_TARGET std::uint64_t* values_into(std::uint64_t w, std::uint64_t mask, std::uint64_t* out) {
        if (mask == 0) return out;
        if (last_ <= split_) return put_word(w, mask, out);
        for (int d = split_ + 1; d <= last_; ++d) sieve(d).limit_to((w + 1) << (d - split_ - 1 + sieve_shift));
        for (LevelSieve& s : tail_sieves_) s.limit_to((w + 1) << (last_ - tail_levels_ - split_));
        alignas(8 * block_words) std::uint64_t words[block_words] = {mask};
        const int top_last = std::min(last_, split_ + block_levels);
        if constexpr (block_words > 1) {
            LevelCounts unused{};
            top(w, words, top_last, unused);
        }
        if (top_last == last_) {
            const std::uint64_t first = w << (last_ - split_);
            for (std::uint64_t k = 0; k < std::uint64_t(1) << (last_ - split_); ++k)
                out = put_word(first + k, words[k], out);  // a block's at most: within most_written
            return out;
        }
        return value_blocks(w << block_levels, words, out);
    }

    // The values of word w's survivors bits, ascending.
    WALK_INLINE static std::uint64_t* put_word(std::uint64_t w, std::uint64_t bits, std::uint64_t* out) {
        return write_bits(w * 64, bits, out);
    }

    // Depth-first over blocks as blocks<0> goes, the values of the last
    // level written from its blocks where blocks<0> counts it. The first
    // child block before the second, so the values come in ascending order.
    KERNEL_TARGET std::uint64_t* value_blocks(std::uint64_t w, const std::uint64_t* words, std::uint64_t* out) {
        const F f;
        PendingBlock<block_words>* const stack = stack_.data();
        PendingBlock<block_words>* top = stack;
        Block x = f.load(words);
        int level = split_ + block_levels;
        for (;;) {
            const std::uint64_t* const bits = sieve_words(sieves_[std::size_t(level - split_)], w, 1);
            Block low, high;
            f.children(x, bits, low, high);
            if (level + 1 == last_) {
                alignas(8 * block_words) std::uint64_t leaves[2 * block_words];
                f.store(leaves, low);
                f.store(leaves + block_words, high);
                std::uint64_t values = 0;
                for (const std::uint64_t word : leaves) values += std::uint64_t(std::popcount(word));
                std::uint64_t* const end = out + values;
                for (int k = 0; k < 2 * block_words; ++k) {
                    const std::uint64_t first = (2 * w + std::uint64_t(k)) * 64;
                    out = end - out >= 64 ? write_word(f, first, leaves[k], out) : write_bits(first, leaves[k], out);
                }
                out = pass(out);
            } else {
                if (f.any(high)) {
                    f.store(top->words, high);
                    top->w = 2 * w + block_words;
                    top->level = level + 1;
                    ++top;
                }
                if (f.any(low)) {
                    x = low;
                    w = 2 * w;
                    ++level;
                    continue;
                }
            }
            if (top == stack) break;
            --top;
            x = f.load(top->words);
            w = top->w;
            level = top->level;
        }
        return out;
    }

    // Between value_blocks' writes: the stream's buffer handed on once full.
    WALK_INLINE std::uint64_t* pass(std::uint64_t* out) { return stream_on_ ? stream_->pass(out) : out; }

    // The last levels counted from the blocks above them: as many as lie
    // below the first level of whole blocks, up to the family's most; one
    // alone is no shortcut.
    static int tail_levels_for(int split, int last) {
        const int tail = std::clamp(last - split - block_levels, 0, most_tail_levels);
        return tail == 1 ? 0 : tail;
    }

    LevelSieve& sieve(int level) { return sieves_[std::size_t(level - split_ - 1)]; }

    // The words of the sieve of their children for the n blocks from word w.
    WALK_INLINE static const std::uint64_t* sieve_words(LevelSieve& sieve, std::uint64_t w, std::uint64_t n) {
        return sieve.words(w << sieve_shift, n * sieve_block);
    }

    // Word by word from the split level to top_last: 1, 2, 4 ... words.
    KERNEL_TARGET void top(std::uint64_t w, std::uint64_t* words, int top_last, LevelCounts& counts) {
        using Word = typename F::Word;
        const Word word;
        std::uint64_t n = 1;
        for (int d = split_; d < top_last; ++d, n *= 2, w *= 2) {
            std::uint64_t next[block_words];
            LevelSieve& s = sieve(d + 1);
            for (std::uint64_t k = 0; k < n; ++k)
                counts[std::size_t(d + 1)] += word.children(
                    words[k], s.words((w + k) << sieve_shift, std::uint64_t(1) << sieve_shift), next[2 * k],
                    next[2 * k + 1]);
            std::copy(next, next + 2 * n, words);
        }
    }

    // What a walk of blocks counts, lane by lane, and the levels each is
    // for. Built levels, those of the blocks below the first: the children
    // found per level, kept in memory (the walk's stores of blocks may
    // alias it). Counted and never built: the tail's levels, in registers;
    // without a tail, the last level, in a register of its own (an SVE
    // block has no size, so it cannot be a member).
    template <int Tail>
    struct Totals {
        LaneSums<block_words>* built;  // by level: first block level + 1 .. last - max(Tail, 1)
        TailSums<F, Tail> tail;        // Tail > 0: levels last - Tail + 1 .. last
    };

    // The state of one walk of blocks, in locals: the stores of blocks may
    // alias the members. The block in hand (its survivors x, its first word
    // w, its level) and the last level's total are locals of blocks(), as
    // an SVE block cannot be a member.
    template <int Tail>
    struct Walk {
        const int split, last;
        LevelSieve* const sieves;  // level d + 1 at d - split
        PendingBlock<block_words>* const stack;
        PendingBlock<block_words>* top;
        Totals<Tail> totals;
        TailCounter<F, Tail> tail;
    };

    // Level last, the children of a block of the level above it: only
    // counted, into last_level.
    template <int Tail>
    WALK_INLINE static void count_last_level(const F& f, Walk<Tail>& walk, Block x, std::uint64_t w, int level,
                                             Block& last_level) {
        const std::uint64_t* const bits = sieve_words(walk.sieves[level - walk.split], w, 1);
        last_level = f.add(last_level, f.child_count(x, bits));
    }

    // The children of the block in hand, counted; then what becomes of
    // them: counted on the spot when only counts lie below them, else the
    // second pushed and the first taken in hand (true), if there are any.
    template <int Tail>
    WALK_INLINE static bool expand(const F& f, Walk<Tail>& walk, Block& x, std::uint64_t& w, int& level,
                                   Block& last_level) {
        const std::uint64_t* const bits = sieve_words(walk.sieves[level - walk.split], w, 1);
        Block low, high;
        const Block found = f.children(x, bits, low, high);
        std::uint64_t* const sum = walk.totals.built[level + 1].lanes;
        f.store(sum, f.add(f.load(sum), found));
        if (Tail > 0 && level + 1 + Tail == walk.last) {
            // Children of the level above the tail: their tail counted
            // here, without going through the stack.
            walk.tail.count_pair(f, low, high, 2 * w, walk.totals.tail);
            return false;
        }
        if (Tail == 0 && F::leaves_on_the_spot && level + 2 == walk.last) {
            // Children of the last level but one: their own children are
            // only counted, so both are done here, without the stack.
            const std::uint64_t* const leaf_bits = sieve_words(walk.sieves[level + 1 - walk.split], 2 * w, 2);
            last_level = f.add(last_level, f.child_count(low, leaf_bits));
            last_level = f.add(last_level, f.child_count(high, leaf_bits + sieve_block));
            return false;
        }
        if (f.any(high)) push(f, walk, high, 2 * w + block_words, level + 1);
        if (!f.any(low)) return false;
        x = low;
        w = 2 * w;
        ++level;
        return true;
    }

    template <int Tail>
    WALK_INLINE static void push(const F& f, Walk<Tail>& walk, Block x, std::uint64_t w, int level) {
        f.store(walk.top->words, x);
        walk.top->w = w;
        walk.top->level = level;
        ++walk.top;
    }

    // The block pushed last taken in hand; false when none is left.
    template <int Tail>
    WALK_INLINE static bool pop(const F& f, Walk<Tail>& walk, Block& x, std::uint64_t& w, int& level) {
        if (walk.top == walk.stack) return false;
        --walk.top;
        x = f.load(walk.top->words);
        w = walk.top->w;
        level = walk.top->level;
        return true;
    }

    // Depth-first over blocks from the block at level split + block_levels
    // that starts at word w, child blocks 2w before 2w + block_words, so that
    // each level's sieve moves forward only; the last Tail levels (none, or
    // two or more) are counted from the blocks above them.
    template <int Tail>
    KERNEL_TARGET void blocks(std::uint64_t w, const std::uint64_t* words, LevelCounts& counts) {
        const F f;
        Walk<Tail> walk{split_, last_, sieves_.data(), stack_.data(), stack_.data(), {sums_.data(), {}},
                        {tail_sieves_.data()}};
        start_totals(f, walk.totals);
        Block last_level = f.zero();
        Block x = f.load(words);
        int level = split_ + block_levels;
        for (;;) {
            if (Tail > 0 && level + Tail == walk.last) {
                // Only a first block can lie at the tail's top: children at
                // that level have their tail counted where they are found.
                walk.tail.count_below(f, x, w, walk.totals.tail);
            } else if (Tail == 0 && level + 1 == walk.last) {
                count_last_level(f, walk, x, w, level, last_level);
            } else if (expand(f, walk, x, w, level, last_level)) {
                continue;
            }
            if (!pop(f, walk, x, w, level)) break;
        }
        add_totals(f, walk.totals, last_level, counts);
    }

    template <int Tail>
    WALK_INLINE void start_totals(const F& f, Totals<Tail>& totals) const {
        const Block zero = f.zero();
        for (int d = split_ + block_levels + 1; d <= last_; ++d) f.store(totals.built[d].lanes, zero);
        if constexpr (Tail > 0)
            for (Block& s : totals.tail.level) s = zero;
    }

    template <int Tail>
    WALK_INLINE void add_totals(const F& f, const Totals<Tail>& totals, Block last_level, LevelCounts& counts) const {
        LaneSums<block_words> lanes;
        if constexpr (Tail > 0) {
            for (int i = 0; i < Tail; ++i) {
                f.store(lanes.lanes, totals.tail.level[i]);
                counts[std::size_t(last_ - Tail + 1 + i)] += total(lanes);
            }
        } else {
            f.store(lanes.lanes, last_level);
            counts[std::size_t(last_)] += total(lanes);
        }
        for (int d = split_ + block_levels + 1; d <= last_ - std::max(Tail, 1); ++d)
            counts[std::size_t(d)] += total(totals.built[d]);
    }

    WALK_INLINE static std::uint64_t total(const LaneSums<block_words>& sums) {
        std::uint64_t t = 0;
        for (std::uint64_t v : sums.lanes) t += v;
        return t;
    }

    int split_, last_;
    std::vector<PendingBlock<block_words>> stack_;
    std::vector<LaneSums<block_words>> sums_;  // by level
    int tail_levels_;  // the last levels counted from the blocks above them (0: none)
    std::vector<LevelSieve> sieves_;  // levels split_ + 1 .. last_
    // Their sieves, in TailLevels' order, at the bits of the level above them,
    // their windows config::tail_stride_words apart in tail_windows_.
    std::unique_ptr<std::uint64_t[]> tail_windows_;
    std::vector<LevelSieve> tail_sieves_;
    std::unique_ptr<ValueStream> stream_;  // made when first asked for
    bool stream_on_ = false;
};

}  // namespace

}  // namespace prefix4free::counter
