/* SPDX-License-Identifier: BSD-2-Clause */
/* The installed header of libprefix4free 1.0, kept as it was released: the
 * old-layout test builds a program against it, as a program of that time
 * was built. */
#ifndef PREFIX4FREE_PREFIX4FREE_H
#define PREFIX4FREE_PREFIX4FREE_H
/*
 * libprefix4free: counts, level by level, the integers whose every binary
 * prefix is fourth-power-free, as prefix4free-count does. Level k holds the
 * values in [2^(k-1), 2^k); level 1 is the value 1 alone.
 *
 * Every function is thread-safe; a count uses its own worker threads. No
 * function prints anything or ends the process: each reports what went
 * wrong by its status, and prefix4free_last_error() gives the message of the
 * calling thread's last failure.
 */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PREFIX4FREE_VERSION_MAJOR 1
#define PREFIX4FREE_VERSION_MINOR 0
#define PREFIX4FREE_VERSION_PATCH 0

/* The deepest level a count reaches: its counts fit in 64 bits. */
#define PREFIX4FREE_MAX_LEVEL 63

/* The library's version, "1.0.0", which may differ from the header's. */
const char* prefix4free_version(void);

typedef enum prefix4free_status {
    PREFIX4FREE_OK = 0,
    PREFIX4FREE_INVALID_ARGUMENT = 1, /* a level, thread count, shard or pointer out of range */
    PREFIX4FREE_UNKNOWN_KERNEL = 2,   /* no kernel of that name */
    PREFIX4FREE_KERNEL_CANNOT_RUN = 3, /* the kernel needs instructions this processor lacks */
    PREFIX4FREE_OUT_OF_MEMORY = 4,
    PREFIX4FREE_STOPPED = 5,          /* the progress callback asked the count to stop */
    PREFIX4FREE_BUFFER_TOO_SMALL = 6,
    PREFIX4FREE_INTERNAL_ERROR = 7    /* a fault of the library: please report it */
} prefix4free_status;

/* A short English name of a status, "invalid argument"; never NULL. */
const char* prefix4free_status_text(prefix4free_status status);
/* The message of the calling thread's last failure; "" when there was none. */
const char* prefix4free_last_error(void);

/* Called on the counting thread about every progress_seconds while the
 * workers count: the subtrees done of those to do and the share of the work
 * done (0 to 1). Returning nonzero stops the count: the workers finish the
 * subtrees they are in, and the count returns PREFIX4FREE_STOPPED. */
typedef int (*prefix4free_progress_fn)(void* user, uint64_t subtrees_done, uint64_t subtrees, double share_done);

typedef struct prefix4free_options {
    unsigned threads;        /* worker threads; 0: the processors this process may use */
    const char* kernel;      /* a kernel's name, or NULL or "auto": the fastest here */
    uint64_t shard;          /* count part shard of shards (0 <= shard < shards) */
    uint64_t shards;         /* 0 or 1: the whole count */
    prefix4free_progress_fn progress; /* NULL: none */
    void* progress_user;
    double progress_seconds; /* 0: a quarter of a second */
} prefix4free_options;

/* The options of a plain count: every thread, the fastest kernel, no shard,
 * no progress. */
void prefix4free_default_options(prefix4free_options* options);

/* counts[k] is the count of level k for 1 <= k <= last_level (counts[1] is
 * 1), 0 above it and at 0. A shard's counts are its part only: the parts of
 * all shards add up to the whole count. */
typedef struct prefix4free_counts {
    int last_level;
    uint64_t counts[PREFIX4FREE_MAX_LEVEL + 1];
} prefix4free_counts;

/* Counts levels 1 to last_level (2 to 63). options may be NULL: the
 * defaults. On any status but PREFIX4FREE_OK, *out is all zero. */
prefix4free_status prefix4free_count(int last_level, const prefix4free_options* options, prefix4free_counts* out);

/* The subtrees a count to last_level is cut into: the 64-value words of its
 * split level, numbered from 0 in ascending order. */
int prefix4free_split_level(int last_level);
uint64_t prefix4free_subtree_count(int last_level);
/* Counts the levels below subtree number subtree of a count to last_level,
 * down to last_level, with one thread and the given kernel (NULL: auto).
 * out->counts[k] is zero for k above last_level and for the levels down to
 * the split level but that of the subtree's root word, which holds the
 * survivors of that word. */
prefix4free_status prefix4free_count_subtree(int last_level, uint64_t subtree, const char* kernel,
                                             prefix4free_counts* out);

/* The exact running sum to level k (1 <= k <= counts->last_level) of the
 * counts, 1/2 (level 1's term) + the sum over 2 <= j <= k of counts[j] / 2^j,
 * every digit, written with its NUL to buffer: "10.873039429382459..."
 * A buffer of 96 bytes always suffices. */
prefix4free_status prefix4free_exact_sum(const prefix4free_counts* counts, int level, char* buffer, size_t size);

/* The kernels of this build, slowest first: the name of kernel i (NULL past
 * the last), whether this processor runs it, and what it needs ("POPCNT,
 * BMI2 and AVX2"). */
size_t prefix4free_kernel_count(void);
const char* prefix4free_kernel_name(size_t i);
int prefix4free_kernel_runs_here(size_t i);
const char* prefix4free_kernel_needs(size_t i);
/* The kernel "auto" picks here. */
const char* prefix4free_fastest_kernel(void);

#ifdef __cplusplus
}
#endif
#endif
