// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// --self-test: a build checked on the machine it runs on, in under a minute,
// before a long count is trusted to it: the kernels against counts known
// from elsewhere, the recount against brute force and the walk, and a
// count cut into shards and merged again.
#include <functional>
#include <string>

#include "count/level_counts.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

struct SelfTestOptions {
    unsigned threads = 1;
    // Each check's line as it finishes: "<name>: ok" or "<name>: FAILED (...)".
    std::function<void(const std::string&)> line;
    // For the tests only, never set by the command line: called with each
    // check's name and the counts it is about to compare, which it may
    // change to plant a failure.
    std::function<void(const std::string& check, LevelCounts& counted)> tamper;
};

// Runs every check; the number that failed.
int run_self_test(const SelfTestOptions& options);

// --self-test as the program runs it: every check, then, when any failed, a
// Failure with exit_disagreement naming how many.
void self_test_or_fail(const SelfTestOptions& options);

}  // namespace prefix4free::count_app
