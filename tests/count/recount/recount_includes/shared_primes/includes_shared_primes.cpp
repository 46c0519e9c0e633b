// SPDX-License-Identifier: BSD-2-Clause
// The list of primes the walk and the definition share: the recount has its own.
#include "common/primes.hpp"
