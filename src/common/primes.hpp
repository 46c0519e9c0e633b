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

}  // namespace prefix4free
