// SPDX-License-Identifier: BSD-2-Clause
#include <vector>
#include "count/kernels/kernel.hpp"
