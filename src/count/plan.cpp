// SPDX-License-Identifier: BSD-2-Clause
#include "count/plan.hpp"

#include <mutex>

namespace prefix4free::counter {

// Works out how a count is split once, at construction, and puts off the walk of the upper levels
// until first use; copies of a plan share that walk and its once-flag through one pointer.
struct Plan::Upper {
    std::once_flag walked;
    UpperLevels levels;
};

Plan::Plan(const CountJob& job) : job_(job), upper_(std::make_shared<Upper>()) {
    dealt_level_ = job_.dealt_level ? job_.dealt_level : job_.split_level;
    // dealt_level_ is set first because walks_subtrees() reads it.
    if (walks_subtrees()) subtrees_ = shard_subtrees(job_.split_level, dealt_level_, job_.shard, job_.shards);
}

Plan Plan::keeping(std::vector<std::uint64_t> places) const {
    Plan plan = *this;
    plan.job_.kept = std::move(places);
    return plan;
}

int Plan::root_level() const {
    return dealt_level_ < job_.split_level && job_.split_level <= job_.last_level ? job_.split_level : 0;
}

const UpperLevels& Plan::upper() const {
    std::call_once(upper_->walked, [this] { upper_->levels = walk_upper_levels(job_.split_level, job_.last_level); });
    return upper_->levels;
}

}  // namespace prefix4free::counter
