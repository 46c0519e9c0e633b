// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The second method's own primes, found by trial division rather than taken
// from the sieve that the walk's list comes from, so that a prime missing
// from that list cannot go missing from both counts alike.

#include <cstdint>
#include <vector>

namespace prefix4free::counter::recount {

// Every prime below 2^16, ascending, each tested against the primes before
// it up to its square root.
const std::vector<std::uint32_t>& own_primes();

}  // namespace prefix4free::counter::recount
