// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The references that the tests of membership and range counts share: the
// members below 2^28 by striking the multiples of every m^4 (not only the
// primes'), and the membership of one value by trial division of each of
// its prefixes. Neither uses the library's primes or its sieves.

#include <bit>
#include <cstdint>
#include <vector>

#include "count/questions.hpp"

namespace questions_support {

inline constexpr int brute_bits = 28;
inline constexpr std::uint64_t brute_end = std::uint64_t(1) << brute_bits;

// The members below 2^28 as bits, and the members before each word: struck
// by every m^4 (not only the primes'), then kept where the parent is kept.
struct BruteForce {
    std::vector<std::uint64_t> bits, before;

    BruteForce() : bits(brute_end / 64, 0), before(brute_end / 64 + 1, 0) {
        std::vector<std::uint64_t> struck(brute_end / 64, 0);
        for (std::uint64_t m = 2; m * m * m * m < brute_end; ++m)
            for (std::uint64_t v = m * m * m * m; v < brute_end; v += m * m * m * m)
                struck[v / 64] |= std::uint64_t(1) << (v % 64);
        auto has = [&](std::uint64_t v) { return (bits[v / 64] >> (v % 64)) & 1; };
        bits[0] = 2;  // the value 1
        for (std::uint64_t v = 2; v < brute_end; ++v)
            if (has(v >> 1) && !((struck[v / 64] >> (v % 64)) & 1)) bits[v / 64] |= std::uint64_t(1) << (v % 64);
        for (std::size_t w = 0; w < bits.size(); ++w) before[w + 1] = before[w] + std::uint64_t(std::popcount(bits[w]));
    }
    bool member(std::uint64_t v) const { return (bits[v / 64] >> (v % 64)) & 1; }
    // The members <= n.
    std::uint64_t up_to(std::uint64_t n) const {
        const std::uint64_t w = (n + 1) / 64, r = (n + 1) % 64;
        return before[w] + (r ? std::uint64_t(std::popcount(bits[w] & ((std::uint64_t(1) << r) - 1))) : 0);
    }
    std::uint64_t range(std::uint64_t a, std::uint64_t b) const { return up_to(b) - up_to(a - 1); }
};

inline const BruteForce& brute() {
    static const BruteForce b;
    return b;
}

inline constexpr std::uint64_t p2(int k) { return std::uint64_t(1) << k; }

// The members in [a, b] (b below brute_end), ascending, by the brute force.
inline std::vector<std::uint64_t> brute_values(std::uint64_t a, std::uint64_t b) {
    std::vector<std::uint64_t> v;
    for (std::uint64_t n = a; n <= b; ++n)
        if (brute().member(n)) v.push_back(n);
    return v;
}

// The least m >= 2 with m^4 | v, by trial division; 0 when none.
inline std::uint64_t least_fourth_root(std::uint64_t v) {
    for (std::uint64_t m = 2; m <= 65535 && m * m * m * m <= v; ++m)
        if (v % (m * m * m * m) == 0) return m;
    return 0;
}

// What membership must say of n, by the definition: every prefix from the
// shortest tried by trial division.
inline prefix4free::counter::Membership by_definition(std::uint64_t n) {
    for (int j = std::bit_width(n) - 1; j >= 0; --j) {
        const std::uint64_t m = n >> j;
        if (const std::uint64_t p = least_fourth_root(m)) return {false, m, p, p * p * p * p};
    }
    return {};
}

}  // namespace questions_support
