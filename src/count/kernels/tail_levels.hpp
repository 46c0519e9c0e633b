// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The last levels counted from the blocks above them, without blocks of
// their own: they hold most of the tree's nodes. Part of the kernel layer:
// built with the kernel's KERNEL_TARGET (family.hpp).
//
// A value t's descendants i levels down are 2^i t + s, s below 2^i, and
// the children of such a descendant a = 2^i t + s survive when a does and
//   2a where a % 8 != 0: always for s != 0 (i <= 3), for s = 0 where
//       t % 2^(3 - i) != 0, never for i >= 3;
//   2a + 1 where it is free: bit t of the sieve {i + 1, 2s + 1}, the sieve
//       of the values 2^(i+1) t + 2s + 1.
// So the counts of those levels are popcounts of ANDs of masks and of the
// sieves of all odd s, read at t's own words; with the sieves' bits as
// dense as those of one level, the fill stays as it was.
//
// Worked example, two levels below a block x of level L (Levels = 2): its
// value t has the children 2t (kept where t % 8 != 0: x & not_multiples_of_8)
// and 2t + 1 (kept where sieve {1, 1} has bit t: x & S11), so level L + 1
// counts popcount(x & not_8) + popcount(x & S11). Their children are
//   4t      from 2t:      2t % 8 != 0, so x & not_8 & not_multiples_of_4
//   4t + 1  from 2t:      x & not_8 & S21      (sieve {2, 1}: values 4t + 1)
//   4t + 2  from 2t + 1:  always free, as 2t + 1 is odd: x & S11
//   4t + 3  from 2t + 1:  x & S11 & S23        (sieve {2, 3}: values 4t + 3)
// and level L + 2 counts the popcounts of those four. count_survivors<I, S>
// below is that recursion, unrolled at compile time: S the offset s of the
// descendants in hand, I how many levels down they are.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "count/kernels/family.hpp"
#include "count/kernels/sieve_loops.hpp"

namespace prefix4free::counter {

namespace {

template <int Levels>
struct TailLevels {
    static_assert(Levels >= 1 && Levels <= max_progression_shift);
    static constexpr int levels = Levels;
    static constexpr std::size_t sieves = (std::size_t(1) << Levels) - 1;
    // Sieve {i, s}, s odd, in the order of odd_progression_index.
    static constexpr std::size_t sieve_index(int i, std::uint64_t s) { return odd_progression_index({i, s}); }
    static constexpr SieveProgression progression(std::size_t index) {
        int i = 1;
        while (index >= (std::size_t(1) << i) - 1) ++i;
        return {i, 2 * (index - ((std::size_t(1) << (i - 1)) - 1)) + 1};
    }
    static_assert(sieve_index(progression(sieves - 1).shift, progression(sieves - 1).offset) == sieves - 1);

    // Where each sieve's pattern of 81 lies (sieve_loops.hpp).
    static constexpr std::array<PatternPhase, sieves> phases = [] {
        std::array<PatternPhase, sieves> out{};
        for (std::size_t i = 0; i < sieves; ++i) out[i] = pattern_phase_of(progression(i));
        return out;
    }();

    // The sieves' words for the block at word w, k words into their windows
    // (which hold the marks over the pattern of 625, config::tail_stride_words
    // apart from windows on): each with its pattern of 81, at its phase, from
    // w81 = w % 81; where the family folds 2401 (its sieves leave it out),
    // without the bit of 2401's multiple, at its displacement from
    // w2401 = phase_2401(w). Every load is of one cache line.
    template <class F, std::size_t... I>
    WALK_INLINE static void read(const F& f, const std::uint64_t* windows, std::uint64_t k, std::uint64_t w81,
                                 std::size_t w2401, typename F::Block* bits, std::index_sequence<I...>) {
        static_assert(F::words <= pattern_row_words && config::tail_window_words % F::words == 0);
        const PatternRow* const p81 = pattern_rows_81_table.data() + w81;
        const std::uint64_t* const at = windows + k;
        if constexpr (folds_2401_flag<F>()) {
            static_assert(64 * F::words <= pattern_period_2401, "at most one multiple of 2401 in a block");
            ((bits[I] = f.band_without_bit(f.load(at + I * config::tail_stride_words),
                                           f.load(p81[phases[I].at_81].words.data()), w2401 + phases[I].at_2401)),
             ...);
        } else {
            ((bits[I] = f.band(f.load(at + I * config::tail_stride_words),
                               f.load(p81[phases[I].at_81].words.data()))),
             ...);
        }
    }

    // Which values t keep 2^i t as a survivor, given that 2^(i-1) t is one.
    static constexpr std::uint64_t keep_multiple(int i) {
        return i == 0 ? not_multiples_of_8 : i == 1 ? not_multiples_of_4 : i == 2 ? 0xAAAAAAAAAAAAAAAA : 0;
    }

