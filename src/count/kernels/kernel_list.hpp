// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The kernels compiled into this build, in no particular order; the table
// (kernel_table.cpp) orders them. Its definition is made by CMake from
// kernels.txt (kernel_list.cpp.in), the one list of the kernels by
// architecture, which the docs test and the bench scripts read too.

#include <span>

#include "count/kernels/kernel.hpp"

namespace prefix4free::counter {

std::span<const KernelBuild* const> compiled_kernels();

}  // namespace prefix4free::counter
