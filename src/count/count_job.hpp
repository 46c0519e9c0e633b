// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The core types of a count: the job (what to count, how), and what the
// workers report while they count and hand over when they are done.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "count/config.hpp"
#include "count/kernels/kernel.hpp"
#include "count/level_counts.hpp"

namespace prefix4free::counter {

// The split level used for a count to last_level.
constexpr int default_split_level(int last_level) {
    return std::clamp(last_level - config::split_below_last, config::min_split_level, config::max_split_level);
}

struct CountJob {
    int last_level = config::default_levels;
    int split_level = 0;  // 0: default_split_level(last_level), as make_plan sets it
    std::uint64_t shard = 0;
    std::uint64_t shards = 1;
    unsigned threads = 1;  // 0: every processor, as make_plan sets it
    // Level whose words are dealt to the shards, 0 for the split level; a
    // split one deeper walks the same shard from other roots.
    int dealt_level = 0;
    std::uint64_t window_words = config::window_words;  // of each level's sieve
    Kernel kernel = reference_kernel;  // the command line's default is auto, the fastest here
    // Places in the shard's subtrees (as for shard_subtrees), ascending,
    // whose own counts the walk keeps for --sample-check to compare.
    std::vector<std::uint64_t> kept;
};

// A subtree total that a save from before the totals cannot tell.
inline constexpr std::uint64_t unknown_total = std::numeric_limits<std::uint64_t>::max();

// Progress of a running count, for the status line: the subtrees this run
// has to do (those an earlier run finished are not among them). Subtree
// sizes differ widely, but each is all but proportional to the survivors at
// its root, so the work is measured in root survivors.
struct Progress {
    std::uint64_t subtrees = 0;  // subtrees of the shard left at the start
    std::uint64_t work = 0;      // survivors at the roots of those subtrees
    std::atomic<std::uint64_t> subtrees_done{0};
    std::atomic<std::uint64_t> work_done{0};
    std::atomic<std::uint64_t> nodes_done{0};  // survivors found so far, all levels
};

// What a count has finished: which of the shard's subtrees (by their place
// in shard_subtrees) are done, and the sum of their counts. What a later
// check needs is kept besides: each finished subtree's total of nodes below
// the split level and its digest (a recount elsewhere compares those), and
// the whole counts of the kept places.
struct FinishedSubtrees {
    std::vector<std::uint8_t> done;  // empty: none done
    LevelCounts counts{};
    std::vector<std::uint64_t> totals;          // by place; unknown_total where not known
    std::vector<std::optional<std::uint64_t>> digests;  // by place (count/digest.hpp); none where not known
    std::map<std::uint64_t, LevelCounts> kept;  // by place
    std::uint64_t done_count() const;
};

// What the calling thread does while the workers count: show progress, save
// and stop. Every callback is optional and runs on the calling thread.
struct CountControl {
    FinishedSubtrees resume;  // what an earlier run of the same job finished
    std::function<void(const Progress&)> observe;
    int observe_ms = config::status_interval_ms;
    // Called with what is finished about every save_seconds; a Failure it
    // throws ends the count.
    std::function<void(const FinishedSubtrees&)> save;
    double save_seconds = config::default_checkpoint_seconds;
    // Called once at the end with everything finished; the counts are
    // returned after it, so it must not throw what would lose them.
    std::function<void(const FinishedSubtrees&)> last_save;
    // Called after each save and the last one, with the progress then.
    std::function<void(const Progress&)> saved;
    // Polled every stop_poll_ms; once true, stop is called with what is
    // finished and must end the process: workers are inside their subtrees.
    // Without a stop, the count ends instead: the workers finish the
    // subtrees they are in and take no more, and count_levels throws
    // CountStopped, so that a library's caller gets its thread back.
    std::function<bool()> stop_requested;
    std::function<void(const FinishedSubtrees&)> stop;
};

// Thrown by a count whose stop was requested without a stop callback: what
// was finished by then. Not a Failure: no error of the count's.
struct CountStopped {
    FinishedSubtrees finished;
};

}  // namespace prefix4free::counter
