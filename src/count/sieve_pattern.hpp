#pragma once
// The sieve's precomputed pattern. Word w with the multiples of 16, 81 and
// 625 cleared is p81[w % 81] & p625[w % 625]: 64 is a multiple of 16 and
// prime to 81 and 625 (and so is 128, for the sieve of odd values). These
// three fourth powers would otherwise make nine in ten of the sieve's marks.
//
// fill_pattern is written once here and built by each kernel with its own
// instructions (the loops vectorise); it is static so that no build of it is
// shared between translation units.

#include <algorithm>
#include <array>
#include <cstdint>

// Each table repeats its period until it holds at least pattern_run words,
// so that one pass copies or masks long runs instead of 81-word pieces.
inline constexpr std::uint64_t pattern_period_81 = 81;
inline constexpr std::uint64_t pattern_period_625 = 625;
inline constexpr std::uint64_t pattern_length_81 = 81 * 8;
inline constexpr std::uint64_t pattern_length_625 = 625;
struct SievePattern {
    std::array<std::uint64_t, pattern_length_81> p81;
    std::array<std::uint64_t, pattern_length_625> p625;
};
extern const SievePattern all_values_pattern;
extern const SievePattern odd_values_pattern;

[[gnu::always_inline]] static inline void fill_pattern(const SievePattern& pattern, std::uint64_t* bits,
                                                       std::uint64_t first_word, std::uint64_t length) {
    const std::uint64_t* const pattern_81 = pattern.p81.data();
    const std::uint64_t* const pattern_625 = pattern.p625.data();
    std::uint64_t r = first_word % pattern_period_81;
    for (std::uint64_t k = 0; k < length;) {
        const std::uint64_t run = std::min(length - k, pattern_length_81 - r);
        for (std::uint64_t j = 0; j < run; ++j) bits[k + j] = pattern_81[r + j];
        k += run;
        r = (r + run) % pattern_period_81;
    }
    r = first_word % pattern_period_625;
    for (std::uint64_t k = 0; k < length;) {
        const std::uint64_t run = std::min(length - k, pattern_length_625 - r);
        for (std::uint64_t j = 0; j < run; ++j) bits[k + j] &= pattern_625[r + j];
        k += run;
        r = 0;
    }
}
