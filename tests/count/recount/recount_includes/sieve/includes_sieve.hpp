// SPDX-License-Identifier: BSD-2-Clause
#include "count/recount/marks.hpp"
  #  include "count/kernels/sieve.hpp"
