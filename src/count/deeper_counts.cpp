// SPDX-License-Identifier: BSD-2-Clause
#include "count/deeper_counts.hpp"

#include "count/known_counts.hpp"
#include "count/rejected_input.hpp"

namespace prefix4free::counter {

std::shared_ptr<const DeeperCounts> checked_counts(const LevelCounts& given, const std::string& source) {
    auto checked = std::make_shared<DeeperCounts>();
    checked->source = source;
    if (given[0] != 0) reject_input(source + ": level 0 holds " + std::to_string(given[0]) + ": levels start at 1");
    // The nearest level below that is known or given, and its count: a
    // level holds at most twice the one before, as each value has two
    // children.
    int below = 1;
    std::uint64_t below_count = 1;
    for (int level = 1; level <= config::max_level; ++level) {
        const std::uint64_t count = given[std::size_t(level)];
        const std::optional<std::uint64_t> known =
            level == 1 ? std::optional<std::uint64_t>(1)
                       : level <= known_last_level ? std::optional<std::uint64_t>(known_count(level)) : std::nullopt;
        if (count != 0 && known && count != *known)
            reject_input(source + ": level " + std::to_string(level) + " holds " + std::to_string(count) +
                         ", but its known count is " + std::to_string(*known));
        if (count != 0 && !known) {
            // 2^(level - below) times below_count, saturated: nothing in
            // 64 bits is above a bound past 2^64.
            std::uint64_t most = below_count;
            for (int d = below; d < level; ++d) most = most > ~std::uint64_t(0) / 2 ? ~std::uint64_t(0) : 2 * most;
            if (count > most)
                reject_input(source + ": level " + std::to_string(level) + " holds " + std::to_string(count) +
                             ", more than " + (level - below == 1 ? "twice" : "2^" + std::to_string(level - below) +
                                                                             " times") +
                             " level " + std::to_string(below) + "'s " + std::to_string(below_count) +
                             " allows");
            checked->counts[std::size_t(level)] = count;
        }
        if (count != 0 || known) {
            below = level;
            below_count = count != 0 ? count : *known;
        }
    }
    return checked;
}

}  // namespace prefix4free::counter
