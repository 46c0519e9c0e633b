// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The walk of every kernel, written once: depth-first below one word of the
// split depth, over blocks of a family's number of words, with the few
// primitives an instruction family supplies. The children of the 64 * n
// consecutive values of a block are the 128 * n consecutive values of two
// blocks of the next depth, so every block stays full; the first levels
// below the split, narrower than a block, go word by word. With a family
// that has the primitives for it, the last levels (most of the tree's
// nodes) are counted from the blocks above them, without blocks of their
// own (TailLevels).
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
// and, on the sieve of odd values, optionally (CountsLastLevels):
//   Block band(Block, Block), broadcast(uint64_t), count(Block) (per lane):
//       with these the walk counts the last levels from the blocks of the
//       level above them (see TailLevels).

#ifndef KERNEL_TARGET
#error "a kernel file defines KERNEL_TARGET before it includes count/kernels/block_walk.hpp"
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "count/kernels/kernel.hpp"
#include "count/kernels/sieve.hpp"
#include "count/kernels/sieve_loops.hpp"

#define WALK_INLINE [[gnu::always_inline]] KERNEL_TARGET inline

namespace prefix4free::counter {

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

// A family whose walk counts the last levels without building them.
template <class F>
concept CountsLastLevels = F::values == SieveValues::odd &&
    requires(const F f, typename F::Block x, std::uint64_t u) {
        { f.band(x, x) } -> std::same_as<typename F::Block>;
        { f.broadcast(u) } -> std::same_as<typename F::Block>;
        { f.count(x) } -> std::same_as<typename F::Block>;
    };

// The last levels counted from the blocks above them, without blocks of
// their own: a value t's descendants i levels down are 2^i t + s, s below
// 2^i, and each survives when its parent does and
//   2a (a = 2^i t + s) where a % 8 != 0: always for s != 0 (i <= 3), for
//       s = 0 where t % 2^(3 - i) != 0, never for i >= 3;
//   2a + 1 where it is free: the bit t of the sieve of {i + 1, 2s + 1}.
// So the counts of those levels are popcounts of ANDs of masks and of the
// sieves of all odd s + 1 levels down, read at t's own words; with the
// sieves' bits as dense as those of one level, the fill stays as it was.
template <int Levels>
struct TailLevels {
    static_assert(Levels >= 1 && Levels <= max_progression_shift);
    static constexpr int levels = Levels;
    static constexpr std::size_t sieves = (std::size_t(1) << Levels) - 1;
    // Sieve of {i, r}, r odd, at (2^(i - 1) - 1) + (r - 1) / 2.
    static constexpr std::size_t sieve_index(int i, std::uint64_t r) {
        return ((std::size_t(1) << (i - 1)) - 1) + std::size_t(r - 1) / 2;
    }
    static constexpr SieveProgression progression(std::size_t index) {
        int i = 1;
        while (index >= (std::size_t(1) << i) - 1) ++i;
        return {i, 2 * (index - ((std::size_t(1) << (i - 1)) - 1)) + 1};
    }

    // The sieves' words for the block at word w, k words into their windows
    // (which hold only the marks): each with its pattern, at its phase.
    template <class G, std::size_t... I>
    WALK_INLINE static void read(const G& f, const std::uint64_t* const* windows, std::uint64_t k, std::uint64_t w,
                                 typename G::Block* bits, std::index_sequence<I...>) {
        const std::uint64_t* const p81 = pattern_base.p81.data() + w % 81;
        const std::uint64_t* const p625 = pattern_base.p625.data() + w % 625;
        ((bits[I] = f.band(f.band(f.load(windows[I] + k), f.load(p81 + phases[I].at_81)),
                           f.load(p625 + phases[I].at_625))),
         ...);
    }
    static constexpr std::array<PatternPhase, sieves> phases = [] {
        std::array<PatternPhase, sieves> out{};
        for (std::size_t i = 0; i < sieves; ++i) out[i] = pattern_phase_of(progression(i));
        return out;
    }();
    static_assert(sieve_index(progression(sieves - 1).shift, progression(sieves - 1).offset) == sieves - 1);

