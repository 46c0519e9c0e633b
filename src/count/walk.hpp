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
#include "count/kernel.hpp"
#include "count/sieve.hpp"

// Count of each level, indexed by level; levels not counted hold 0.
using LevelCounts = std::array<std::uint64_t, count_config::max_level + 1>;

// The split depth used for a count to last_level.
int default_split_depth(int last_level);

// The subtrees: the words of the split depth, numbered from 0 in ascending
// order. Shard I of N owns the subtrees that shard_of assigns to I, and shard
// 0 also the levels down to the split depth.
std::uint64_t subtree_count(int split_depth);
std::uint64_t shard_of(std::uint64_t subtree, std::uint64_t shards);

struct CountJob {
    int last_level = count_config::default_levels;
    int split_depth = default_split_depth(count_config::default_levels);
    std::uint64_t shard = 0;
    std::uint64_t shards = 1;
    unsigned threads = 1;
    Kernel kernel = fastest_kernel();
};

// Progress of a running count, for the status line.
struct Progress {
    std::uint64_t subtrees = 0;  // subtrees of the shard
    std::atomic<std::uint64_t> subtrees_done{0};
    std::atomic<std::uint64_t> nodes_done{0};  // survivors found so far, all levels
};

// Counts levels 2 to job.last_level of the job's shard. While workers run,
// the calling thread calls observe (when given) about every interval_ms.
LevelCounts count_levels(const CountJob& job, const std::function<void(const Progress&)>& observe = {},
                         int interval_ms = count_config::status_interval_ms);

// One worker's walk below single split-depth words, with one kernel (which
// the processor must be able to run); exposed for the tests.
class SubtreeWalker {
public:
    SubtreeWalker(int split_depth, int last_level, Kernel kernel = Kernel::portable);
    // Adds the levels below word w of the split depth, whose survivors are
    // mask, to counts. Words must come in ascending order for speed only.
    void walk(std::uint64_t w, std::uint64_t mask, LevelCounts& counts);

private:
    int split_depth_;
    int last_level_;
    std::unique_ptr<KernelWalk> kernel_;
};

// Levels 2 to min(last_level, split_depth) and the survivors of every word
// of the split depth.
struct TopLevels {
    LevelCounts counts{};
    std::vector<std::uint64_t> roots;  // mask of subtree i
};
TopLevels walk_top(int split_depth, int last_level);
