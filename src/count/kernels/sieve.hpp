// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The walk's fourth-power-free test: one window of bits per level over
// consecutive values, sieved by the fourth powers of the odd primes. The walk
// meets the values of a level in ascending order, so a window moves forward
// and each prime's next multiple carries over from one window to the next; a
// window that starts before the last one ends (a walker taken back to words
// it has walked) finds them afresh.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "count/config.hpp"

namespace prefix4free::counter {

struct SievePattern;
struct SieveLoops;  // the refill's loops, as a kernel builds them (sieve_loops.hpp)
extern const SieveLoops portable_sieve_loops;

// Which values the bits stand for: bit j for value j, or for value 2j + 1.
// A child 2v of a value v of the tree is fourth-power-free exactly when v is
// not a multiple of 8, so the walk needs only the odd values sieved.
enum class SieveValues { all, odd };

// Bit j for value (j << shift) + offset: all values are {0, 0}, odd values
// {1, 1}. The walk's last levels read odd progressions {s, r} (r odd, below
// 2^s): the descendants 2^s t + r of a value t, at t's own bit.
struct SieveProgression {
    int shift;
    std::uint64_t offset;
    constexpr bool operator==(const SieveProgression&) const = default;
};
constexpr SieveProgression progression_of(SieveValues values) {
    return values == SieveValues::all ? SieveProgression{0, 0} : SieveProgression{1, 1};
}
// The odd progressions {s, r} (r odd, below 2^s) numbered shift by shift:
// {1, 1} is 0, {2, 1} and {2, 3} are 1 and 2, {s, r} is (2^(s-1) - 1) +
// (r - 1) / 2. The sieve's table of patterns and the tail's sieves both
// take this order.
constexpr std::size_t odd_progression_index(SieveProgression values) {
    return ((std::size_t(1) << (values.shift - 1)) - 1) + std::size_t(values.offset - 1) / 2;
}
// The odd progressions with a precomputed pattern: shifts 1 to this.
inline constexpr int max_progression_shift = 4;

// What a window holds: the whole test, or only the marks of the primes from
// 7 up over the pattern of 625, the pattern of 81 left to the reader
// (read_pattern, or pattern_rows_81_table a block at a time). Such a window keeps
// its place in cells of window_words words from an origin word on: with
// window_words a multiple of 625 every cell starts at the same phase of the
// pattern of 625, so a refill only undoes the window's marks, and a run of
// words at a multiple of n from the origin, n dividing window_words, lies
// at a multiple of n from the window's storage (aligned for a block's load).
// A run of words never straddles a cell's end.
// marks_from_11: the same without the marks of 7^4, which the reader
// applies too (the multiple of 2401 in a block of up to 37 words is at
// most one bit, found from offsets_2401 in sieve_loops.hpp): three in four
// of a tail window's marks, never written nor undone. 7^4 keeps its place
// among the primes, its next multiple parked past every window.
enum class SieveFill { whole, marks_only, marks_from_11 };

// The pattern words of a sieve whose reader applies them: word w's are
// base.p81[w % 81 + at_81] & base.p625[w % 625 + at_625] (PatternBase in
// sieve_loops.hpp), for runs of up to 32 words; the multiple of 2401 in the
// bits from word w on is offsets_2401[phase_2401(w) + at_2401] bits past
// its first (none in the run where that is past it).
struct PatternPhase {
    std::uint32_t at_81, at_625, at_2401;
};

// Words per cache line, and the first word of a cache line from p on: a
// block's load from a window that starts there never straddles two lines,
// which costs two loads. Storage for n words so placed needs n + line_words.
inline constexpr std::uint64_t line_words = config::cache_line_bytes / sizeof(std::uint64_t);
inline std::uint64_t* line_aligned(std::uint64_t* p) {
    const std::uintptr_t past = reinterpret_cast<std::uintptr_t>(p) % config::cache_line_bytes;
    return past == 0 ? p : p + (config::cache_line_bytes - past) / sizeof(std::uint64_t);
}

// A value's fourth-power-free bit j (j = value >> shift) lives in word
// j / 64, at bit j % 64.
class LevelSieve {
public:
    // Serves values in [1, value_end), value_end at most 2^63, in windows of
    // up to window_words words.
    explicit LevelSieve(std::uint64_t value_end, std::uint64_t window_words = config::window_words,
                        SieveValues values = SieveValues::all, const SieveLoops& loops = portable_sieve_loops);
    // Requires the shift at most max_progression_shift.
    // skew_words: where the window starts in its allocation, so that
    // windows read at the same offsets fall in different cache sets.
    LevelSieve(std::uint64_t value_end, std::uint64_t window_words, SieveProgression values,
               const SieveLoops& loops, SieveFill fill = SieveFill::whole, std::uint64_t skew_words = 0);
    // Its window in the caller's storage of window_words words, which
    // outlives it: the tail keeps the windows of its sieves at a fixed
    // stride in one allocation, read at constant offsets from one pointer.
    // origin_word: where the cells of a marks_only window start.
    LevelSieve(std::uint64_t value_end, std::uint64_t window_words, SieveProgression values,
               const SieveLoops& loops, SieveFill fill, std::uint64_t* window, std::uint64_t origin_word = 0);

