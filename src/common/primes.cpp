// SPDX-License-Identifier: BSD-2-Clause
#include "common/primes.hpp"

namespace prefix4free {

// Sieves on the first call and gives every caller the same table.
const std::vector<std::uint32_t>& primes_below_65536() {
    static const std::vector<std::uint32_t> primes = [] {
        constexpr std::uint32_t bound = 1u << 16;
        std::vector<bool> composite(bound, false);
        std::vector<std::uint32_t> out;
        for (std::uint32_t p = 2; p < bound; ++p) {
            if (composite[p]) continue;
            out.push_back(p);
            // Smaller multiples already have a smaller prime factor. The square fits in 32 bits,
            // as p is below 2^16.
            for (std::uint32_t m = p * p; m < bound; m += p) composite[m] = true;
        }
        return out;
    }();
    return primes;
}

}  // namespace prefix4free
