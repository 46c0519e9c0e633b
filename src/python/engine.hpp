// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// What the module asks of the counter, in the shapes and with the statuses
// of libprefix4free's C interface (include/prefix4free/prefix4free.h), so
// that engine.cpp alone changes when the module links that library: each
// function here is then the C function of the same name.

#include <cstddef>
#include <string>

#include "prefix4free/prefix4free.h"

namespace prefix4free::python::engine {

const char* version();
// The message of the calling thread's last failure.
const char* last_error();

prefix4free_status count(int last_level, const prefix4free_options* options, prefix4free_counts* out);
prefix4free_status exact_sum(const prefix4free_counts* counts, int level, char* buffer, std::size_t size);

std::size_t kernel_count();
const char* kernel_name(std::size_t i);
int kernel_runs_here(std::size_t i);
const char* kernel_needs(std::size_t i);

}  // namespace prefix4free::python::engine
