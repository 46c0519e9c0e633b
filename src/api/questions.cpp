// SPDX-License-Identifier: BSD-2-Clause
// The C interface's questions of the sequence beside the level counts:
// membership, the members beside a value, range counts and their windows,
// the values in a range (handed over in chunks or written into the
// caller's array) and the n-th member, each the core's
// (count/questions.hpp).

#include "prefix4free/prefix4free.h"

#include <algorithm>
#include <cxxabi.h>
#include <memory>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "api/guarded.hpp"
#include "api/progress_relay.hpp"
#include "count/core.hpp"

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

// The options' level counts checked as every front end's are; null when
// none are given.
std::shared_ptr<const counter::DeeperCounts> given_counts(const prefix4free_options& options) {
    if (!options.level_counts) {
        if (options.level_counts_last != 0)
            refuse(PREFIX4FREE_INVALID_ARGUMENT, "level_counts is NULL, but level_counts_last is " +
                                                     std::to_string(options.level_counts_last));
        return nullptr;
    }
    if (options.level_counts_last < 0 || options.level_counts_last > PREFIX4FREE_MAX_LEVEL)
        refuse(PREFIX4FREE_INVALID_ARGUMENT, "level_counts_last " + std::to_string(options.level_counts_last) +
                                                 " is outside 0 to " + std::to_string(PREFIX4FREE_MAX_LEVEL));
    counter::LevelCounts given{};
    std::copy(options.level_counts, options.level_counts + options.level_counts_last + 1, given.begin());
    return counter::checked_counts(given, "level_counts");
}

// A question reads the options' threads, kernel, progress callback (a true
// answer stops it, as it stops a count) and level counts; it cannot be
// sharded.
class Question {
public:
    explicit Question(const prefix4free_options* given)
        : options_(options_of(given)), relay_{options_, false, {}} {  // of any header's size, as a count reads them
        // The shard and threads by the count's own rule first (shard 5 of 1
        // is refused as a count refuses it).
        counter::CountJob job;
        job.threads = options_.threads;
        job.shard = options_.shard;
        job.shards = options_.shards;
        counter::checked_job(job);
        range_.kernel = kernel_of(options_.kernel);
        if (options_.shards > 1)
            refuse(PREFIX4FREE_INVALID_ARGUMENT,
                   "a question takes no shards (shards " + std::to_string(options_.shards) + ")");
        range_.threads = options_.threads;
        range_.counts = given_counts(options_);
        const int observe_ms = progress_ms(options_.progress_seconds);
        if (options_.progress) {
            range_.observe = [this](const counter::Progress& p) { relay_.observe(p); };
            range_.observe_ms = observe_ms;
            range_.stop_requested = [this] { return relay_.stop; };
        }
    }
    Question(const Question&) = delete;
    Question& operator=(const Question&) = delete;

    // ask(options) answered; stopped, the callback's exception told as its.
    template <typename Ask>
    auto ask(Ask&& ask) {
        try {
            return ask(std::as_const(range_));
        } catch (const counter::QuestionStopped&) {
            if (!relay_.thrown.empty()) refuse(PREFIX4FREE_STOPPED, relay_.thrown);
            throw;
        }
    }

private:
    prefix4free_options options_;
    ProgressRelay relay_;
    counter::RangeOptions range_;
};

}  // namespace

}  // namespace prefix4free::api

using namespace prefix4free::api;
namespace counter = prefix4free::counter;

extern "C" {

prefix4free_status prefix4free_membership_of(uint64_t n, prefix4free_membership* out) {
    return guarded([&] {
        prefix4free_membership& m = required(out, "out");
        m = prefix4free_membership{};
        check_value(n, "n");
        m = c_membership(counter::membership(n));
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
            const counter::Membership m = counter::membership(values[i]);
            if (members) members[i] = m.member ? 1 : 0;
            if (reasons) reasons[i] = c_membership(m);
        }
    });
}

prefix4free_status prefix4free_next_member(uint64_t n, uint64_t* member) {
    return guarded([&] {
        uint64_t& m = required(member, "member");
        m = counter::next_member(n).value_or(0);
    });
}

prefix4free_status prefix4free_previous_member(uint64_t n, uint64_t* member) {
    return guarded([&] {
        uint64_t& m = required(member, "member");
        m = counter::previous_member(n).value_or(0);
    });
}

prefix4free_status prefix4free_count_range(uint64_t a, uint64_t b, const prefix4free_options* options,
                                           uint64_t* count) {
    return guarded([&] {
        uint64_t& n = required(count, "count");
        n = 0;
        n = Question(options).ask([&](const counter::RangeOptions& range) { return counter::count_range(a, b, range); });
    });
}

prefix4free_status prefix4free_count_up_to(uint64_t n, const prefix4free_options* options, uint64_t* count) {
    return guarded([&] {
        uint64_t& c = required(count, "count");
        c = 0;
        check_value(n, "n");
        c = Question(options).ask([&](const counter::RangeOptions& range) { return counter::count_up_to(n, range); });
    });
}

prefix4free_status prefix4free_count_windows(uint64_t a, uint64_t b, uint64_t windows,
                                             const prefix4free_options* options, uint64_t* counts) {
    return guarded([&] {
        counter::check_windows(a, b, windows);  // before counts, which a refused count of windows may leave NULL
        required(counts, "counts");
        const std::vector<std::uint64_t> found = Question(options).ask(
            [&](const counter::RangeOptions& range) { return counter::count_windows(a, b, windows, range); });
        std::copy(found.begin(), found.end(), counts);
    });
}

prefix4free_status prefix4free_values(uint64_t a, uint64_t b, const prefix4free_options* options,
                                      prefix4free_values_fn chunk, void* user) {
    return guarded([&] {
        if (!chunk) refuse(PREFIX4FREE_INVALID_ARGUMENT, "chunk is NULL");
        bool stopped = false;
        std::string thrown;  // what the callback threw, when it did
        Question(options).ask([&](const counter::RangeOptions& range) {
            counter::for_each_member(a, b, [&](const std::uint64_t* values, std::size_t count) {
                // A C++ callback's exception stops the values, as a progress
                // callback's stops a count: the caller's fault, not the library's.
                try {
                    stopped = chunk(user, values, count) != 0;
                } catch (abi::__forced_unwind&) {
                    throw;  // a cancelled thread unwinds on
                } catch (const std::exception& e) {
                    thrown = std::string("the chunk callback threw an exception (") + e.what() +
                             "), which stopped the values";
                    stopped = true;
                } catch (...) {
                    thrown = "the chunk callback threw an exception of unknown type, which stopped the values";
                    stopped = true;
                }
                return !stopped;
            }, range);
        });
        if (!thrown.empty()) refuse(PREFIX4FREE_STOPPED, thrown);
        if (stopped) refuse(PREFIX4FREE_STOPPED, "the chunk callback stopped the values");
    });
}

prefix4free_status prefix4free_values_array(uint64_t a, uint64_t b, const prefix4free_options* options,
                                            uint64_t* values, size_t capacity, size_t* written) {
    return guarded([&] {
        size_t& n = required(written, "written");
        n = 0;
        if (capacity > 0) required(values, "values");
        Question(options).ask([&](const counter::RangeOptions& range) {
            n = size_t(counter::write_members(a, b, values, capacity, range));
        });
    });
}

prefix4free_status prefix4free_nth(uint64_t n, const prefix4free_options* options, uint64_t* value) {
    return guarded([&] {
        uint64_t& v = required(value, "value");
        v = 0;
        v = Question(options).ask([&](const counter::RangeOptions& range) { return counter::nth_member(n, range); });
    });
}

}  // extern "C"
