// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The sequence's questions beside the counts of whole levels: whether a
// value is a member (every binary prefix fourth-power-free), how many
// members lie in a range of values or up to one, which they are, and the
// n-th. The members are the nodes of the tree
// the counts walk: value v of level d (2^(d-1) <= v < 2^d) is a member when
// its parent v >> 1 is and v is fourth-power-free.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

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

// How a range is counted: on threads worker threads (0: every processor
// this process may use), its whole subtrees walked by kernel.
struct RangeOptions {
    unsigned threads = 0;
    Kernel kernel = reference_kernel;
};

// The members in [a, b], 1 <= a <= b <= largest_value (else a Failure with
// exit_usage). Whole levels come from the known counts (to level 56) or a
// count; within a level, the subtrees wholly inside are walked, those at
// the range's two ends walked with their root words masked, and the values
// below their roots along the two ends' paths counted node by node, each
// node's own subtree by the second method.
std::uint64_t count_range(std::uint64_t a, std::uint64_t b, const RangeOptions& options = {});
// The members <= n (1 <= n <= largest_value), the sequence's counting
// function.
inline std::uint64_t count_up_to(std::uint64_t n, const RangeOptions& options = {}) {
    return count_range(1, n, options);
}

// The members in [a, b] (as for count_range), ascending, handed to chunk
// on the calling thread in chunks (of the members among some 2^20
// consecutive values) until it returns false; sieved on threads threads (0:
// every processor this process may use), a batch of chunks at a time.
void for_each_member(std::uint64_t a, std::uint64_t b,
                     const std::function<bool(const std::uint64_t*, std::size_t)>& chunk, unsigned threads = 1);
std::vector<std::uint64_t> members_in(std::uint64_t a, std::uint64_t b, unsigned threads = 1);

// The n-th member (n from 1: the first is 1): whole levels from their
// counts (as count_range takes them), then the subtrees of its level
// counted in order until they pass n, then, from that subtree's root down,
// the nodes a few levels at a time. A Failure with exit_usage for n 0 or
// past the members below 2^63.
std::uint64_t nth_member(std::uint64_t n, const RangeOptions& options = {});

}  // namespace prefix4free::counter
