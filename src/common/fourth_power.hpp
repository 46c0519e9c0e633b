// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The fourth-power-free test: one value at a time, and a sieve over a window
// of consecutive values for when a whole run of them must be tested.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/int128.hpp"

namespace prefix4free {

// The odd primes p below 2^16 (those whose fourth power fits in 64 bits),
// each with its fourth power q, q's inverse modulo 2^64 and the largest
// multiple's quotient: q divides k exactly when k * inverse (mod 2^64) is at
// most quotient, one multiplication and no division. Past the count the
// columns run on to a whole block of entries that divide nothing above 0,
// so that a test may run to the end of the block it is in without a branch.
struct OddFourthPowers {
    static constexpr std::size_t block = 8;
    std::vector<std::uint64_t> prime, power, inverse, quotient;
    std::size_t count = 0;
};
const OddFourthPowers& odd_fourth_powers();

// True when no m^4 with m >= 2 divides k; true for every k <= 15, which
// includes 0 and the negative values.
bool is_fourth_power_free(Int128 k);

// Marks, in a window [lo, lo + width) of values below 2^63, every multiple
// of 16 and of the fourth power of an odd prime. An unmarked value above 15
// is fourth-power-free: if m^4 divides k, so does p^4 for each prime p of m.
class FourthPowerSieve {
public:
    // Values below this can be sieved (the multiples stepped over stay in 64 bits).
    static constexpr std::uint64_t max_value = std::uint64_t(1) << 63;

    void sieve(std::uint64_t lo, std::uint64_t width);
    // For k in the current window.
    bool is_free(std::uint64_t k) const {
        std::uint64_t i = k - lo_;
        return k <= 15 || !((bits_[i >> 6] >> (i & 63)) & 1);
    }

private:
    std::uint64_t lo_ = 0;
    std::vector<std::uint64_t> bits_;
};

}  // namespace prefix4free
