// SPDX-License-Identifier: BSD-2-Clause
#include "common/fourth_power.hpp"

#include <algorithm>

#include "common/primes.hpp"

namespace prefix4free {

namespace {

// An odd prime's fourth power q, with what a divisibility test by
// multiplication needs: k is a multiple of q exactly when k * inverse,
// modulo 2^64, is at most limit.
struct PrimePower {
    std::uint64_t q;
    std::uint64_t inverse;
    std::uint64_t limit;
};

// Every odd prime p whose fourth power fits in 64 bits (p < 2^16).
const std::vector<PrimePower>& prime_powers() {
    static const std::vector<PrimePower> table = [] {
        std::vector<PrimePower> t;
        for (const std::uint32_t p : primes_below_65536()) {
            if (p == 2) continue;
            std::uint64_t q = std::uint64_t(p) * p * p * p;
            std::uint64_t inv = q;  // Newton's iteration doubles the correct low bits each step
            for (int i = 0; i < 6; ++i) inv *= 2 - q * inv;
            t.push_back({q, inv, ~std::uint64_t(0) / q});
        }
        return t;
    }();
    return table;
}

// Past the table (k of 2^64 and more): every odd u, as the definition says.
bool free_of_large_fourth_powers(Int128 k) {
    for (Int128 u = (1 << 16) + 1;; u += 2) {
        Int128 q = u * u * u * u;
        if (k < q) return true;
        if (k % q == 0) return false;
    }
}

}  // namespace

bool is_fourth_power_free(Int128 k) {
    if (k <= 15) return true;
    if ((k & 15) == 0) return false;
    if (k <= Int128(~std::uint64_t(0))) {
        const std::uint64_t x = std::uint64_t(k);
        for (const PrimePower& pp : prime_powers()) {
            if (pp.q > x) return true;
            if (x * pp.inverse <= pp.limit) return false;
        }
        return true;  // the next prime's fourth power, 65537^4, is past 2^64
    }
    for (const PrimePower& pp : prime_powers())
        if (k % pp.q == 0) return false;
    return free_of_large_fourth_powers(k);
}

void FourthPowerSieve::sieve(std::uint64_t lo, std::uint64_t width) {
    lo_ = lo;
    bits_.assign((width + 63) / 64 + 1, 0);
    const std::uint64_t hi = lo + width;  // one past the window
    auto mark_multiples = [&](std::uint64_t q) {
        std::uint64_t first = lo % q == 0 ? lo : lo + (q - lo % q);
        for (std::uint64_t m = first; m < hi; m += q) {
            std::uint64_t i = m - lo;
            bits_[i >> 6] |= std::uint64_t(1) << (i & 63);
        }
    };
    mark_multiples(16);
    for (const PrimePower& pp : prime_powers()) {
        if (pp.q >= hi) break;
        mark_multiples(pp.q);
    }
}

}  // namespace prefix4free
