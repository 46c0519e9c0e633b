#pragma once
// Level expansion: one level of the tree from the previous one.

#include <cstddef>

#include "levels/config.hpp"
#include "common/fourth_power.hpp"
#include "common/int128.hpp"

// Builds level `level` from "prev.txt" into "array.txt" in the current
// directory, then renames "array.txt" to "prev.txt". Returns the count of
// the new level. Values are staged `capacity` at a time; a full batch is
// written and flushed before staging goes on.
Int128 expand_level(int level, std::size_t capacity = config::temp_capacity);
