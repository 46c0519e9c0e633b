// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Partial results: what one shard of a count prints, for --merge to add up
// (count/merge.hpp).
//
// The text form, one item per line:
//   prefix4free-count partial <format version>
//   levels <last level>
//   split <split level>
//   shard <I> of <N>
//   kernels <name> ...           the kernels that counted it (version 3 on)
//   count <level> <count>        for each level 2 .. last level
//   end
//   checksum <16 hex digits>     FNV-1a (64 bits) of every byte before this line
//
// Version 1 had no checksum line; it is refused, naming the shard to count
// again, rather than taken unchecked into a published report. Version 2 is
// read, its kernels unrecorded.

#include <cstdint>
#include <string>

#include "count/count_job.hpp"
#include "count/counted_by.hpp"

namespace prefix4free::counter {

struct Partial {
    int version = config::shard_format_version;
    int last_level = 0;
    int split_level = 0;
    std::uint64_t shard = 0;
    std::uint64_t shards = 1;
    LevelCounts counts{};
    CountedBy counted_by;
};

// The partial result of job, whose counts the kernels of by counted.
Partial partial_of(const CountJob& job, const LevelCounts& counts, const CountedBy& by);

// The subtrees that the shard of partial owns (none for a count that ends
// at its split): what its counts below the split must come from.
std::uint64_t subtrees_of(const Partial& partial);

std::string format_partial(const Partial& partial);

// Reads the text of a partial result; a malformed one throws a Failure whose
// message starts with name, and so does one whose counts cannot be true: a
// level above its 2^(k-1) values or twice the level before, a shard other
// than 0 with counts down to the split, or counts below the split beyond
// what the shard's subtrees can hold.
Partial parse_partial(const std::string& text, const std::string& name);

// Reads and parses the named file.
Partial read_partial(const std::string& path);

}  // namespace prefix4free::counter