    // For SieveFill::marks_only and marks_from_11 (odd progressions): where
    // its patterns lie.
    PatternPhase pattern_phase() const { return phase_; }

    // Its window lies in its own allocation, or in the caller's.
    LevelSieve(const LevelSieve&) = delete;
    LevelSieve& operator=(const LevelSieve&) = delete;
    LevelSieve(LevelSieve&&) noexcept = default;

    // Windows stop short of word end_word (at most the number of bits / 64
    // rounded up), so that no bits are sieved past the work at hand.
    void limit_to(std::uint64_t end_word) { limit_ = end_word < end_word_ ? end_word : end_word_; }

    // Bit i of the result is set when the value of bit 64 * w + i is
    // fourth-power-free (value 0 reads as not free). Requires w below the
    // limit.
    std::uint64_t word(std::uint64_t w) {
        std::uint64_t k = w - start_;
        if (k >= length_) [[unlikely]] {
            refill(w);
            k = 0;
        }
        return view_[k];
    }

    // Words w to w + n - 1 at once. Requires w + n at most the limit and n at
    // most the window; a window starting at a multiple of n whose length and
    // limit are multiples of n never splits such a run. Of a window that
    // is not whole these are its marks alone: its reader applies the
    // patterns left to it (PatternPhase), as is_free does.
    const std::uint64_t* words(std::uint64_t w, std::uint64_t n) {
        std::uint64_t k = w - start_;
        // (For one word, the test of word(), which the compiler does not
        // see is the same.)
        if (n == 1 ? k >= length_ : k >= length_ || length_ - k < n) [[unlikely]] {
            refill(w);
            k = 0;
        }
        return view_ + k;
    }

    // Requires a value the sieve's bits stand for.
    bool is_free(std::uint64_t value) {
        const std::uint64_t j = value >> values_.shift;
        std::uint64_t bits = word(j >> 6);
        if (fill_ != SieveFill::whole) bits &= read_pattern(j >> 6);
        return (bits >> (j & 63)) & 1;
    }

    // The bits the current window covers: [window_begin(), window_end()).
    std::uint64_t window_begin() const { return start_ * 64; }
    std::uint64_t window_end() const { return (start_ + length_) * 64; }

private:
    LevelSieve(std::uint64_t value_end, std::uint64_t window_words, SieveProgression values,
               const SieveLoops& loops, SieveFill fill, std::uint64_t skew_words, std::uint64_t* window,
               std::uint64_t origin_word);
    void refill(std::uint64_t w);
    void place_in_cell(std::uint64_t w);
    void undo_marks();
    void reset_multiples();
    void mark_large_primes(std::uint64_t begin, std::uint64_t end);
    std::uint64_t read_pattern(std::uint64_t w) const;

    const std::vector<std::uint64_t>& powers_;

    std::vector<std::uint64_t> bits_;
    std::uint64_t* window_;  // in bits_ (aligned to a cache line), or the caller's
    std::uint64_t* view_;    // word start_ of the window, in window_
    std::uint64_t window_words_;
    // Per prime below small_primes_: first bit of a multiple of p^4 not yet sieved.
    std::vector<std::uint64_t> next_multiple_;
    std::size_t primes_ = 0;                    // primes with p^4 below value_end
    // The primes from small_primes_ on have a fourth power longer than
    // config::queued_after_windows windows, so a multiple in few windows:
    // checking each at every refill would cost in proportion to the primes,
    // not to their marks. They wait instead in a heap by their next
    // multiple, so a refill looks at the top alone unless a prime is due.
    struct PendingPrime {
        std::uint64_t next;  // first bit of a multiple not yet sieved
        std::uint32_t prime;
    };
    std::size_t small_primes_ = 0;
    std::vector<PendingPrime> pending_;  // a heap, the soonest next on top
    bool pending_fresh_ = false;  // at their first multiples: no window marked since
    std::uint64_t end_word_ = 0;
    std::uint64_t limit_ = 0;
    std::uint64_t start_ = 0;
    std::uint64_t length_ = 0;
    SieveProgression values_;
    SieveFill fill_;
    PatternPhase phase_{};
    // marks_only, marks_from_11: the words the marks of the window cleared
    // bits in, from view_; the first word of its cells; the phase of 625
    // its storage holds the pattern at (none yet: 625).
    std::vector<std::uint32_t> touched_;
    std::size_t touched_count_ = 0;
    std::uint64_t origin_word_ = 0;
    std::uint64_t stored_phase_ = 625;
    const SievePattern* pattern_;
    const SieveLoops& loops_;
};

}  // namespace prefix4free::counter
