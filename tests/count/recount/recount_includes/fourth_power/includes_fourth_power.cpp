// SPDX-License-Identifier: BSD-2-Clause
#include "common/fourth_power.hpp"