    // The survivors 2^I t + S (t of the block's bits) are mask: counts them
    // into sums[I - 1] (levels 1 to Levels down; per byte where the family
    // counts bytes, below) and goes on to their children.
    template <int I, std::uint64_t S, class F>
    WALK_INLINE static void count_survivors(const F& f, typename F::Block mask, const typename F::Block* bits,
                                            typename F::Block* sums) {
        if constexpr (I > 0) {
            if constexpr (ByteCountPrimitives<F>)
                sums[I - 1] = f.add_bytes(sums[I - 1], f.byte_popcount(mask));
            else
                sums[I - 1] = f.add(sums[I - 1], f.popcount(mask));
        }
        if constexpr (I < Levels) {
            constexpr std::uint64_t keep = S != 0 ? ~std::uint64_t(0) : keep_multiple(I);
            if constexpr (keep == ~std::uint64_t(0))
                count_survivors<I + 1, 2 * S>(f, mask, bits, sums);
            else if constexpr (keep != 0)
                count_survivors<I + 1, 2 * S>(f, f.band(mask, f.broadcast(keep)), bits, sums);
            count_survivors<I + 1, 2 * S + 1>(f, f.band(mask, bits[sieve_index(I + 1, 2 * S + 1)]), bits, sums);
        }
    }
};

// The tail's counts, one block per level, for levels last - Tail + 1 to
// last; none without a tail, and then no array of blocks either (an SVE
// block has no size, so it cannot be one).
template <class F, int Tail>
struct TailSums {
    typename F::Block level[Tail];
};
template <class F>
struct TailSums<F, 0> {
    typename F::Block* level = nullptr;
};

// Counts the Tail levels below blocks of the level above them, or finds
// the survivors of their last for the values. Its sieves
// share their windows' bounds, so one test serves them all: words [first,
// end) are at windows + i * config::tail_stride_words for sieve i.
template <class F, int Tail>
struct TailCounter {
    static constexpr std::size_t sieves = Tail > 0 ? (std::size_t(1) << Tail) - 1 : 1;
    LevelSieve* tail_sieves;  // in TailLevels' order
    const std::uint64_t* windows = nullptr;
    std::uint64_t first = 0, end = 0;

    // Adds the counts of the Tail levels below block x, at word w, to sums.
    WALK_INLINE void count_below(const F& f, typename F::Block x, std::uint64_t w, TailSums<F, Tail>& sums) {
        if constexpr (Tail > 0) {
            if (w < first || w + F::words > end) [[unlikely]]
                move_to(w);
            if constexpr (ByteCountPrimitives<F>) {
                typename F::Block bytes[Tail];
                for (typename F::Block& b : bytes) b = f.zero();
                count_at(f, x, w, w % 81, phase_of_2401(w), bytes);
                add_bytes(f, bytes, sums);
            } else {
                count_at(f, x, w, w % 81, phase_of_2401(w), sums.level);
            }
        }
    }

    // The same for the two child blocks low at word w and high at w +
    // F::words, either possibly empty: one division for both phases, the
    // second stepped from the first. An empty block is counted as any
    // other (it adds zeros): below the split's first levels a child block
    // is almost never empty, and the counts without the two tests measured
    // as fast or faster (doc/measurements.md, round six).
    WALK_INLINE void count_pair(const F& f, typename F::Block low, typename F::Block high, std::uint64_t w,
                                TailSums<F, Tail>& sums) {
        if constexpr (Tail > 0) {
            if (w < first || w + 2 * F::words > end) [[unlikely]] {
                if (f.any(low)) count_below(f, low, w, sums);
                if (f.any(high)) count_below(f, high, w + F::words, sums);
                return;
            }
            static_assert(F::words < 81 && 64 * F::words < pattern_period_2401,
                          "the second block's phases are one step past the first's");
            std::uint64_t w81 = w % 81;
            std::size_t w2401 = phase_of_2401(w);
            // Where the family counts bytes, the two blocks' bytes are
            // summed to words once.
            [[maybe_unused]] typename F::Block bytes[Tail];
            typename F::Block* counts = sums.level;
            if constexpr (ByteCountPrimitives<F>) {
                for (typename F::Block& b : bytes) b = f.zero();
                counts = bytes;
            }
            count_at(f, low, w, w81, w2401, counts);
            w81 += F::words;
            w2401 += 64 * F::words;
            count_at(f, high, w + F::words, w81 >= 81 ? w81 - 81 : w81,
                     w2401 >= pattern_period_2401 ? w2401 - pattern_period_2401 : w2401, counts);
            if constexpr (ByteCountPrimitives<F>) add_bytes(f, bytes, sums);
        }
    }

private:
    // The windows from word w on: all refilled at once, as they share bounds.
    void move_to(std::uint64_t w) {
        windows = tail_sieves[0].words(w, F::words);
        for (std::size_t i = 1; i < sieves; ++i) tail_sieves[i].words(w, F::words);
        first = w;
        end = tail_sieves[0].window_end() / 64;
    }

    // Block w's phase of 2401, where the family folds it.
    WALK_INLINE static std::size_t phase_of_2401(std::uint64_t w) {
        return folds_2401_flag<F>() ? phase_2401(w) : 0;
    }

    // A block's counts added to counts: the sums, or per byte where the
    // family counts bytes.
    WALK_INLINE void count_at(const F& f, typename F::Block x, std::uint64_t w, std::uint64_t w81,
                              std::size_t w2401, typename F::Block* counts) {
        using Levels = TailLevels<Tail>;
        typename F::Block words[sieves];
        Levels::read(f, windows, w - first, w81, w2401, words, std::make_index_sequence<sieves>());
        Levels::template count_survivors<0, 0>(f, x, words, counts);
    }

    // The byte counts of one block or two summed into the sums, by level.
    // A byte holds the survivors of 8 values t, and t has at most 2^i
    // survivors i levels down, 15 at 4 (16 t, the even child of 8 t, never
    // is): two blocks' bytes stay below 256.
    static_assert(2 * 8 * ((1 << Tail) - (Tail >= 4 ? 1 : 0)) <= 255);
    WALK_INLINE static void add_bytes(const F& f, const typename F::Block* bytes, TailSums<F, Tail>& sums) {
        for (int i = 0; i < Tail; ++i) sums.level[i] = f.add(sums.level[i], f.byte_total(bytes[i]));
    }
};

}  // namespace

}  // namespace prefix4free::counter
