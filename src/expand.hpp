#pragma once
// Level expansion: one level of the tree from the previous one.

#include <cstddef>

#include "config.hpp"
#include "int128.hpp"

// True when no m^4 with m >= 2 divides k; true for every k <= 15, which
// includes 0 and the negative values.
bool is_fourth_power_free(Int128 k);

// Builds level `level` from "prev.txt" into "array.txt" in the current
// directory, then renames "array.txt" to "prev.txt". Returns the count of
// the new level. Values are staged `capacity` at a time; a full batch is
// written and flushed before staging goes on.
Int128 expand_level(int level, std::size_t capacity = config::temp_capacity);
