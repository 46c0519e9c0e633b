/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Counts levels 2 to 30 with libprefix4free and prints each level's count,
 * then the exact running sum to level 30:
 *
 *   cc count.c $(pkg-config --cflags --libs prefix4free) -o count && ./count
 */
#include <stdio.h>

#include <prefix4free/prefix4free.h>

/* A line per second on standard error while the workers count. */
static int show_progress(void* user, uint64_t done, uint64_t subtrees, double share) {
    (void)user;
    fprintf(stderr, "%llu of %llu subtrees, %.0f%% of the work\n", (unsigned long long)done,
            (unsigned long long)subtrees, share * 100);
    return 0; /* nonzero would stop the count */
}

int main(void) {
    enum { last_level = 30 };
    prefix4free_options options;
    prefix4free_default_options(&options);
    options.progress = show_progress;
    options.progress_seconds = 1;

    prefix4free_counts counts;
    prefix4free_status status = prefix4free_count(last_level, &options, &counts);
    if (status != PREFIX4FREE_OK) {
        fprintf(stderr, "count: %s: %s\n", prefix4free_status_text(status), prefix4free_last_error());
        return 1;
    }
    printf("libprefix4free %s, kernel %s\n", prefix4free_version(), prefix4free_fastest_kernel());
    for (int level = 2; level <= last_level; ++level)
        printf("level %d: %llu\n", level, (unsigned long long)counts.counts[level]);

    char sum[96];
    status = prefix4free_exact_sum(&counts, last_level, sum, sizeof sum);
    if (status != PREFIX4FREE_OK) {
        fprintf(stderr, "count: %s: %s\n", prefix4free_status_text(status), prefix4free_last_error());
        return 1;
    }
    printf("exact sum to level %d: %s\n", last_level, sum);
    return 0;
}
