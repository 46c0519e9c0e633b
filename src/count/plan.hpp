// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The plan of a count: what its job decides about the tree, worked out once
// and handed to everything that needs it (the workers, the checkpoint, the
// sample check, the partial result, --verify), so that none of them works
// out the split, the dealt level, the shard's subtrees or their roots again.

#include <cstdint>
#include <memory>
#include <vector>

#include "count/count_job.hpp"
#include "count/subtrees.hpp"

namespace prefix4free::counter {

class Plan {
public:
    // The plan of job as it stands (make_plan, count/core.hpp, checks and
    // completes a job first): its split level must be set.
    explicit Plan(const CountJob& job);

    const CountJob& job() const { return job_; }
    // The same plan, its walk keeping the counts of the subtrees at places
    // (ascending) for --sample-check, which draws them from this plan.
    Plan keeping(std::vector<std::uint64_t> places) const;
    int last_level() const { return job_.last_level; }
    int split_level() const { return job_.split_level; }
    // The level whose words are dealt to the shards: the split level, or
    // the one above it for a split one deeper (--double-check's second pass).
    int dealt_level() const { return dealt_level_; }
    // Whether the count goes below the dealt level: else the levels above
    // the subtrees are all of it, and the shard has no subtree to walk.
    bool walks_subtrees() const { return job_.last_level > dealt_level_; }
    // The levels counted with each subtree from its root, not above it: the
    // split level when the shards are dealt above it, else none (0).
    int root_level() const;

    // The shard's subtrees (numbers of split-level words, as subtree_count
    // numbers them), ascending; a subtree's place is its index here. Empty
    // when the count walks none.
    const std::vector<std::uint64_t>& subtrees() const { return subtrees_; }
    std::uint64_t word_of(std::uint64_t place) const { return first_word(job_.split_level) + subtrees_[place]; }

    // The levels above the subtrees and the roots of all of them, walked on
    // first use and kept (a merge reads thousands of parts and needs only
    // their subtrees).
    const UpperLevels& upper() const;
    std::uint64_t root_of(std::uint64_t place) const { return upper().roots[subtrees_[place]]; }

private:
    struct Upper;
    CountJob job_;
    int dealt_level_ = 0;
    std::vector<std::uint64_t> subtrees_;
    std::shared_ptr<Upper> upper_;
};

}  // namespace prefix4free::counter
