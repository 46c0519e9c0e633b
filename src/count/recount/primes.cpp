// SPDX-License-Identifier: BSD-2-Clause
#include "count/recount/primes.hpp"

namespace prefix4free::counter::recount {

// The first call builds the list while concurrent callers wait; later calls return the same
// vector.
const std::vector<std::uint32_t>& own_primes() {
    static const std::vector<std::uint32_t> primes = [] {
        std::vector<std::uint32_t> found;
        for (std::uint32_t n = 2; n < (1u << 16); ++n) {
            bool prime = true;
            for (std::uint32_t p : found) {
                // Stops by p = 257 at the latest, as 257 * 257 = 66049 exceeds every n here, so p
                // * p cannot overflow 32 bits.
                if (p * p > n) break;
                if (n % p == 0) {
                    prime = false;
                    break;
                }
            }
            if (prime) found.push_back(n);
        }
        return found;
    }();
    return primes;
}

}  // namespace prefix4free::counter::recount
