// SPDX-License-Identifier: BSD-2-Clause
#include "count/kernels/sieve.hpp"

#include <algorithm>
#include <array>

#include "common/primes.hpp"
#include "count/kernels/sieve_loops.hpp"

namespace prefix4free::counter {

namespace {

// Fourth powers of the primes from 7 up, ascending, below 2^63. 2, 3 and 5
// are in the pattern words instead.
const std::vector<std::uint64_t>& prime_fourth_powers() {
    static const std::vector<std::uint64_t> powers = [] {
        std::vector<std::uint64_t> out;
        for (const std::uint64_t p : primes_below_65536()) {
            const std::uint64_t q = p * p * p * p;
            if (p >= 7 && q < (std::uint64_t(1) << 63)) out.push_back(q);
        }
        return out;
    }();
    return powers;
}

// Word w without the bits of the multiples of q, an odd fourth power below
// 2^16 (so at most one such bit per word): the bits j = c (mod q), c the
// first, since the values' step is prime to q; it depends only on w % q.
template <std::size_t Length>
constexpr std::array<std::uint64_t, Length> pattern_of(std::uint64_t q, SieveProgression values,
                                                       std::uint64_t all_but) {
    const std::uint64_t c = first_bit(q, values) % q;
    std::array<std::uint64_t, Length> words{};
    for (std::uint64_t r = 0; r < Length; ++r) {
        std::uint64_t bits = all_but;
        std::uint64_t first = (c + q - (64 * r) % q) % q;  // the bit j = c (mod q), if any
        if (first < 64) bits &= ~(std::uint64_t(1) << first);
        words[r] = bits;
    }
    return words;
}

constexpr SievePattern odd_pattern(SieveProgression values) {
    return {pattern_of<pattern_length_81>(81, values, ~std::uint64_t(0)),
            pattern_of<pattern_length_625>(625, values, ~std::uint64_t(0))};
}

// Odd progression {s, r} at odd_progression_index({s, r}).
constexpr std::size_t odd_patterns = (std::size_t(1) << max_progression_shift) - 1;

constexpr std::array<SievePattern, odd_patterns> all_odd_patterns() {
    std::array<SievePattern, odd_patterns> out{};
    for (int shift = 1; shift <= max_progression_shift; ++shift)
        for (std::uint64_t r = 1; r < (std::uint64_t(1) << shift); r += 2)
            out[odd_progression_index({shift, r})] = odd_pattern({shift, r});
    return out;
}

// The multiples of 16 go with those of 81: bits 0, 16, 32 and 48 of every
// word of all values; odd values have none.
constinit const SievePattern all_values_pattern = {
    pattern_of<pattern_length_81>(81, progression_of(SieveValues::all), ~std::uint64_t(0x0001000100010001)),
    pattern_of<pattern_length_625>(625, progression_of(SieveValues::all), ~std::uint64_t(0)),
};
constinit const std::array<SievePattern, odd_patterns> odd_progression_patterns = all_odd_patterns();

const SievePattern* pattern_for(SieveProgression values) {
    if (values.offset == 0) return &all_values_pattern;
    return &odd_progression_patterns[odd_progression_index(values)];
}

}  // namespace

constinit const PatternBase pattern_base = {
    pattern_of<pattern_base_81>(81, progression_of(SieveValues::all), ~std::uint64_t(0)),
    pattern_of<pattern_base_625>(625, progression_of(SieveValues::all), ~std::uint64_t(0)),
};

constinit const std::array<PatternRow, pattern_rows_81> pattern_rows_81_table = [] {
    const auto p81 = pattern_of<pattern_base_81>(81, progression_of(SieveValues::all), ~std::uint64_t(0));
    std::array<PatternRow, pattern_rows_81> rows{};
    for (std::size_t r = 0; r < pattern_rows_81; ++r)
        for (std::size_t k = 0; k < pattern_row_words; ++k) rows[r].words[k] = p81[r + k];
    return rows;
}();

alignas(64) constinit const std::array<std::uint16_t, offsets_2401_length> offsets_2401 = [] {
    std::array<std::uint16_t, offsets_2401_length> offsets{};
    for (std::size_t x = 0; x < offsets.size(); ++x)
        offsets[x] = std::uint16_t((pattern_period_2401 - x % pattern_period_2401) % pattern_period_2401);
    return offsets;
}();

namespace {

void fill_portable(const SievePattern& pattern, std::uint64_t* bits, std::uint64_t first_word, std::uint64_t length) {
    fill_pattern(pattern, bits, first_word, length);
}

void mark_portable(const SieveMarks& marks, std::uint64_t* bits, std::uint64_t begin, std::uint64_t end) {
    mark_primes(marks, bits, begin, end);
}

}  // namespace

constinit const SieveLoops portable_sieve_loops = {fill_portable, mark_portable};

LevelSieve::LevelSieve(std::uint64_t value_end, std::uint64_t window_words, SieveValues values,
                       const SieveLoops& loops)
    : LevelSieve(value_end, window_words, progression_of(values), loops) {}

LevelSieve::LevelSieve(std::uint64_t value_end, std::uint64_t window_words, SieveProgression values,
                       const SieveLoops& loops, SieveFill fill, std::uint64_t* window, std::uint64_t origin_word)
    : LevelSieve(value_end, window_words, values, loops, fill, 0, window, origin_word) {}

LevelSieve::LevelSieve(std::uint64_t value_end, std::uint64_t window_words, SieveProgression values,
                       const SieveLoops& loops, SieveFill fill, std::uint64_t skew_words)
    : LevelSieve(value_end, window_words, values, loops, fill, skew_words, nullptr, 0) {}

LevelSieve::LevelSieve(std::uint64_t value_end, std::uint64_t window_words, SieveProgression values,
                       const SieveLoops& loops, SieveFill fill, std::uint64_t skew_words, std::uint64_t* window,
                       std::uint64_t origin_word)
    : powers_(prime_fourth_powers()),
      bits_(window ? 0 : std::max<std::uint64_t>(window_words, 1) + skew_words + line_words, ~std::uint64_t(0)),
      window_(window ? window : line_aligned(bits_.data()) + skew_words),
      view_(window_),
      window_words_(std::max<std::uint64_t>(window_words, 1)),
      values_(values),
      fill_(fill),
      origin_word_(origin_word),
      pattern_(pattern_for(values)),
      loops_(loops) {
    primes_ = std::size_t(std::lower_bound(powers_.begin(), powers_.end(), value_end) - powers_.begin());
    const std::uint64_t window_bits = 64 * window_words_;
    const std::uint64_t queued_above = window_bits * config::queued_after_windows;
    small_primes_ = std::size_t(
        std::upper_bound(powers_.begin(), powers_.begin() + std::ptrdiff_t(primes_), queued_above) - powers_.begin());
    next_multiple_.resize(small_primes_);
    reset_multiples();
    const std::uint64_t bit_end = value_end >> values.shift;
    end_word_ = (bit_end + 63) / 64;
    limit_ = end_word_;
    if (fill_ != SieveFill::whole) {
        phase_ = pattern_phase_of(values);
        // At most a mark per prime and window, and one more per q bits.
        std::uint64_t most = 0;
        for (std::size_t i = 0; i < primes_; ++i) most += 1 + 64 * window_words_ / powers_[i];
        touched_.resize(most);
    }
}

namespace {

// The heap's order: the prime whose multiple comes first on top.
struct LaterFirst {
    template <class Pending>
    bool operator()(const Pending& a, const Pending& b) const {
        return a.next > b.next;
    }
};

}  // namespace

void LevelSieve::reset_multiples() {
    for (std::size_t i = 0; i < small_primes_; ++i) next_multiple_[i] = first_bit(powers_[i], values_);
    // (7^4 is the first power, and small in every window.)
    if (fill_ == SieveFill::marks_from_11 && small_primes_ > 0) next_multiple_[0] = parked_multiple;
    pending_.clear();
    for (std::size_t i = small_primes_; i < primes_; ++i)
        pending_.push_back({first_bit(powers_[i], values_), std::uint32_t(i)});
    // First multiples ascend with the primes, and an ascending array is a
    // heap already: making it one took 4 % of a question's values, every
    // sieve of every new walker.
    if (!std::is_heap(pending_.begin(), pending_.end(), LaterFirst{}))
        std::make_heap(pending_.begin(), pending_.end(), LaterFirst{});
    pending_fresh_ = true;
}

// The large primes' marks in [begin, end), begin a multiple of 64: the
// primes due before end come off the heap in turn and go back with their
// next multiple past the window. A multiple below begin lies in values the
// walk skipped: the prime's first multiple from begin is found afresh.
void LevelSieve::mark_large_primes(std::uint64_t begin, std::uint64_t end) {
    if (pending_.empty() || pending_.front().next >= end) return;
    if (pending_fresh_) {
        // The first window since the primes were set to their first
        // multiples: at a deep level every one of them lies below it, and
        // taking each off the heap and back in turn (its log of sifts a
        // prime, thousands of primes near 2^62, for every sieve of every
        // new walker) took a third of the time of a question's values
        // there; their next multiples found in one pass and the heap made
        // anew cost a division a prime at most.
        for (PendingPrime& p : pending_) {
            const std::uint64_t q = powers_[p.prime];
            if (p.next < begin) p.next = first_multiple_from(begin, q, values_);
        }
        std::make_heap(pending_.begin(), pending_.end(), LaterFirst{});
        pending_fresh_ = false;
        if (pending_.front().next >= end) return;
    }
    std::uint64_t* const window = view_;
    const std::uint64_t length = end - begin;
    std::uint32_t* const touched = fill_ != SieveFill::whole ? touched_.data() : nullptr;
    while (pending_.front().next < end) {
        std::pop_heap(pending_.begin(), pending_.end(), LaterFirst{});
        PendingPrime& p = pending_.back();
        const std::uint64_t q = powers_[p.prime];
        if (p.next < begin) p.next = first_multiple_from(begin, q, values_);
        // Counted from begin, as in mark_prime (sieve_loops.hpp). end <=
        // 2^63 and q < 2^63: at + q cannot wrap.
        std::uint64_t at = p.next - begin;
        for (; at < length; at += q) {
            window[at >> 6] &= ~(std::uint64_t(1) << (at & 63));
            if (touched) touched[touched_count_++] = std::uint32_t(at >> 6);
        }
        p.next = begin + at;
        std::push_heap(pending_.begin(), pending_.end(), LaterFirst{});
    }
}

std::uint64_t LevelSieve::read_pattern(std::uint64_t w) const {
    std::uint64_t bits = pattern_base.p81[w % 81 + phase_.at_81];
    if (fill_ == SieveFill::marks_from_11) {
        const std::uint64_t offset = offsets_2401[phase_2401(w) + phase_.at_2401];
        if (offset < 64) bits &= ~(std::uint64_t(1) << offset);
    }
    return bits;
}

namespace {

// s % 625 for every phase and storage word of a tail window, s below 625 +
// config::tail_window_words: a load, where the division by a constant is
// four instructions on the undoing of every mark.
constinit const std::array<std::uint16_t, 625 + config::tail_window_words> phase_625 = [] {
    std::array<std::uint16_t, 625 + config::tail_window_words> phases{};
    for (std::size_t s = 0; s < phases.size(); ++s) phases[s] = std::uint16_t(s % 625);
    return phases;
}();

}  // namespace

// marks_only: the words the last window's marks cleared bits in back to
// the pattern of 625.
void LevelSieve::undo_marks() {
    // (In locals: the window's stores could alias the members.) Storage
    // word s holds the pattern at phase (stored_phase_ + s) % 625.
    std::uint64_t* const view = view_;
    const std::uint32_t phase_at_view = std::uint32_t(view_ - window_) + std::uint32_t(stored_phase_);
    const std::uint64_t* const pattern = pattern_base.p625.data() + phase_.at_625;
    const std::uint32_t* const touched = touched_.data();
    const std::size_t n = touched_count_;
    if (window_words_ <= config::tail_window_words) {
        for (std::size_t i = 0; i < n; ++i) view[touched[i]] = pattern[phase_625[phase_at_view + touched[i]]];
    } else {
        for (std::size_t i = 0; i < n; ++i) view[touched[i]] = pattern[(phase_at_view + touched[i]) % 625];
    }
    touched_count_ = 0;
}

// marks_only: the window from word w to the end of w's cell (or the
// limit), at w's place in its storage, which holds the pattern of 625 at
// the cell's phase. The phase is taken from w, not from the cell's first
// word: the first cell starts before word 0 when the origin is past w, and
// that word, wrapped modulo 2^64, has another phase of 625 than the cell's
// (2^64 is no multiple of 625). From it, the undoing of the marks would put
// back words of another phase, wrong for a later walk that reads them again.
void LevelSieve::place_in_cell(std::uint64_t w) {
    const std::uint64_t into_cell = (w % window_words_ + window_words_ - origin_word_ % window_words_) % window_words_;
    const std::uint64_t phase = (w % 625 + 625 - into_cell % 625) % 625;
    view_ = window_ + into_cell;
    length_ = limit_ > w ? std::min<std::uint64_t>(window_words_ - into_cell, limit_ - w) : 1;
    if (phase != stored_phase_) {
        // In runs of the pattern's period, without a division a word: a
        // new walker fills its tail's 15 windows so, 75,000 words.
        const std::uint64_t* const pattern = pattern_base.p625.data() + phase_.at_625;
        std::uint64_t at = phase;
        for (std::uint64_t k = 0; k < window_words_;) {
            const std::uint64_t run = std::min<std::uint64_t>(625 - at, window_words_ - k);
            std::copy(pattern + at, pattern + at + run, window_ + k);
            k += run;
            at = (at + run) % 625;
        }
        stored_phase_ = phase;
    }
}

void LevelSieve::refill(std::uint64_t w) {
    // Carried multiples are only valid past the old window: a window that
    // starts inside it (a run of words that did not fit what was left of it)
    // must mark the multiples of the overlap again.
    if (w < start_ + length_) reset_multiples();
    SieveMarks marks{powers_.data(), next_multiple_.data(), small_primes_, values_};
    start_ = w;
    if (fill_ == SieveFill::whole) {
        length_ = limit_ > w ? std::min<std::uint64_t>(window_words_, limit_ - w) : 1;
        loops_.fill(*pattern_, window_, w, length_);
    } else {
        undo_marks();
        place_in_cell(w);
        marks.touched = touched_.data();
        marks.touched_count = &touched_count_;
    }
    loops_.mark(marks, view_, window_begin(), window_end());
    mark_large_primes(window_begin(), window_end());
}

}  // namespace prefix4free::counter
