// SPDX-License-Identifier: BSD-2-Clause
// The two functions of libprefix4free 1.0 that took its options, as
// programs linked against 1.0 still call them: their struct had no size
// field, so these take that layout and hand the new one on. Only the shared
// library has them (the archive binds at link time, to the header it was
// built with), under the version node PREFIX4FREE_1.0, where the dynamic
// linker sends the unversioned references of a 1.0 program.

#include <cstddef>
#include <cstdint>

#include "prefix4free/prefix4free.h"

namespace {

// prefix4free_options as 1.0's header declared it; never to change.
struct Options_1_0 {
    unsigned threads;
    const char* kernel;
    std::uint64_t shard;
    std::uint64_t shards;
    prefix4free_progress_fn progress;
    void* progress_user;
    double progress_seconds;
};

}  // namespace

// GCC takes symver in its own attribute syntax only: [[gnu::symver]] is
// dropped without a word.
extern "C" {

__attribute__((visibility("default"), symver("prefix4free_default_options@PREFIX4FREE_1.0")))
void prefix4free_default_options_1_0(Options_1_0* options) {
    if (options) *options = Options_1_0{0, nullptr, 0, 0, nullptr, nullptr, 0};
}

__attribute__((visibility("default"), symver("prefix4free_count@PREFIX4FREE_1.0")))
prefix4free_status prefix4free_count_1_0(int last_level, const Options_1_0* old, prefix4free_counts* out) {
    if (!old) return prefix4free_count(last_level, nullptr, out);
    prefix4free_options options;
    prefix4free_default_options(&options);
    options.threads = old->threads;
    options.kernel = old->kernel;
    options.shard = old->shard;
    options.shards = old->shards;
    options.progress = old->progress;
    options.progress_user = old->progress_user;
    options.progress_seconds = old->progress_seconds;
    return prefix4free_count(last_level, &options, out);
}

}  // extern "C"
