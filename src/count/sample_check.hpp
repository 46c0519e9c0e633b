// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The checks by the second method (count/recount/recount.hpp): a sample of a
// count's subtrees recounted after the walk (--sample-check), and a partial
// result's subtree totals recounted on any machine (--verify).
//
// Both draw their sample the same way, so that a seed repeats it: the
// candidates are the places (in the shard's ascending list of subtrees) of
// the non-empty subtrees; splitmix64, started from the seed, picks K of them
// by the first K steps of a Fisher-Yates shuffle (step j swaps place j with
// place j + next() mod (n - j)); the K picked are checked in ascending order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "count/count_job.hpp"
#include "count/partial_result.hpp"
#include "count/plan.hpp"
#include "count/splitmix64.hpp"

namespace prefix4free::counter {

// A seed from std::random_device, for a draw nobody chose.
std::uint64_t random_seed();

// K of the candidates, drawn from seed as above, ascending; all of them when
// K is at least their number.
std::vector<std::uint64_t> draw(std::vector<std::uint64_t> candidates, std::uint64_t k, std::uint64_t seed);

// The survivors among the values 64*word .. 64*word + 63 from the definition
// alone: a value is one when it and every prefix of it is fourth-power-free.
std::uint64_t word_by_definition(std::uint64_t word);

struct Sample {
    std::uint64_t size = 0, seed = 0;  // as asked
    std::uint64_t candidates = 0;      // non-empty subtrees of the shard
    std::vector<std::uint64_t> places;  // drawn, ascending
};

// The sample of plan's shard that --sample-check K with seed checks.
Sample draw_sample(const Plan& plan, std::uint64_t k, std::uint64_t seed);

// Recounts the sampled subtrees on threads threads and compares every level
// below the split with what the walk kept of them (finished.kept; a subtree
// that an earlier run finished without keeping its counts, from an older
// checkpoint or another draw, is walked again and its total compared with
// the one recorded). A difference throws a Failure (exit_disagreement)
// naming the subtree, the first level that differs and both counts; else the
// line saying what agreed. With progress_seconds (--progress) and standard
// error no terminal, a timestamped line every so often says how many are
// recounted: at level 56 the recount of 1000 takes minutes after the
// count's last line.
std::string check_sample(const Plan& plan, const Sample& sample, const FinishedSubtrees& finished,
                         unsigned threads, double progress_seconds = 0);

// --verify: recounts the subtrees of partial (all, or a sample of k drawn
// from seed) and compares their totals with the recorded ones, and for shard
// 0 the levels down to the split. An older format or a malformed part throws
// a Failure (exit_usage); a difference one with exit_disagreement. Returns
// the line saying what was checked.
std::string verify_partial(const Partial& partial, const std::string& name, std::optional<std::uint64_t> k,
                           std::uint64_t seed, unsigned threads);

}  // namespace prefix4free::counter
