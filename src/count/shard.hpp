#pragma once
// Partial results: what one shard of a count prints, and their merge.
//
// The text form, one item per line:
//   prefix4free-count partial <format version>
//   levels <last level>
//   split <split depth>
//   shard <I> of <N>
//   count <level> <count>        for each level 2 .. last level
//   end

#include <cstdint>
#include <string>
#include <vector>

#include "count/walk.hpp"

struct Partial {
    int version = count_config::shard_format_version;
    int last_level = 0;
    int split_depth = 0;
    std::uint64_t shard = 0;
    std::uint64_t shards = 1;
    LevelCounts counts{};
};

std::string format_partial(const Partial& partial);

// Reads the text of a partial result; a malformed one throws a Failure whose
// message starts with name.
Partial parse_partial(const std::string& text, const std::string& name);

// Reads and parses the named file.
Partial read_partial(const std::string& path);

// The counts of the whole from one partial result per shard, names[i] naming
// parts[i] in messages. Throws a Failure unless the parts are every shard of
// one count exactly once, in the same format.
LevelCounts merge_partials(const std::vector<Partial>& parts, const std::vector<std::string>& names);
