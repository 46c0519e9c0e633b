// SPDX-License-Identifier: BSD-2-Clause
// The C interface's questions of the sequence beside the level counts:
// membership, range counts, the values in a range and the n-th member,
// each the core's (count/questions.hpp).

#include "prefix4free/prefix4free.h"

#include <cxxabi.h>
#include <exception>
#include <string>

#include "api/guarded.hpp"
#include "count/questions.hpp"

namespace prefix4free::api {

namespace {

void check_value(std::uint64_t n, const char* name) {
    if (n < 1 || n > counter::largest_value)
        refuse(PREFIX4FREE_INVALID_ARGUMENT,
               std::string(name) + " " + std::to_string(n) + " is outside 1 to 2^63-1");
}

prefix4free_membership c_membership(const counter::Membership& m) {
    return prefix4free_membership{m.member ? 1 : 0, m.prefix, m.prime, m.power};
}

// A range reads the options' threads and kernel; it cannot be sharded, and
// it calls no progress callback. Its shard and threads are checked first by
// the count's own rule (shard 5 of 1 is refused as a count refuses it).
counter::RangeOptions range_options(const prefix4free_options* given) {
    const prefix4free_options options = options_of(given);  // of any header's size, as a count reads them
    counter::CountJob job;
    job.threads = options.threads;
    job.shard = options.shard;
    job.shards = options.shards;
    counter::checked_job(job);
    counter::RangeOptions range;
    range.kernel = kernel_of(options.kernel);
    if (options.shards > 1)
        refuse(PREFIX4FREE_INVALID_ARGUMENT, "a range count takes no shards (shards " +
                                                 std::to_string(options.shards) + ")");
    range.threads = options.threads;
    return range;
}

}  // namespace

}  // namespace prefix4free::api

using namespace prefix4free::api;

extern "C" {

prefix4free_status prefix4free_membership_of(uint64_t n, prefix4free_membership* out) {
    return guarded([&] {
        prefix4free_membership& m = required(out, "out");
        m = prefix4free_membership{};
        check_value(n, "n");
        m = c_membership(prefix4free::counter::membership(n));
    });
}

prefix4free_status prefix4free_is_member_array(const uint64_t* values, size_t count, uint8_t* members,
                                               prefix4free_membership* reasons) {
    return guarded([&] {
        if (count == 0) return;
        required(values, "values");
        if (!members && !reasons) refuse(PREFIX4FREE_INVALID_ARGUMENT, "members and reasons are both NULL");
        for (size_t i = 0; i < count; ++i) check_value(values[i], ("values[" + std::to_string(i) + "]").c_str());
        for (size_t i = 0; i < count; ++i) {
            const prefix4free::counter::Membership m = prefix4free::counter::membership(values[i]);
            if (members) members[i] = m.member ? 1 : 0;
            if (reasons) reasons[i] = c_membership(m);
        }
    });
}

prefix4free_status prefix4free_count_range(uint64_t a, uint64_t b, const prefix4free_options* options,
                                           uint64_t* count) {
    return guarded([&] {
        uint64_t& n = required(count, "count");
        n = 0;
        n = prefix4free::counter::count_range(a, b, range_options(options));
    });
}

prefix4free_status prefix4free_count_up_to(uint64_t n, const prefix4free_options* options, uint64_t* count) {
    return guarded([&] {
        uint64_t& c = required(count, "count");
        c = 0;
        check_value(n, "n");
        c = prefix4free::counter::count_up_to(n, range_options(options));
    });
}

prefix4free_status prefix4free_values(uint64_t a, uint64_t b, const prefix4free_options* options,
                                      prefix4free_values_fn chunk, void* user) {
    return guarded([&] {
        if (!chunk) refuse(PREFIX4FREE_INVALID_ARGUMENT, "chunk is NULL");
        const prefix4free::counter::RangeOptions range = range_options(options);
        bool stopped = false;
        std::string thrown;  // what the callback threw, when it did
        prefix4free::counter::for_each_member(a, b, [&](const std::uint64_t* values, std::size_t count) {
            // A C++ callback's exception stops the values, as a progress
            // callback's stops a count: the caller's fault, not the library's.
            try {
                stopped = chunk(user, values, count) != 0;
            } catch (abi::__forced_unwind&) {
                throw;  // a cancelled thread unwinds on
            } catch (const std::exception& e) {
                thrown = std::string("the chunk callback threw an exception (") + e.what() + "), which stopped the values";
                stopped = true;
            } catch (...) {
                thrown = "the chunk callback threw an exception of unknown type, which stopped the values";
                stopped = true;
            }
            return !stopped;
        }, range.threads);
        if (!thrown.empty()) refuse(PREFIX4FREE_STOPPED, thrown);
        if (stopped) refuse(PREFIX4FREE_STOPPED, "the chunk callback stopped the values");
    });
}

prefix4free_status prefix4free_nth(uint64_t n, const prefix4free_options* options, uint64_t* value) {
    return guarded([&] {
        uint64_t& v = required(value, "value");
        v = 0;
        v = prefix4free::counter::nth_member(n, range_options(options));
    });
}

}  // extern "C"
