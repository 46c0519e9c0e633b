// SPDX-License-Identifier: BSD-2-Clause
// The module's counter is libprefix4free's C interface, linked in whole
// (the static archive), so that the module needs no library beside it.
#include "python/engine.hpp"

namespace prefix4free::python::engine {

const char* version() { return prefix4free_version(); }
const char* last_error() { return prefix4free_last_error(); }

prefix4free_status count(int last_level, const prefix4free_options* options, prefix4free_counts* out) {
    return prefix4free_count(last_level, options, out);
}

prefix4free_status exact_sum(const prefix4free_counts* counts, int level, char* buffer, std::size_t size) {
    return prefix4free_exact_sum(counts, level, buffer, size);
}

std::size_t kernel_count() { return prefix4free_kernel_count(); }
const char* kernel_name(std::size_t i) { return prefix4free_kernel_name(i); }
int kernel_runs_here(std::size_t i) { return prefix4free_kernel_runs_here(i); }
const char* kernel_needs(std::size_t i) { return prefix4free_kernel_needs(i); }

}  // namespace prefix4free::python::engine
