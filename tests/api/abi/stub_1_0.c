/* SPDX-License-Identifier: BSD-2-Clause */
/* A stand-in for libprefix4free.so.1 as 1.0 built it, without version
 * nodes: linked against it, a program's references to the library carry no
 * version, as a program linked against 1.0 has them. It is never run: the
 * test runs the program on the real library, and a call that reached this
 * one would abort. */
#include <stdlib.h>

#include "prefix4free-1.0.h"

const char* prefix4free_version(void) { abort(); }
const char* prefix4free_status_text(prefix4free_status status) { (void)status; abort(); }
const char* prefix4free_last_error(void) { abort(); }
void prefix4free_default_options(prefix4free_options* options) { (void)options; abort(); }
prefix4free_status prefix4free_count(int last_level, const prefix4free_options* options, prefix4free_counts* out) {
    (void)last_level, (void)options, (void)out;
    abort();
}
int prefix4free_split_level(int last_level) { (void)last_level; abort(); }
uint64_t prefix4free_subtree_count(int last_level) { (void)last_level; abort(); }
prefix4free_status prefix4free_count_subtree(int last_level, uint64_t subtree, const char* kernel,
                                             prefix4free_counts* out) {
    (void)last_level, (void)subtree, (void)kernel, (void)out;
    abort();
}
prefix4free_status prefix4free_exact_sum(const prefix4free_counts* counts, int level, char* buffer, size_t size) {
    (void)counts, (void)level, (void)buffer, (void)size;
    abort();
}
size_t prefix4free_kernel_count(void) { abort(); }
const char* prefix4free_kernel_name(size_t i) { (void)i; abort(); }
int prefix4free_kernel_runs_here(size_t i) { (void)i; abort(); }
const char* prefix4free_kernel_needs(size_t i) { (void)i; abort(); }
const char* prefix4free_fastest_kernel(void) { abort(); }
