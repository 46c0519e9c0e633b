// SPDX-License-Identifier: BSD-2-Clause
#include "common/primes.hpp"

#include <algorithm>

namespace prefix4free {

namespace {

std::vector<std::uint32_t>& shared_primes() {
    static std::vector<std::uint32_t> primes = [] {
        constexpr std::uint32_t bound = 1u << 16;
        std::vector<bool> composite(bound, false);
        std::vector<std::uint32_t> out;
        for (std::uint32_t p = 2; p < bound; ++p) {
            if (composite[p]) continue;
            out.push_back(p);
            // Smaller multiples of p have a smaller prime factor and are marked already. The
            // largest square, 65521 * 65521, still fits in 32 bits.
            for (std::uint32_t m = p * p; m < bound; m += p) composite[m] = true;
        }
        return out;
    }();
    return primes;
}

}  // namespace

const std::vector<std::uint32_t>& primes_below_65536() { return shared_primes(); }

// A table already built from the list, such as odd_fourth_powers, keeps p; a p not listed changes
// nothing.
void plant_missing_prime(std::uint32_t p) { std::erase(shared_primes(), p); }

}  // namespace prefix4free
