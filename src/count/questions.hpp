// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The sequence's questions beside the counts of whole levels: membership
// (and why not), the members in a range (their count, the counts in K
// windows of it, the values themselves), the counting function, the n-th
// member, and the members next to any value. The members are the nodes of
// the tree the counts walk: value v of level d (2^(d-1) <= v < 2^d) is a
// member when its parent v >> 1 is and v is fourth-power-free.
//
// Every question on a range is a fold over the same pieces
// (count/range_plan.hpp), each walked by the count's kernels: counted, or
// its last level built and written out in order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "count/config.hpp"
#include "count/count_job.hpp"
#include "count/deeper_counts.hpp"
#include "count/kernels/kernel.hpp"

namespace prefix4free::counter {

// The values the questions take: 1 to 2^63 - 1, the levels 1 to 63.
inline constexpr std::uint64_t largest_value = (std::uint64_t(1) << 63) - 1;

// Whether a value is a member and, when not, why: its shortest prefix that
// is not fourth-power-free and the fourth power of the least prime that
// divides that prefix (1300 = 10100010100b: prefix 1010001b = 81 = 3^4).
struct Membership {
    bool member = true;
    std::uint64_t prefix = 0;  // of a non-member: the shortest failing prefix
    std::uint64_t prime = 0;   // of a non-member: the least p with p^4 | prefix
    std::uint64_t power = 0;   // p^4
};

// Any value from 1 to 2^64 - 1; tens of nanoseconds for most non-members,
// some microseconds for a 63-bit member (each prime's fourth power is
// tried only against the prefixes at least as large as it).
Membership membership(std::uint64_t n);
inline bool is_member(std::uint64_t n) { return membership(n).member; }

// The least member >= n and the greatest <= n (n from 0 to 2^64 - 1),
// none past either end: the members beside any value by descent from its
// shortest failing prefix, microseconds and no memory.
std::optional<std::uint64_t> next_member(std::uint64_t n);
std::optional<std::uint64_t> previous_member(std::uint64_t n);

// How a question runs: on threads worker threads (0: every processor this
// process may use), walked by kernel; and what the calling thread does
// meanwhile, as for a count: observe about every observe_ms with the work
// done (in pieces: subtrees and work both count them), stop_requested
// polled every config::stop_poll_ms, and once it is true the question ends
// by QuestionStopped, the workers finishing the pieces they are in. counts:
// whole levels' counts past the known ones, checked by checked_counts, used
// where a level would otherwise be counted (null: none).
struct RangeOptions {
    unsigned threads = 0;
    Kernel kernel = reference_kernel;
    std::function<void(const Progress&)> observe;
    int observe_ms = config::status_interval_ms;
    std::function<bool()> stop_requested;
    std::shared_ptr<const DeeperCounts> counts;
};

// Thrown by a question whose stop was requested. Not a Failure: no error.
struct QuestionStopped {
    std::string kept;  // what was saved to resume from, or why not; empty: nothing to save
};

// The members in [a, b], 1 <= a <= b <= largest_value (else a Failure with
// exit_usage). Whole levels come from the known counts (to level 57), from
// the options' counts, or are counted once per process and kept.
std::uint64_t count_range(std::uint64_t a, std::uint64_t b, const RangeOptions& options = {});
// The members <= n (1 <= n <= largest_value), the sequence's counting
// function.
inline std::uint64_t count_up_to(std::uint64_t n, const RangeOptions& options = {}) {
    return count_range(1, n, options);
}
// The members in each of `windows` equal windows of [a, b] (1 to b - a + 1
// of them), the last taking the remainder: window i starts at
// a + i * ((b - a + 1) / windows).
std::vector<std::uint64_t> count_windows(std::uint64_t a, std::uint64_t b, std::uint64_t windows,
                                         const RangeOptions& options = {});
// The refusal count_windows makes of a, b and windows, alone.
void check_windows(std::uint64_t a, std::uint64_t b, std::uint64_t windows);
// Where window i of count_windows starts, and its last value (the last
// window's is b).
std::uint64_t window_start(std::uint64_t a, std::uint64_t b, std::uint64_t windows, std::uint64_t i);
std::uint64_t window_last(std::uint64_t a, std::uint64_t b, std::uint64_t windows, std::uint64_t i);

// The members of [a, b] (as for count_range), ascending, made ready to be
// written: counted piece by piece (up to limit of them) on creation, then
// written by write() into memory of size() values, each thread writing
// (and so first touching) the pieces it found.
class RangeValues {
public:
    RangeValues(std::uint64_t a, std::uint64_t b, const RangeOptions& options,
                std::uint64_t limit = ~std::uint64_t(0));
    ~RangeValues();
    RangeValues(RangeValues&&) noexcept;
    // min(limit, the members of [a, b])
    std::uint64_t size() const;
    void write(std::uint64_t* out) const;

private:
    struct Pieces;
    std::unique_ptr<Pieces> pieces_;
};
std::vector<std::uint64_t> members_in(std::uint64_t a, std::uint64_t b, const RangeOptions& options = {});
// The first min(capacity, members of [a, b]) members written from out,
// ascending; returns how many. On one thread in one pass, no piece counted
// first (out must have room for capacity values); on more, as RangeValues.
std::uint64_t write_members(std::uint64_t a, std::uint64_t b, std::uint64_t* out, std::uint64_t capacity,
                            const RangeOptions& options = {});
// The members of [a, b], ascending, handed to chunk on the calling thread a
// batch of pieces at a time (at most config::value_batch values a thread)
// until it returns false.
void for_each_member(std::uint64_t a, std::uint64_t b,
                     const std::function<bool(const std::uint64_t*, std::size_t)>& chunk,
                     const RangeOptions& options = {});

// The most members there can be below 2^63: the known counts (and those
// given, the deepest of them bounding the levels past it), and past them
// each level at most twice the one before. n-th members past it are
// refused at once.
std::uint64_t most_members(const DeeperCounts* given = nullptr);
// The n-th member (n from 1: the first is 1): whole levels from their
// counts, then the subtrees of its level counted in order until they pass n
// (a level past the known counts: its count kept once they have all been
// counted), then down from that subtree's root to the member. A Failure
// with exit_usage for n 0 or past most_members(), and for n past the
// members below 2^63 once counted.
std::uint64_t nth_member(std::uint64_t n, const RangeOptions& options = {});

}  // namespace prefix4free::counter
