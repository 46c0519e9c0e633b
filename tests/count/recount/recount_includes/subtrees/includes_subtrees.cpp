// SPDX-License-Identifier: BSD-2-Clause
#include "count/subtrees.hpp"  // the roots
