// SPDX-License-Identifier: BSD-2-Clause
#include "common/fourth_power.hpp"

#include <algorithm>

#include "common/primes.hpp"

namespace prefix4free {

namespace {

// Past the table (k of 2^64 and more): every odd u, as the definition says.
bool free_of_large_fourth_powers(Int128 k) {
    // A composite u does no harm: if its fourth power divides k, k is not free anyway.
    for (Int128 u = (1 << 16) + 1;; u += 2) {
        Int128 q = u * u * u * u;
        if (k < q) return true;
        if (k % q == 0) return false;
    }
}

}  // namespace

const OddFourthPowers& odd_fourth_powers() {
    static const OddFourthPowers table = [] {
        OddFourthPowers t;
        for (const std::uint32_t p : primes_below_65536()) {
            if (p == 2) continue;
            const std::uint64_t q = std::uint64_t(p) * p * p * p;
            std::uint64_t inverse = q;  // right to 3 bits for any odd q; each Newton step doubles them
            // The correct low bits go 3, 6, 12, 24, 48, 96, so five steps cover all 64.
            for (int i = 0; i < 5; ++i) inverse *= 2 - q * inverse;
            t.prime.push_back(p);
            t.power.push_back(q);
            t.inverse.push_back(inverse);
            // Multiplying by the inverse permutes the 64-bit values and sends n * q to n, so
            // multiples fill 0 to this quotient and all others land above it: for q = 81, 162
            // gives 2.
            t.quotient.push_back(~std::uint64_t(0) / q);
        }
        t.count = t.prime.size();
        // k * 1 <= 0 holds for no k above 0.
        const std::size_t padded = (t.count / OddFourthPowers::block + 1) * OddFourthPowers::block;
        // With the 6541 odd primes below 2^16 this makes 6544 entries; a count already divisible
        // by 8 gains a whole block.
        t.prime.resize(padded, 0);
        t.power.resize(padded, ~std::uint64_t(0));
        t.inverse.resize(padded, 1);
        t.quotient.resize(padded, 0);
        return t;
    }();
    return table;
}

bool is_fourth_power_free(Int128 k) {
    if (k <= 15) return true;
    if ((k & 15) == 0) return false;
    if (k <= Int128(~std::uint64_t(0))) {
        const std::uint64_t x = std::uint64_t(k);
        const OddFourthPowers& t = odd_fourth_powers();
        for (std::size_t i = 0; i < t.count; ++i) {
            // The powers ascend, so x = 80 ends here at 81 without a multiplication.
            if (t.power[i] > x) return true;
            if (x * t.inverse[i] <= t.quotient[i]) return false;
        }
        return true;  // the next prime's fourth power, 65537^4, is past 2^64
    }
    // The inverses work only modulo 2^64, so a larger k needs real division.
    const OddFourthPowers& t = odd_fourth_powers();
    for (std::size_t i = 0; i < t.count; ++i)
        if (k % Int128(t.power[i]) == 0) return false;
    return free_of_large_fourth_powers(k);
}

void FourthPowerSieve::sieve(std::uint64_t lo, std::uint64_t width) {
    lo_ = lo;
    bits_.assign((width + 63) / 64 + 1, 0);
    const std::uint64_t hi = lo + width;  // one past the window
    auto mark_multiples = [&](std::uint64_t q) {
        // The first multiple at or above lo: for lo = 100 and q = 81, lo % q is 19, which gives
        // 162.
        std::uint64_t first = lo % q == 0 ? lo : lo + (q - lo % q);
        for (std::uint64_t m = first; m < hi; m += q) {
            std::uint64_t i = m - lo;
            bits_[i >> 6] |= std::uint64_t(1) << (i & 63);
        }
    };
    mark_multiples(16);
    const OddFourthPowers& t = odd_fourth_powers();
    for (std::size_t i = 0; i < t.count && t.power[i] < hi; ++i) mark_multiples(t.power[i]);
}

}  // namespace prefix4free
