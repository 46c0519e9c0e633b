/* SPDX-License-Identifier: BSD-2-Clause */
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
#define PREFIX4FREE_VERSION_MINOR 2
#define PREFIX4FREE_VERSION_PATCH 0

/* The deepest level a count reaches: its counts fit in 64 bits. */
#define PREFIX4FREE_MAX_LEVEL 63

/* The library's version, "1.2.0", which may differ from the header's. */
const char* prefix4free_version(void);

typedef enum prefix4free_status {
    PREFIX4FREE_OK = 0,
    PREFIX4FREE_INVALID_ARGUMENT = 1, /* a level, thread count, shard, options size or pointer out of range */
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
 * done (0 to 1). It answers "stop?": nonzero (true) stops the count, 0 goes
 * on, as in C++ (true) and Python (a true value). Stopped, the workers finish
 * the subtrees they are in, and the count returns PREFIX4FREE_STOPPED. */
typedef int (*prefix4free_progress_fn)(void* user, uint64_t subtrees_done, uint64_t subtrees, double share_done);

/* Fields are only ever added at the end; size, first, tells the library
 * which of them the caller's header had, and those it lacks keep their
 * defaults. prefix4free_default_options sets size: call it first. */
typedef struct prefix4free_options {
    size_t size;             /* sizeof(prefix4free_options) as the caller was built */
    unsigned threads;        /* worker threads; 0: the processors this process may use */
    const char* kernel;      /* a kernel's name, or NULL or "auto": the fastest here */
    uint64_t shard;          /* count part shard of shards (0 <= shard < shards) */
    uint64_t shards;         /* 0 or 1: the whole count */
    prefix4free_progress_fn progress; /* NULL: none */
    void* progress_user;
    double progress_seconds; /* 0: a quarter of a second */
    /* Since 1.2, read by the questions (a count ignores them): the counts of
     * whole levels beyond the published ones, as a deeper count or a merge
     * of its parts gave them, so that a range, an n-th member or a count up
     * to n past level 57 answers from them instead of counting those levels.
     * level_counts[k] is level k's count for 0 <= k <= level_counts_last
     * (at most 63), 0 where none is given (level_counts[0] must be 0); NULL
     * (and level_counts_last 0): none. They are checked first, and any of
     * these is an invalid argument naming the level: a level to 57 that is
     * not its published count, and one above twice the level before (the
     * nearest level below that is published or given, twice over for each
     * level between). Levels not given are counted, as without them. The
     * answers are as true as the counts given. */
    const uint64_t* level_counts;
    int level_counts_last;
} prefix4free_options;

/* The options of a plain count: size set, every thread, the fastest kernel,
 * no shard, no progress, no level counts. */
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

/* The sequence of the members themselves: 1, 2, 3, ..., 15, 17, ... (the
 * integers whose every binary prefix is fourth-power-free), as values from
 * 1 to 2^63 - 1 (PREFIX4FREE_LARGEST_VALUE); any other value is an invalid
 * argument. */
#define PREFIX4FREE_LARGEST_VALUE UINT64_C(0x7fffffffffffffff)

/* Whether n is a member and, when not, why: its shortest binary prefix that
 * is not fourth-power-free and the least prime p whose fourth power divides
 * that prefix (1300 = 10100010100b: prefix 1010001b = 81 = 3^4). */
typedef struct prefix4free_membership {
    int member;      /* 1: every prefix is fourth-power-free; then the rest is 0 */
    uint64_t prefix; /* the shortest prefix that is not */
    uint64_t prime;  /* p */
    uint64_t power;  /* p^4, which divides prefix */
} prefix4free_membership;

/* The membership of n; on any status but PREFIX4FREE_OK, *out is all zero. */
prefix4free_status prefix4free_membership_of(uint64_t n, prefix4free_membership* out);
/* The membership of values[0..count): members[i] is 1 or 0, reasons[i] as
 * prefix4free_membership_of gives it; either may be NULL, not both. Every
 * value is checked before any is tested: an invalid one writes nothing. */
prefix4free_status prefix4free_is_member_array(const uint64_t* values, size_t count, uint8_t* members,
                                               prefix4free_membership* reasons);

/* *member is the least member >= n (prefix4free_next_member) or the
 * greatest <= n (prefix4free_previous_member), for any n; 0 when there is
 * none (past 2^63 - 1, or below 1). Microseconds, found by descent from
 * n's shortest prefix that is not fourth-power-free. */
prefix4free_status prefix4free_next_member(uint64_t n, uint64_t* member);
prefix4free_status prefix4free_previous_member(uint64_t n, uint64_t* member);

/* *count is the number of members in [a, b] (1 <= a <= b <= 2^63 - 1), or
 * of those <= n, the sequence's counting function. options may be NULL: the
 * defaults; a question reads its threads, kernel and progress callback (a
 * nonzero answer stops it: PREFIX4FREE_STOPPED) and takes no shards. A
 * range near 2^62 costs as much as a count of a level there: whole levels
 * to 57 come from the published counts, deeper ones from the options'
 * level_counts where given (else they are counted once per process and
 * kept), and within a level the time follows the members inside. */
prefix4free_status prefix4free_count_range(uint64_t a, uint64_t b, const prefix4free_options* options,
                                           uint64_t* count);
prefix4free_status prefix4free_count_up_to(uint64_t n, const prefix4free_options* options, uint64_t* count);
/* counts[i] is the number of members in window i of windows equal windows
 * of [a, b] (1 <= windows <= b - a + 1), the last taking the remainder:
 * window i starts at a + i * ((b - a + 1) / windows). counts has room for
 * windows values. */
prefix4free_status prefix4free_count_windows(uint64_t a, uint64_t b, uint64_t windows,
                                             const prefix4free_options* options, uint64_t* counts);

/* The members in [a, b], ascending, handed to chunk in chunks (up to 2^20
 * a thread each; the pointer is valid during the call only), on the
 * calling thread; found on the options' threads (NULL: the defaults) by the
 * count's walk, so that stretches without members cost nothing. chunk
 * returning nonzero stops it, and prefix4free_values returns
 * PREFIX4FREE_STOPPED. */
typedef int (*prefix4free_values_fn)(void* user, const uint64_t* values, size_t count);
prefix4free_status prefix4free_values(uint64_t a, uint64_t b, const prefix4free_options* options,
                                      prefix4free_values_fn chunk, void* user);
/* The first min(capacity, members of [a, b]) members of [a, b], ascending,
 * written to values[0..], and *written how many: the count of the range
 * when it fits (prefix4free_count_range tells how much room that takes).
 * Each of the options' threads writes the stretches it finds, so that
 * memory not yet touched is touched first by the thread that fills it. */
prefix4free_status prefix4free_values_array(uint64_t a, uint64_t b, const prefix4free_options* options,
                                            uint64_t* values, size_t capacity, size_t* written);

/* *value is the n-th member (n from 1: the first is 1), found by the counts
 * of whole levels, then of the subtrees of its level in order, then of the
 * nodes below; options as for prefix4free_count_range. n past the most
 * members there can be below 2^63 (each level holds at most twice the one
 * before, or the options' level_counts from the deepest given on) is an
 * invalid argument at once, and so is n past the members below 2^63 once
 * they are counted, or in a level that holds fewer members than
 * level_counts says. */
prefix4free_status prefix4free_nth(uint64_t n, const prefix4free_options* options, uint64_t* value);

#ifdef __cplusplus
}
#endif
#endif
