// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The two loops of a sieve refill, written once here and built by each
// kernel with its own instructions (the copy loop vectorises); they are
// static so that no build of them is shared between translation units.
//
// The precomputed pattern: word w with the multiples of 16, 81 and 625
// cleared is p81[w % 81] & p625[w % 625], since 64 is a multiple of 16 and
// prime to 81 and 625 (and so are 128 and 256, for the sieves of odd values). These
// three fourth powers would otherwise make nine in ten of the sieve's marks.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "count/config.hpp"
#include "count/kernels/sieve.hpp"

namespace prefix4free::counter {

inline constexpr std::uint64_t pattern_period_81 = 81;
inline constexpr std::uint64_t pattern_period_625 = 625;
inline constexpr std::uint64_t pattern_length_81 = 81 * config::pattern_repeats_81;
inline constexpr std::uint64_t pattern_length_625 = 625;

struct SievePattern {
    std::array<std::uint64_t, pattern_length_81> p81;
    std::array<std::uint64_t, pattern_length_625> p625;
};

[[gnu::always_inline]] static inline void fill_pattern(const SievePattern& pattern, std::uint64_t* bits,
                                                       std::uint64_t first_word, std::uint64_t length) {
    const std::uint64_t* const p81 = pattern.p81.data();
    const std::uint64_t* const p625 = pattern.p625.data();
    std::uint64_t r81 = first_word % pattern_period_81;
    std::uint64_t r625 = first_word % pattern_period_625;
    for (std::uint64_t k = 0; k < length;) {
        const std::uint64_t run = std::min({length - k, pattern_length_81 - r81, pattern_length_625 - r625});
        for (std::uint64_t j = 0; j < run; ++j) bits[k + j] = p81[r81 + j] & p625[r625 + j];
        k += run;
        r81 = (r81 + run) % pattern_period_81;
        r625 = (r625 + run) % pattern_period_625;
    }
}

// The pattern of the odd progressions' multiples of 81 and 625 at bit 0
// (j = 0 mod q), twice over and 32 words more: word w of a progression whose
// multiples of q are the bits j = c (mod q) is the word w - d of this one,
// 64 d = c (mod q), so every such progression reads it at an offset of its
// own (PatternPhase), for a run of up to 32 words from any phase.
inline constexpr std::size_t pattern_base_81 = 2 * 81 + 32;
inline constexpr std::size_t pattern_base_625 = 2 * 625 + 32;
struct PatternBase {
    std::array<std::uint64_t, pattern_base_81> p81;
    std::array<std::uint64_t, pattern_base_625> p625;
};
extern const PatternBase pattern_base;

// The pattern of 81 a block of up to 8 words at a time: row r is words r to
// r + 7 of PatternBase's p81, at a cache line of its own, so that a block
// whose phase r is any of 2 * 81 reads it with one aligned load (the tail,
// whose windows hold the pattern of 625).
inline constexpr std::size_t pattern_row_words = 8;
inline constexpr std::size_t pattern_rows_81 = 2 * 81;
struct alignas(64) PatternRow {
    std::array<std::uint64_t, pattern_row_words> words;
};
extern const std::array<PatternRow, pattern_rows_81> pattern_rows_81_table;

// The multiple of 2401 among the bits from 64 w on, for the sieves that
// leave it to their reader (SieveFill::marks_from_11): entry x is
// (-x) mod 2401, so that a progression whose multiples of 2401 are the
// bits j = c (mod 2401) finds the distance to the first of them at
// phase_2401(w) + at_2401, at_2401 = (-c) mod 2401 (PatternPhase). In 16
// bits, 9.4 KiB: beside the rows of 81 they stay in L1.
inline constexpr std::uint64_t pattern_period_2401 = 2401;
inline constexpr std::size_t offsets_2401_length = 2 * pattern_period_2401;
extern const std::array<std::uint16_t, offsets_2401_length> offsets_2401;

// (64 w) mod 2401: a sieve's bits are below 2^63 (level 63's values), so
// its words below 2^57 and 64 w never wraps.
[[gnu::always_inline]] static constexpr std::uint32_t phase_2401(std::uint64_t w) {
    return std::uint32_t((64 * w) % pattern_period_2401);
}
static_assert(phase_2401((std::uint64_t(1) << 57) - 1) == ((std::uint64_t(1) << 57) - 1) % 2401 * 64 % 2401);

// The primes' part of a refill: bit m of the window [begin, end), begin a
// multiple of 64, is cleared for each multiple m of q = powers[i], which in
// bits are q apart from first_bit(q) on. next[i] is the first such bit not yet cleared, valid when
// at least begin. Powers ascend.
struct SieveMarks {
    const std::uint64_t* powers;
    std::uint64_t* next;
    std::size_t primes;
    SieveProgression values;  // what the bits stand for
    // With touched: the index of every word a mark clears a bit in, from
    // touched[*touched_count] on.
    std::uint32_t* touched = nullptr;
    std::size_t* touched_count = nullptr;
};

// Bit of the first multiple to clear, the lowest value (past 0) of the
// sieve's values that q divides. An odd fourth power is 1 modulo 16, so
// (j << s) + r, r odd and s at most 4, first meets it at r * q, at bit
// r * ((q - 1) >> s): (q - 1) / 2 for odd values. The pattern clears value 0.
[[gnu::always_inline]] static constexpr std::uint64_t first_bit(std::uint64_t q, SieveProgression values) {
    return values.offset == 0 ? q : values.offset * ((q - 1) >> values.shift);
}

// The first bit from begin on of a multiple of q, whose bits are q apart
// from first_bit(q) on. first_bit(q) is at most q, and begin % q is begin
// itself for the larger primes: a division at most, where the literal
// (first_bit % q + q - begin % q) % q took three, once for every prime
// of every sieve of a new walker.
[[gnu::always_inline]] static constexpr std::uint64_t first_multiple_from(std::uint64_t begin, std::uint64_t q,
                                                                          SieveProgression values) {
    const std::uint64_t first = first_bit(q, values);
    const std::uint64_t c = first >= q ? first - q : first;  // first % q
    const std::uint64_t r = begin < q ? begin : begin % q;
    return begin + (c >= r ? c - r : c + q - r);
}

// Where a progression's multiples of 81 and 625 lie in PatternBase: at
// (q - d) % q, 64 d = c (mod q) for its bits j = c (mod q); q is small
// enough to search.
static constexpr std::uint32_t pattern_phase_in(std::uint64_t q, SieveProgression values) {
    const std::uint64_t c = first_bit(q, values) % q;
    std::uint64_t d = 0;
    while ((64 * d) % q != c) ++d;
    return std::uint32_t((q - d) % q);
}
static constexpr PatternPhase pattern_phase_of(SieveProgression values) {
    const std::uint64_t c = first_bit(pattern_period_2401, values) % pattern_period_2401;
    return {pattern_phase_in(81, values), pattern_phase_in(625, values),
            std::uint32_t((pattern_period_2401 - c) % pattern_period_2401)};
}

// A sieve's next multiple of 7^4 where its reader applies them
// (SieveFill::marks_from_11): past every window, so that its group of
// primes never finds it due and mark_prime never reaches a window with it.
inline constexpr std::uint64_t parked_multiple = ~std::uint64_t(0);

[[gnu::always_inline]] static inline void mark_prime(const SieveMarks& marks, std::size_t i, std::uint64_t* bits,
                                                     std::uint64_t begin, std::uint64_t end) {
    const std::uint64_t q = marks.powers[i];
    std::uint64_t m = marks.next[i];
    if (m < begin) m = first_multiple_from(begin, q, marks.values);
    // Counted from begin, a multiple of 64 (a window starts at a word), so
    // one induction variable serves the loop test, the word and the bit.
    // end <= 2^63 and q < 2^63: m + q cannot wrap.
    std::uint64_t at = m - begin;
    const std::uint64_t length = end > begin ? end - begin : 0;
    if (marks.touched) {
        std::size_t n = *marks.touched_count;
        for (; at < length; at += q) {
            bits[at >> 6] &= ~(std::uint64_t(1) << (at & 63));
            marks.touched[n++] = std::uint32_t(at >> 6);
        }
        *marks.touched_count = n;
    } else {
        for (; at < length; at += q) bits[at >> 6] &= ~(std::uint64_t(1) << (at & 63));
    }
    marks.next[i] = begin + at;
}

[[gnu::always_inline]] static inline void mark_primes(const SieveMarks& marks, std::uint64_t* bits,
                                                      std::uint64_t begin, std::uint64_t end) {
    for (std::size_t i = 0; i < marks.primes; ++i) {
        if (first_bit(marks.powers[i], marks.values) >= end) break;
        mark_prime(marks, i, bits, begin, end);
    }
}

// A kernel's build of the two loops.
struct SieveLoops {
    void (*fill)(const SievePattern& pattern, std::uint64_t* bits, std::uint64_t first_word, std::uint64_t length);
    void (*mark)(const SieveMarks& marks, std::uint64_t* bits, std::uint64_t begin, std::uint64_t end);
};

}  // namespace prefix4free::counter
