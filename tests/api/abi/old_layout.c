/* SPDX-License-Identifier: BSD-2-Clause */
/* A program as it was built against libprefix4free 1.0, whose options had
 * no size field, run on today's library: each field of the old layout must
 * still reach the count as the old header meant it. Prints one line per
 * failed check and exits 1 when there is any. */
#include <stdio.h>
#include <string.h>

#include "prefix4free-1.0.h"

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        printf("old layout: %s (last error: %s)\n", what, prefix4free_last_error());
        ++failures;
    }
}

static int calls = 0;

static int stop_at_once(void* user, uint64_t done, uint64_t subtrees, double share) {
    (void)done, (void)subtrees, (void)share;
    ++*(int*)user;
    return 1;
}

int main(void) {
    prefix4free_options o;
    prefix4free_counts whole, part;
    uint64_t sum = 0;
    uint64_t shard;

    memset(&o, 0xff, sizeof o);
    prefix4free_default_options(&o);
    check(o.threads == 0 && o.kernel == NULL && o.shard == 0 && o.shards == 0 && o.progress == NULL &&
              o.progress_user == NULL && o.progress_seconds == 0,
          "prefix4free_default_options did not fill 1.0's layout with its defaults");

    o.threads = 2;
    check(prefix4free_count(30, &o, &whole) == PREFIX4FREE_OK && whole.counts[30] == 162323924,
          "a count to level 30 on two threads did not give 162323924");
    check(prefix4free_count(24, NULL, &whole) == PREFIX4FREE_OK && whole.counts[24] == 3329828,
          "a count with no options did not give level 24's 3329828");

    /* shard and shards: three parts that add up to the whole. */
    o.kernel = "portable";
    o.shards = 3;
    for (shard = 0; shard < 3; ++shard) {
        o.shard = shard;
        check(prefix4free_count(24, &o, &part) == PREFIX4FREE_OK, "a shard of level 24 failed");
        sum += part.counts[24];
    }
    check(sum == whole.counts[24], "the three shards of level 24 do not add up to the whole");

    /* threads and kernel where the old header put them. */
    prefix4free_default_options(&o);
    o.threads = 5000;
    check(prefix4free_count(20, &o, &part) == PREFIX4FREE_INVALID_ARGUMENT &&
              strstr(prefix4free_last_error(), "threads 5000") != NULL,
          "threads 5000 was not refused as threads");
    prefix4free_default_options(&o);
    o.kernel = "frob";
    check(prefix4free_count(20, &o, &part) == PREFIX4FREE_UNKNOWN_KERNEL, "kernel 'frob' was not refused");

    /* progress, progress_user and progress_seconds: a stop at the first call. */
    prefix4free_default_options(&o);
    o.threads = 1;
    o.progress = stop_at_once;
    o.progress_user = &calls;
    o.progress_seconds = 0.001;
    check(prefix4free_count(44, &o, &part) == PREFIX4FREE_STOPPED && calls == 1,
          "the progress callback did not stop the count at its first call");
    o.progress_seconds = -1;
    check(prefix4free_count(20, &o, &part) == PREFIX4FREE_INVALID_ARGUMENT &&
              strstr(prefix4free_last_error(), "progress_seconds") != NULL,
          "progress_seconds -1 was not refused as progress_seconds");

    if (failures == 0) printf("old layout: every check passed on %s\n", prefix4free_version());
    return failures ? 1 : 0;
}
