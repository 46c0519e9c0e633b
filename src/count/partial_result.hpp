// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Partial results: what one shard of a count prints, for --merge to add up
// (count_app/merge.hpp).
//
// The text form, one item per line (this is the one description of it;
// doc/count.md shows an example and points here):
//   prefix4free-count partial <format version>
//   levels <last level>
//   split <split level>
//   shard <I> of <N>
//   kernels <name> ...           the kernels that counted it (version 3 on)
//   count <level> <count>        for each level 2 .. last level
//   program <version>            the prefix4free-count that counted it (version 4 on,
//                                as are the lines below up to "end")
//   double-checked <0 or 1>      whether --double-check's two passes agreed on it
//   sample-checked <K> seed <S>  --sample-check K with seed S agreed (K 0: none)
//   subtrees <n>                 the shard's subtrees, then n times:
//   subtree <number> <total> <digest>
//                                the subtree's number (ascending), its nodes below the
//                                split level and their digest (count/digest.hpp), as the
//                                walk counted them; the digest from version 5 on
//   end
//   checksum <16 hex digits>     FNV-1a (64 bits) of every byte before this line
//
// Version 1 had no checksum line; it is refused, naming the shard to count
// again, rather than taken unchecked into a published report. Version 2 is
// read, its kernels unrecorded; versions 2 and 3 keep no subtree totals, so
// --verify cannot check them, and say nothing of the checks they passed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "count/count_job.hpp"
#include "count/counted_by.hpp"
#include "count/plan.hpp"

namespace prefix4free::counter {

struct Partial {
    int version = config::shard_format_version;
    int last_level = 0;
    int split_level = 0;
    std::uint64_t shard = 0;
    std::uint64_t shards = 1;
    LevelCounts counts{};
    CountedBy counted_by;
    std::string program = "unknown";  // the counting program's version; version 4 on
    bool double_checked = false;
    std::uint64_t sample_size = 0, sample_seed = 0;  // of --sample-check; size 0: none
    std::vector<std::uint64_t> totals;  // by place in the shard's subtrees; version 4 on
    std::vector<std::uint64_t> digests;  // by place (count/digest.hpp); version 5 on
    // The plan of the count it is of, as partial_of or parse_partial made it
    // (null: plan_of makes one from the fields above).
    std::shared_ptr<const Plan> plan;
};

// What an older format lacks, for a note beside a merge; empty for the
// current one.
std::string what_partial_lacks(const Partial& partial);

// Empty when the totals of partial add up to its counts below the split, and
// (version 5 on) its digests to the digest of those counts; else how they
// differ.
std::string totals_mismatch(const Partial& partial);

// The partial result of plan's shard, whose counts the kernels of by counted.
Partial partial_of(const Plan& plan, const LevelCounts& counts, const CountedBy& by);
// The same with each subtree's total, when every one is known.
Partial partial_of(const Plan& plan, const FinishedSubtrees& finished, const CountedBy& by);

// The plan of the count whose shard partial is: the one it was made or read
// with (its upper levels walked only when asked for).
Plan plan_of(const Partial& partial);

// The subtrees that the shard of partial owns (none for a count that ends
// at its split): what its counts below the split must come from.
std::uint64_t subtrees_of(const Partial& partial);

// The text of partial; one of the current version whose totals are not all
// known (a count resumed from an older checkpoint) is written in format 3,
// one whose digests are not, in format 4.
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
