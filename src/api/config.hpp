// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Fixed values of libprefix4free, each with its reason.

#include <cstddef>
#include <cstdint>

#include "prefix4free/prefix4free.h"

namespace prefix4free::api::config {

// Progress period when the options give 0: the counter's status line
// refreshes as often, which reads as live and costs nothing measurable.
inline constexpr double default_progress_seconds = 0.25;
// Longest progress period accepted: some eleven days, beyond any count's
// wish for news, and its milliseconds still fit the count's int.
inline constexpr double max_progress_seconds = 1e6;
// Shortest period the count's supervisor can keep: a millisecond.
inline constexpr int min_progress_ms = 1;

// sizeof(prefix4free_options) when its size field came in (1.1): the
// smallest a caller's struct can be. Fields added later (1.2's
// level_counts) start at it.
inline constexpr std::size_t first_options_size = offsetof(prefix4free_options, level_counts);

}  // namespace prefix4free::api::config
