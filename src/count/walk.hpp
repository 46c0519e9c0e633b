// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The count: a depth-first walk of the tree from 1, 64 values at a time.
//
// A word of depth d holds the survivors among the 64 values 64w .. 64w+63 of
// that depth; its children are words 2w and 2w+1 of depth d+1, each bit
// doubled and masked by the sieve. Words of the split depth are the roots of
// the subtrees that workers take in ascending order, so every worker meets
// each depth in ascending order too.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "count/config.hpp"
#include "count/kernels/kernel.hpp"
#include "count/kernels/sieve.hpp"

namespace prefix4free::counter {

// Count of each level, indexed by level; levels not counted hold 0.
using LevelCounts = std::array<std::uint64_t, config::max_level + 1>;

// The split depth used for a count to last_level.
int default_split_depth(int last_level);

// The subtrees: the words of the split depth, numbered from 0 in ascending
// order. Shard I of N owns the subtrees that shard_of assigns to I, and shard
// 0 also the levels down to the split depth.
std::uint64_t subtree_count(int split_depth);
std::uint64_t shard_of(std::uint64_t subtree, std::uint64_t shards);

struct CountJob {
    int last_level = config::default_levels;
    int split_depth = default_split_depth(config::default_levels);
    std::uint64_t shard = 0;
    std::uint64_t shards = 1;
    unsigned threads = 1;
    // Depth whose words are dealt to the shards, 0 for the split depth; a
    // split one deeper walks the same shard from other roots.
    int dealt_depth = 0;
    std::uint64_t window_words = config::window_words;  // of each depth's sieve
    Kernel kernel = fastest_kernel();
};

// The depth whose words decide the shard of a subtree.
int dealt_depth(const CountJob& job);

// The subtrees of the job's shard (numbers as for subtree_count), ascending.
std::vector<std::uint64_t> shard_subtrees(const CountJob& job);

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
// in shard_subtrees) are done, and the sum of their counts.
struct FinishedSubtrees {
    std::vector<std::uint8_t> done;  // empty: none done
    LevelCounts counts{};
    std::uint64_t done_count() const;
};

// What the calling thread does while the workers count: show progress, save
// and stop. Every callback is optional and runs on the calling thread.
struct CountControl {
    FinishedSubtrees resume;  // what an earlier run of the same job finished
    std::function<void(const Progress&)> observe;
    int observe_ms = config::status_interval_ms;
    // Called with what is finished about every save_seconds and at the end.
    std::function<void(const FinishedSubtrees&)> save;
    double save_seconds = config::default_checkpoint_seconds;
    // Polled every stop_poll_ms; once true, stop is called with what is
    // finished and must end the process: workers are inside their subtrees.
    std::function<bool()> stop_requested;
    std::function<void(const FinishedSubtrees&)> stop;
};

// Counts levels 2 to job.last_level of the job's shard. While workers run,
// the calling thread calls observe (when given) about every interval_ms.
LevelCounts count_levels(const CountJob& job, const std::function<void(const Progress&)>& observe = {},
                         int interval_ms = config::status_interval_ms);
LevelCounts count_levels(const CountJob& job, const CountControl& control);

// One worker's walk below single split-depth words, with one kernel (which
// the processor must be able to run); exposed for the tests.
class SubtreeWalker {
public:
    SubtreeWalker(int split_depth, int last_level, Kernel kernel = reference_kernel,
                  std::uint64_t window_words = config::window_words);
    // Adds the levels below word w of the split depth, whose survivors are
    // mask, to counts. Words must come in ascending order for speed only.
    void walk(std::uint64_t w, std::uint64_t mask, LevelCounts& counts);

private:
    int split_depth_;
    int last_level_;
    std::unique_ptr<KernelWalk> kernel_;
};

// The levels above the subtrees: the counts of levels 2 to
// min(last_level, split_depth), and the survivors of every word of the split
// depth, the subtrees' roots.
struct UpperLevels {
    LevelCounts counts{};
    std::vector<std::uint64_t> roots;  // mask of subtree i
};
UpperLevels walk_upper_levels(int split_depth, int last_level);

}  // namespace prefix4free::counter
