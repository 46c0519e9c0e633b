// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The counts of levels 2 to 57 as doc/count.md publishes them (section 11):
// levels 2 to 28 agree with prefix4free's level files, and every level to 57
// was counted twice, by two kernels and two splits, and agreed. Fixed here,
// the one copy that the self-test and the tests compare with, so that
// neither the walk nor the recount checks itself.

#include <cstdint>
#include <iterator>

namespace prefix4free::counter {

inline constexpr std::uint64_t known_counts[] = {
    2,         4,         8,         15,         29,         55,         105,        201,       383,
    733,       1401,      2678,      5119,       9784,       18701,      35738,      68307,     130554,
    249518,    476910,    911526,    1742191,    3329828,    6364282,    12163958,   23248894,  44435370,
    84928917,  162323924, 310247847, 592973523, 1133344093, 2166149038, 4140138802, 7913004604,
    15124044194, 28906431260, 55248564676, 105596014391, 201824577852, 385745244706, 737270929268,
    1409138360271, 2693271693130, 5147622566280, 9838598189317, 18804411787733, 35940679328871,
    68693051673272, 131292324886816, 250937673505932, 479614600859086, 916682465913125, 1752045792254268,
    3348667147410396, 6400273162449873,
};
inline constexpr int known_last_level = 57;
static_assert(std::size(known_counts) == known_last_level - 1);

// The count of level (2 to known_last_level).
constexpr std::uint64_t known_count(int level) { return known_counts[level - 2]; }

}  // namespace prefix4free::counter
