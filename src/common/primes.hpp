// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The primes whose fourth powers fit in 64 bits, for the fourth-power tests
// and sieves.

#include <cstdint>
#include <vector>

namespace prefix4free {

// Every prime below 2^16, ascending: the next one, 65537, has its fourth
// power past 2^64.
const std::vector<std::uint32_t>& primes_below_65536();

// For the tests only, before anything reads the list: p taken out of it, a
// fault in the one list the walk and the definition's test share, which
// the checks by the second method must show.
void plant_missing_prime(std::uint32_t p);

}  // namespace prefix4free