    // Which values t keep 2^i t as a survivor.
    static constexpr std::uint64_t keep_multiple(int i) {
        return i == 0 ? not_multiples_of_8 : i == 1 ? not_multiples_of_4 : i == 2 ? 0xAAAAAAAAAAAAAAAA : 0;
    }

    // The survivors 2^I t + S (t of the block's bits) are mask: counts them
    // into sums[I - 1] (levels 1 to Levels down) and goes on to the children.
    template <int I, std::uint64_t S, class G>
    WALK_INLINE static void count(const G& f, typename G::Block mask, const typename G::Block* bits,
                                  typename G::Block* sums) {
        if constexpr (I > 0) sums[I - 1] = f.add(sums[I - 1], f.count(mask));
        if constexpr (I < Levels) {
            constexpr std::uint64_t keep = S != 0 ? ~std::uint64_t(0) : keep_multiple(I);
            if constexpr (keep == ~std::uint64_t(0))
                count<I + 1, 2 * S>(f, mask, bits, sums);
            else if constexpr (keep != 0)
                count<I + 1, 2 * S>(f, f.band(mask, f.broadcast(keep)), bits, sums);
            count<I + 1, 2 * S + 1>(f, f.band(mask, bits[sieve_index(I + 1, 2 * S + 1)]), bits, sums);
        }
    }
};

// The reads and counts of the tail's blocks (Tail levels, none for 0). Its
// sieves share their windows' bounds, so one test serves them all: words
// [first, end) are at bits[i].
template <int Tail>
struct TailReader {
    static constexpr std::size_t sieves = Tail > 0 ? (std::size_t(1) << Tail) - 1 : 1;
    const std::uint64_t* bits[sieves] = {};
    std::uint64_t first = 0, end = 0;

    template <class G>
    WALK_INLINE void count(const G& f, DepthSieve* tail_sieves, typename G::Block x, std::uint64_t w,
                           typename G::Block* sums) {
        if constexpr (Tail > 0) {
            using Levels = TailLevels<Tail>;
            if (w < first || w + G::words > end) [[unlikely]] {
                for (std::size_t i = 0; i < sieves; ++i) bits[i] = tail_sieves[i].words(w, G::words);
                first = w;
                end = tail_sieves[0].window_end() / 64;
            }
            typename G::Block words[sieves];
            Levels::read(f, bits, w - first, w, words, std::make_index_sequence<sieves>());
            Levels::template count<0, 0>(f, x, words, sums);
        }
    }
};

// The tail's counts, one block per level; none without a tail, and then no
// array of blocks either (an SVE block has no size, so it cannot be one).
template <class F, int Tail>
struct TailSums {
    typename F::Block level[Tail];
};
template <class F>
struct TailSums<F, 0> {
    typename F::Block* level = nullptr;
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
    static constexpr int most_tail_levels = CountsLastLevels<F> ? config::tail_levels : 0;

public:
    BlockWalk(int split_depth, int last_level, std::uint64_t window_words, const SieveLoops& loops)
        : split_(split_depth), last_(last_level), stack_(std::size_t(last_level - split_depth + 1)),
          sums_(std::size_t(last_level + 1)),
          // As many as lie below the first depth of whole blocks; one is no
          // shortcut.
          tail_levels_(std::clamp(last_level - split_depth - block_levels, 0, most_tail_levels)) {
        if (tail_levels_ == 1) tail_levels_ = 0;
        // A window holds the longest run read at once: the leaves of two blocks.
        const std::uint64_t window = std::max(window_words, 2 * sieve_block);
        const int tail_depth = last_level - tail_levels_;
        // The sieves of the last levels stay unread when they are counted
        // from the blocks above them.
        for (int d = split_depth + 1; d <= last_level; ++d)
            sieves_.emplace_back(std::uint64_t(1) << d, d > tail_depth ? 1 : window, F::values, loops);
        // The tail's sieves are read a block at a time at multiples of the
        // block: in windows of whole blocks no read straddles a window's end,
        // which would start the next window inside this one and so find every
        // prime's next multiple afresh (a division per prime and sieve).
        const std::uint64_t tail_window = window - window % block_words;
        for (int i = 1; i <= tail_levels_; ++i)
            for (std::uint64_t r = 1; r < (std::uint64_t(1) << i); r += 2)
                tail_sieves_.emplace_back(std::uint64_t(1) << (tail_depth + i), tail_window, SieveProgression{i, r}, loops,
                                          SieveFill::marks_only, config::tail_skew_words * tail_sieves_.size());
    }

