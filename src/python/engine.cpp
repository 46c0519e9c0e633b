// SPDX-License-Identifier: BSD-2-Clause
// The module's counter, on the counter's own parts (count_levels and the
// kernel table). Once libprefix4free links, each function here becomes a
// call of the C function of the same name.
#include "python/engine.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "common/int128.hpp"
#include "common/task_pool.hpp"
#include "count/count_levels.hpp"
#include "count/kernels/kernel.hpp"
#include "python/config.hpp"

namespace prefix4free::python::engine {

namespace {

using counter::Kernel;

thread_local std::string last_message;

// A failure of a call: its status and message, kept for last_error.
struct Refusal {
    prefix4free_status status;
    std::string message;
};

// Thrown out of the progress observer to end a count. count_levels ends a
// count whose observer throws as it ends one whose save fails: the workers
// finish the subtrees they are in and are joined before the exception goes
// on. This is the one place that knows how a count is stopped.
struct StopRequested {};
[[noreturn]] void stop_count() { throw StopRequested{}; }

[[noreturn]] void fail(prefix4free_status status, const std::string& message) {
    throw Refusal{status, message};
}

std::string levels_text() { return "2 to " + std::to_string(counter::config::max_level); }

Kernel chosen_kernel(const char* name) {
    if (!name) return counter::fastest_kernel();
    const std::optional<Kernel> kernel = counter::kernel_named(name);
    if (!kernel)
        fail(PREFIX4FREE_UNKNOWN_KERNEL,
             std::string("'") + name + "' is not a kernel; this processor runs " + counter::kernels_here_text());
    if (!counter::kernel_runs_here(*kernel))
        fail(PREFIX4FREE_KERNEL_CANNOT_RUN, std::string("this processor cannot run '") + name + "' (it needs " +
                                                counter::kernel_needs(*kernel) + "); it runs " +
                                                counter::kernels_here_text());
    return *kernel;
}

counter::CountJob job_of(int last_level, const prefix4free_options& options) {
    if (last_level < 2 || last_level > counter::config::max_level)
        fail(PREFIX4FREE_INVALID_ARGUMENT, "levels " + std::to_string(last_level) + " is not a level from " +
                                               levels_text());
    if (options.threads > counter::config::max_threads)
        fail(PREFIX4FREE_INVALID_ARGUMENT, "threads " + std::to_string(options.threads) +
                                               " is not a thread count from 1 to " +
                                               std::to_string(counter::config::max_threads));
    if (options.shards > 1 && options.shard >= options.shards)
        fail(PREFIX4FREE_INVALID_ARGUMENT, "shard " + std::to_string(options.shard) + " is not below shards " +
                                               std::to_string(options.shards));
    if (!(options.progress_seconds >= 0))
        fail(PREFIX4FREE_INVALID_ARGUMENT, "progress_seconds must not be negative");
    counter::CountJob job;
    job.last_level = last_level;
    job.split_level = counter::default_split_level(last_level);
    job.threads = options.threads ? options.threads : available_processors();
    job.shard = options.shards > 1 ? options.shard : 0;
    job.shards = std::max<std::uint64_t>(options.shards, 1);
    job.kernel = chosen_kernel(options.kernel);
    return job;
}

counter::CountControl control_of(const prefix4free_options& options) {
    counter::CountControl control;
    if (!options.progress) return control;
    const double seconds = options.progress_seconds > 0 ? options.progress_seconds : config::progress_seconds;
    control.observe_ms = std::max(1, int(seconds * 1000));
    control.observe = [&options](const counter::Progress& p) {
        const double share = p.work ? double(p.work_done.load()) / double(p.work) : 1.0;
        if (options.progress(options.progress_user, p.subtrees_done.load(), p.subtrees, share)) stop_count();
    };
    return control;
}

// Runs body, turning whatever it throws into a status and the message that
// last_error gives.
template <class Body>
prefix4free_status guarded(Body&& body) {
    try {
        body();
        last_message.clear();
        return PREFIX4FREE_OK;
    } catch (const Refusal& r) {
        last_message = r.message;
        return r.status;
    } catch (const StopRequested&) {
        last_message = "stopped by the progress callback";
        return PREFIX4FREE_STOPPED;
    } catch (const std::bad_alloc&) {
        last_message = "out of memory";
        return PREFIX4FREE_OUT_OF_MEMORY;
    } catch (const Failure& e) {
        last_message = e.what();
        return e.status() == exit_out_of_memory ? PREFIX4FREE_OUT_OF_MEMORY : PREFIX4FREE_INTERNAL_ERROR;
    } catch (const std::exception& e) {
        last_message = e.what();
        return PREFIX4FREE_INTERNAL_ERROR;
    }
}

}  // namespace

const char* version() { return PREFIX4FREE_VERSION; }

const char* last_error() { return last_message.c_str(); }

prefix4free_status count(int last_level, const prefix4free_options* options, prefix4free_counts* out) {
    if (!out) {
        last_message = "no place for the counts";
        return PREFIX4FREE_INVALID_ARGUMENT;
    }
    *out = prefix4free_counts{};
    prefix4free_options defaults{};
    const prefix4free_options& chosen = options ? *options : defaults;
    return guarded([&] {
        const counter::CountJob job = job_of(last_level, chosen);
        const counter::LevelCounts counts = counter::count_levels(job, control_of(chosen));
        out->last_level = last_level;
        std::copy(counts.begin(), counts.end(), out->counts);
        // Level 1, the value 1 alone, is no subtree's: the first shard's.
        if (job.shard == 0) out->counts[1] = 1;
    });
}

prefix4free_status exact_sum(const prefix4free_counts* counts, int level, char* buffer, std::size_t size) {
    return guarded([&] {
        if (!counts || !buffer) fail(PREFIX4FREE_INVALID_ARGUMENT, "no counts or no buffer");
        if (level < 1 || level > counts->last_level)
            fail(PREFIX4FREE_INVALID_ARGUMENT, "level " + std::to_string(level) + " is not a level from 1 to " +
                                                   std::to_string(counts->last_level));
        // The sum in units of 2^-63, count j at 2^-j (level 1's 1 is the
        // report's first 1/2). Each term is below 2^63, so 63 of them fit in
        // 128 bits with room to spare.
        constexpr int scale = counter::config::max_level;
        const UInt128 unit_mask = (UInt128(1) << scale) - 1;
        UInt128 sum = 0;
        for (int j = 1; j <= level; ++j) sum += UInt128(counts->counts[j]) << (scale - j);
        char text[int128_max_chars + scale + 2];
        char* end = format_int128(text, Int128(sum >> scale));
        UInt128 fraction = sum & unit_mask;
        *end++ = '.';
        do {  // at most 63 digits, as 2^-63 has; at least one, as the JSON's
            fraction *= 10;
            *end++ = char('0' + int(fraction >> scale));
            fraction &= unit_mask;
        } while (fraction);
        *end = '\0';
        if (std::size_t(end - text) + 1 > size)
            fail(PREFIX4FREE_BUFFER_TOO_SMALL, "the sum needs " + std::to_string(end - text + 1) + " bytes");
        std::copy(text, end + 1, buffer);
    });
}

std::size_t kernel_count() { return counter::all_kernels().size(); }

const char* kernel_name(std::size_t i) {
    return i < kernel_count() ? counter::kernel_name(counter::all_kernels()[i]) : nullptr;
}

int kernel_runs_here(std::size_t i) {
    return i < kernel_count() && counter::kernel_runs_here(counter::all_kernels()[i]);
}

const char* kernel_needs(std::size_t i) {
    // Kept per kernel so that the text outlives the call, as the C
    // interface's does.
    thread_local std::vector<std::string> needs;
    if (i >= kernel_count()) return nullptr;
    if (needs.empty())
        for (Kernel k : counter::all_kernels()) needs.push_back(counter::kernel_needs(k));
    return needs[i].c_str();
}

}  // namespace prefix4free::python::engine
