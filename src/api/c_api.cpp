// SPDX-License-Identifier: BSD-2-Clause
// The C interface over the counter. Every entry point runs its body through
// guarded(), the one place where the counter's exceptions become a status
// and a message for prefix4free_last_error(): a library must neither print
// nor end its caller's process.

#include "prefix4free/prefix4free.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "api/config.hpp"
#include "api/guarded.hpp"
#include "api/progress_relay.hpp"
#include "common/failure.hpp"
#include "common/task_pool.hpp"
#include "count/core.hpp"
#include "count/exact_sum.hpp"
#include "count/version.hpp"

namespace prefix4free::api {

namespace {

using counter::LevelCounts;

// Carries C calls to the counter core and copies the results into the caller's memory. Calls that
// return a status check pointers and options inside guarded(), then use the helpers here, which
// throw through refuse() on a bad argument. A full count goes from options to a plan, runs with an
// optional progress relay attached, and ends in copy_counts. The kernel queries bypass guarded():
// they read one table built at first use and answer null or 0 for an index past its end.
void check_level(int last_level) {
    if (last_level < 2 || last_level > PREFIX4FREE_MAX_LEVEL)
        refuse(PREFIX4FREE_INVALID_ARGUMENT,
               "level " + std::to_string(last_level) + " is outside 2 to " + std::to_string(PREFIX4FREE_MAX_LEVEL));
}

// The shortest decimal that reads back as seconds, in plain digits where
// that is short ("0.25", "1000000", "1000000.0000000001"): "%g" would give
// 1e+06 both for the bound and for a value just above it.
std::string seconds_text(double seconds) {
    char text[400];
    // NaN and infinity fail this test and take the general form, as does 1e-7, while 0 stays
    // plain. The two bounds keep the fixed text far shorter than the buffer.
    const bool plain = std::isfinite(seconds) && std::fabs(seconds) < 1e21 &&
                       (seconds == 0 || std::fabs(seconds) >= 1e-6);
    const auto end = plain ? std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed)
                           : std::to_chars(text, text + sizeof text, seconds);
    // to_chars writes no terminating null, so the string is built from the two ends.
    return end.ec == std::errc{} ? std::string(text, end.ptr) : std::string("nan");
}


// The plan of a count as the options ask for it; make_plan checks them
// (its Failures are this call's invalid arguments).
counter::Plan plan_of(int last_level, const prefix4free_options& options) {
    counter::CountJob job;
    job.last_level = last_level;
    job.threads = options.threads;
    job.shards = options.shards;
    job.shard = options.shard;
    // Threads and shards are checked before the kernel is looked up, so a call wrong in both is
    // told about the job first.
    job = counter::checked_job(job);
    job.kernel = kernel_of(options.kernel);
    return counter::Plan(job);
}

void copy_counts(const LevelCounts& counts, int last_level, prefix4free_counts& out) {
    // The loop below indexes counts up to PREFIX4FREE_MAX_LEVEL, so a core table of another size
    // must fail to build rather than be read past its end.
    static_assert(std::tuple_size_v<LevelCounts> == PREFIX4FREE_MAX_LEVEL + 1);
    out.last_level = last_level;
    // Levels above last_level are written as 0: with last_level 5, counts[6] onwards hold nothing
    // from the core.
    for (int k = 0; k <= PREFIX4FREE_MAX_LEVEL; ++k) out.counts[k] = k <= last_level ? counts[std::size_t(k)] : 0;
}

void count(int last_level, const prefix4free_options& options, prefix4free_counts& out) {
    const counter::Plan plan = plan_of(last_level, options);
    const int observe_ms = progress_ms(options.progress_seconds);  // checked with or without a callback
    counter::CountControl control;
    // The lambdas below hold a reference to this local, so control must not outlive the function.
    ProgressRelay relay{options, false, {}};
    if (options.progress) {
        control.observe = [&relay](const counter::Progress& p) { relay.observe(p); };
        control.observe_ms = observe_ms;
        control.stop_requested = [&relay] { return relay.stop; };
    }
    LevelCounts counts{};
    try {
        counts = counter::count_plan(plan, control).counts;
    } catch (const counter::CountStopped&) {
        // CountStopped arises both from a nonzero answer and from an exception in the callback. A
        // filled thrown marks the second case and supplies the message; otherwise guarded() gives
        // its general one.
        if (!relay.thrown.empty()) refuse(PREFIX4FREE_STOPPED, relay.thrown);
        throw;
    }
    // Level 1 is set by shard 0 alone, which an unsharded count also is, so that adding up the
    // shards does not count it once per shard.
    if (plan.job().shard == 0) counts[1] = 1;
    copy_counts(counts, last_level, out);
}

void count_subtree(int last_level, std::uint64_t subtree, const char* kernel_name, prefix4free_counts& out) {
    // The level must pass before it reaches split_level_for, since the subtree bound is derived
    // from it.
    check_level(last_level);
    const std::uint64_t subtrees = counter::subtree_count(counter::split_level_for(last_level));
    if (subtree >= subtrees)
        refuse(PREFIX4FREE_INVALID_ARGUMENT, "subtree " + std::to_string(subtree) + " is not below the " +
                                                 std::to_string(subtrees) + " subtrees");
    copy_counts(counter::count_one_subtree(last_level, subtree, kernel_of(kernel_name)), last_level, out);
}

void exact_sum(const prefix4free_counts& counts, int level, char* buffer, std::size_t size) {
    // The counts come from the caller, so their last_level may hold any number; the smaller of the
    // two bounds keeps level inside the array. A last_level of 0 refuses every level.
    if (level < 1 || level > std::min(counts.last_level, PREFIX4FREE_MAX_LEVEL))
        refuse(PREFIX4FREE_INVALID_ARGUMENT,
               "level " + std::to_string(level) + " is outside 1 to the counts' last level " +
                   std::to_string(counts.last_level));
    LevelCounts levels{};
    std::copy(std::begin(counts.counts), std::end(counts.counts), levels.begin());
    const std::string text = counter::exact_sum_text(levels, level);
    // Equality is refused too, because the terminating null needs a byte: ten digits need a size
    // of 11. The buffer is untouched on refusal.
    if (text.size() >= size)
        refuse(PREFIX4FREE_BUFFER_TOO_SMALL, "the exact sum needs " + std::to_string(text.size() + 1) +
                                                 " bytes, the buffer has " + std::to_string(size));
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}

// The kernel table as the C caller reads it, made once, so that the
// pointers it hands out stay valid for the life of the process.
struct KernelEntry {
    const char* name;
    bool runs_here;
    std::string needs;
};

const std::vector<KernelEntry>& kernel_entries() {
    // The language runs this initialiser once even when threads race to it; if it throws, the next
    // call tries again.
    static const std::vector<KernelEntry> entries = [] {
        std::vector<KernelEntry> e;
        for (counter::Kernel k : counter::all_kernels())
            e.push_back({counter::kernel_name(k), counter::kernel_runs_here(k), counter::kernel_needs(k)});
        return e;
    }();
    return entries;
}

// Kernel i's entry, or nullptr past the last (or when the table cannot be
// made, which only a lack of memory at the first call could cause).
const KernelEntry* kernel_at(std::size_t i) noexcept {
    // The callers do not run under guarded(), and an exception leaving this noexcept function
    // would end the process.
    try {
        return i < kernel_entries().size() ? &kernel_entries()[i] : nullptr;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

int progress_ms(double seconds) {
    // The negated comparison also refuses NaN, which seconds < 0 would let through.
    if (!(seconds >= 0) || seconds > config::max_progress_seconds)
        refuse(PREFIX4FREE_INVALID_ARGUMENT, "progress_seconds " + seconds_text(seconds) + " is outside 0 to " +
                                                 seconds_text(config::max_progress_seconds));
    if (seconds == 0) seconds = config::default_progress_seconds;
    // Rounding can reach 0, as 0.0004 seconds does, and is then raised to the minimum; the default
    // of 0.25 gives 250.
    return std::max(config::min_progress_ms, int(std::lround(seconds * 1000)));
}

}  // namespace prefix4free::api

using namespace prefix4free::api;

extern "C" {

const char* prefix4free_version(void) { return prefix4free::library_version(); }

const char* prefix4free_status_text(prefix4free_status status) {
    switch (status) {
        case PREFIX4FREE_OK: return "ok";
        case PREFIX4FREE_INVALID_ARGUMENT: return "invalid argument";
        case PREFIX4FREE_UNKNOWN_KERNEL: return "unknown kernel";
        case PREFIX4FREE_KERNEL_CANNOT_RUN: return "kernel cannot run here";
        case PREFIX4FREE_OUT_OF_MEMORY: return "out of memory";
        case PREFIX4FREE_STOPPED: return "stopped";
        case PREFIX4FREE_BUFFER_TOO_SMALL: return "buffer too small";
        case PREFIX4FREE_INTERNAL_ERROR: return "internal error";
    }
    // Reached when a C caller passes a number that is none of the enumerators.
    return "unknown status";
}

// The pointer belongs to the calling thread's string, so that thread's next failure may invalidate
// it. A successful call does not clear the message.
const char* prefix4free_last_error(void) { return last_error_message.c_str(); }

void prefix4free_default_options(prefix4free_options* options) {
    // The first value is the size that options_of() checks before copying a caller's struct.
    if (options)
        *options = prefix4free_options{sizeof(prefix4free_options), 0, nullptr, 0, 0, nullptr, nullptr, 0, nullptr, 0};
}

prefix4free_status prefix4free_count(int last_level, const prefix4free_options* options, prefix4free_counts* out) {
    const prefix4free_status status = guarded([&] {
        prefix4free_counts& counts = required(out, "out");
        counts = prefix4free_counts{};
        count(last_level, options_of(options), counts);
    });
    // A caller that ignores the status reads zeros. A null out is itself one of the failures,
    // hence the second test.
    if (status != PREFIX4FREE_OK && out) *out = prefix4free_counts{};
    return status;
}

int prefix4free_split_level(int last_level) {
    // Repeats check_level's range without throwing, as no guarded() stands between this function
    // and the C caller.
    if (last_level < 2 || last_level > PREFIX4FREE_MAX_LEVEL) return 0;
    return prefix4free::counter::split_level_for(last_level);
}

uint64_t prefix4free_subtree_count(int last_level) {
    const int split = prefix4free_split_level(last_level);
    // A split of 0 means the level was refused, so a loop over the subtrees runs no rounds.
    return split ? prefix4free::counter::subtree_count(split) : 0;
}

prefix4free_status prefix4free_count_subtree(int last_level, uint64_t subtree, const char* kernel,
                                             prefix4free_counts* out) {
    const prefix4free_status status = guarded([&] {
        prefix4free_counts& counts = required(out, "out");
        counts = prefix4free_counts{};
        count_subtree(last_level, subtree, kernel, counts);
    });
    if (status != PREFIX4FREE_OK && out) *out = prefix4free_counts{};
    return status;
}

prefix4free_status prefix4free_exact_sum(const prefix4free_counts* counts, int level, char* buffer, size_t size) {
    return guarded([&] {
        const prefix4free_counts& c = required(counts, "counts");
        // A null buffer is refused even with size 0, so the needed size can be learnt only by
        // passing a real buffer that is too small.
        required(buffer, "buffer");
        exact_sum(c, level, buffer, size);
    });
}

size_t prefix4free_kernel_count(void) {
    // Counts up to the first null from kernel_at, which gives 0 if the table could not be made.
    size_t n = 0;
    while (kernel_at(n)) ++n;
    return n;
}

const char* prefix4free_kernel_name(size_t i) {
    const KernelEntry* kernel = kernel_at(i);
    return kernel ? kernel->name : nullptr;
}

int prefix4free_kernel_runs_here(size_t i) {
    const KernelEntry* kernel = kernel_at(i);
    // 0 stands both for a kernel that cannot run and for an index past the last; the name query
    // tells them apart.
    return kernel && kernel->runs_here ? 1 : 0;
}

const char* prefix4free_kernel_needs(size_t i) {
    const KernelEntry* kernel = kernel_at(i);
    return kernel ? kernel->needs.c_str() : nullptr;
}

const char* prefix4free_fastest_kernel(void) {
    // Makes the same "auto" choice that a null kernel name gets in a count.
    return prefix4free::counter::kernel_name(prefix4free::counter::choose_kernel("auto").kernel);
}

}  // extern "C"