    void walk(std::uint64_t w, std::uint64_t mask, std::uint64_t* counts) override {
        if (mask == 0 || last_ <= split_) return;
        for (int d = split_ + 1; d <= last_; ++d) sieve(d).limit_to((w + 1) << (d - split_ - 1 + sieve_shift));
        for (DepthSieve& s : tail_sieves_) s.limit_to((w + 1) << (last_ - tail_levels_ - split_));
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
    // each depth's sieve moves forward only; the last Tail levels (none, or
    // two or more) are counted from the blocks above them.
    template <int Tail>
    KERNEL_TARGET void blocks(std::uint64_t w, const std::uint64_t* words, std::uint64_t* counts) {
        using Block = typename F::Block;
        const F f;
        const Block zero = f.zero();
        // In registers: the stores of blocks may alias the members.
        const int split = split_, last = last_;
        DepthSieve* const sieves = sieves_.data();  // depth d + 1 at d - split
        DepthSieve* const tail_sieves = tail_sieves_.data();
        LaneSums<block_words>* const sums = sums_.data();
        for (int d = split + block_levels + 1; d <= last; ++d) f.store(sums[d].lanes, zero);
        Block last_sum = zero;
        TailSums<F, Tail> tail_sums;
        if constexpr (Tail > 0)
            for (Block& s : tail_sums.level) s = zero;
        TailReader<Tail> tail;

        PendingBlock<block_words>* const stack = stack_.data();
        PendingBlock<block_words>* top = stack;
        Block x = f.load(words);
        int depth = split + block_levels;
        for (;;) {
            if (Tail > 0 && depth + Tail == last) {
                tail.count(f, tail_sieves, x, w, tail_sums.level);
            } else if (depth + 1 == last) {
                last_sum = f.add(last_sum, f.leaves(x, sieve_words(sieves[depth - split], w, 1)));
            } else {
                const std::uint64_t* const bits = sieve_words(sieves[depth - split], w, 1);
                Block low, high;
                const Block found = f.children(x, bits, low, high);
                std::uint64_t* const sum = sums[depth + 1].lanes;
                f.store(sum, f.add(f.load(sum), found));
                if (Tail > 0 && depth + 1 + Tail == last) {
                    // Children of the level above the tail: counted here,
                    // without going through the stack.
                    if (f.any(low)) tail.count(f, tail_sieves, low, 2 * w, tail_sums.level);
                    if (f.any(high)) tail.count(f, tail_sieves, high, 2 * w + block_words, tail_sums.level);
                } else if (Tail == 0 && F::leaves_on_the_spot && depth + 2 == last) {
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
        if constexpr (Tail > 0) {
            for (int i = 0; i < Tail; ++i) {
                f.store(lanes.lanes, tail_sums.level[i]);
                counts[last - Tail + 1 + i] += total(lanes);
            }
        } else {
            f.store(lanes.lanes, last_sum);
            counts[last] += total(lanes);
        }
        for (int d = split + block_levels + 1; d <= last - std::max(Tail, 1); ++d) counts[d] += total(sums[d]);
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
    int tail_levels_;  // the last levels counted from the blocks above them (0: none)
    // Their sieves, in TailLevels' order, at the bits of the level above them.
    std::vector<DepthSieve> tail_sieves_;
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

}  // namespace prefix4free::counter
