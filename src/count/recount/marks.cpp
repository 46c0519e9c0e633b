// SPDX-License-Identifier: BSD-2-Clause
#include "count/recount/marks.hpp"

#include <algorithm>

#include "count/recount/primes.hpp"

namespace prefix4free::counter::recount {

namespace {

// The multiples of power (prime to 64) over one period of `power` words and
// a run more, and those of 16 in every word when with_16.
std::vector<std::uint64_t> period_of(std::uint64_t power, bool with_16) {
    std::vector<std::uint64_t> words(power + FixedMarks::run_words, with_16 ? 0x0001000100010001 : 0);
    for (std::uint64_t v = 0; v < 64 * words.size(); v += power) words[v / 64] |= std::uint64_t(1) << (v % 64);
    return words;
}

// The fixed patterns stop at 7^4; the carried primes start after it.
constexpr std::uint32_t first_carried_prime = 11;

// The least multiple of power at or after from; below from + power < 2^64
// for the levels to 63, where both are below 2^63.
std::uint64_t first_multiple(std::uint64_t from, std::uint64_t power) {
    return from + (power - from % power) % power;
}

// The halves of a child table for parent words (FixedMarks::parent_runs):
// period parent words and half a run more, two words each.
std::vector<std::uint64_t> halves_of(const std::vector<std::uint64_t>& child, std::uint64_t period) {
    std::vector<std::uint64_t> halves(2 * (period + FixedMarks::run_words / 2));
    for (std::size_t q = 0; q < halves.size() / 2; ++q)
        for (unsigned i = 0; i < 64; ++i) {
            const std::uint64_t word = child[(2 * q + i / 32) % period];
            halves[2 * q] |= (word >> (2 * (i % 32)) & 1) << i;
            halves[2 * q + 1] |= (word >> (2 * (i % 32) + 1) & 1) << i;
        }
    return halves;
}

}  // namespace

const FixedMarks::Tables& FixedMarks::tables() {
    static const Tables t = [] {
        Tables made{period_of(81, true), period_of(625, false), period_of(2401, false), {}, {}, {}};
        made.halves81 = halves_of(made.of81, 81);
        made.halves625 = halves_of(made.of625, 625);
        made.halves2401 = halves_of(made.of2401, 2401);
        return made;
    }();
    return t;
}

CarriedMarks::CarriedMarks(int level) {
    // Level `level` ends at 2^level; a p^4 at or past it divides none of its
    // values. p < 2^16, so p^4 fits in 64 bits.
    const std::uint64_t end = std::uint64_t(1) << level;
    for (std::uint32_t p : own_primes()) {
        if (p < first_carried_prime) continue;
        const std::uint64_t p2 = std::uint64_t(p) * p;
        if (p2 * p2 >= end) break;
        carried_.push_back({p2 * p2, 0});
    }
}

std::uint64_t CarriedMarks::struck_children(std::uint64_t parent_word, const std::uint64_t* parent, std::size_t n) {
    const std::uint64_t from = 128 * parent_word, to = from + 128 * std::uint64_t(n);
    start_block(from);
    hits_.clear();
    for (Carried& c : carried_) {
        for (; c.next < to; c.next += c.power) {
            const std::uint64_t at = (c.next - from) / 2;
            if ((parent[at / 64] >> (at % 64) & 1) != 0 && !FixedMarks::marks(c.next)) hits_.push_back(c.next);
        }
    }
    end_ = to;
    // A value that two p^4 divide is struck once.
    std::sort(hits_.begin(), hits_.end());
    return std::uint64_t(std::unique(hits_.begin(), hits_.end()) - hits_.begin());
}

void CarriedMarks::start_block(std::uint64_t from) {
    // A block before the last one's end may hold multiples already passed;
    // one past it, multiples between the two that nothing struck.
    const bool back = from < end_;
    for (Carried& c : carried_)
        if (back || c.next < from) c.next = first_multiple(from, c.power);
}

std::uint64_t CarriedMarks::strike(std::uint64_t first_word, std::uint64_t* bits, std::size_t n) {
    const std::uint64_t from = 64 * first_word, to = from + 64 * std::uint64_t(n);
    start_block(from);
    std::uint64_t struck = 0;
    for (Carried& c : carried_) {
        for (; c.next < to; c.next += c.power) {
            const std::uint64_t at = c.next - from, bit = std::uint64_t(1) << (at % 64);
            struck += (bits[at / 64] & bit) != 0;
            bits[at / 64] &= ~bit;
        }
    }
    end_ = to;
    return struck;
}

}  // namespace prefix4free::counter::recount
