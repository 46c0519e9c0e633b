// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The kernels compiled into this build, in no particular order; the table
// (kernel_table.cpp) orders them. Its definition is made by CMake from the
// kernel files it compiles (kernel_list.cpp.in), so that a kernel's file
// and its CMake line are the only places that name it.

#include <span>

#include "count/kernels/kernel.hpp"

namespace prefix4free::counter {

std::span<const KernelBuild* const> compiled_kernels();

}  // namespace prefix4free::counter
