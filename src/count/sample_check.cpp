// SPDX-License-Identifier: BSD-2-Clause
#include "count/sample_check.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <mutex>
#include <random>

#include "common/failure.hpp"
#include "common/fourth_power.hpp"
#include "common/stop_signal.hpp"
#include "common/task_pool.hpp"
#include "count/core.hpp"
#include "count/digest.hpp"
#include "count/kernels/kernel.hpp"
#include "count/recount/recount.hpp"
#include "count/rejected_input.hpp"
#include "common/batch_log.hpp"
#include "count/subtrees.hpp"

namespace prefix4free::counter {

namespace {

// subtree counts from the first word of the split level, so the word's own number is
// first_word(split_level) + subtree; both are given, the second being what the walker and the
// recount take.
std::string subtree_name(int split_level, std::uint64_t subtree) {
    return "subtree " + std::to_string(subtree) + " (word " + std::to_string(first_word(split_level) + subtree) +
           " of level " + std::to_string(split_level) + ")";
}

// Ends with a different exit code from reject_input, so that a caller can tell a wrong count from
// unusable input.
[[noreturn]] void disagree(const std::string& message) { throw Failure(message, config::exit_disagreement); }

// --progress during the recount, as during the count: a line when the
// recount starts, then every so many seconds the recounted subtrees and
// the time left.
class RecountLog {
public:
    RecountLog(double seconds, std::size_t subtrees) : log_(seconds), subtrees_(subtrees) {
        log_.write("sample check: recounting " + std::to_string(subtrees_) + " subtrees by the second method");
    }

    void show(std::size_t done) {
        // done is at least 1 here, as run_checks raises its count before reporting, so the
        // division below is sound. The last subtree gets no line, since nothing is left to
        // estimate.
        if (done == subtrees_ || !log_.due()) return;
        log_.write("sample check: " + std::to_string(done) + " of " + std::to_string(subtrees_) +
                   " subtrees recounted, about " +
                   as_duration(log_.elapsed() * double(subtrees_ - done) / double(done)) + " left");
    }

private:
    BatchLog log_;
    std::size_t subtrees_;
};

// Runs check(j) for j in [0, weights.size()) on up to threads threads, the
// heaviest first (a subtree's work follows its root's survivors), so that
// the threads end together rather than waiting on a large one taken last.
// Each check throws what it finds; the one of the lowest j wins, so that a
// run names the same subtree whatever the threads.
// After each check, done(number of checks done) runs under a lock.
void run_checks(const std::vector<int>& weights, unsigned threads, const std::function<void(std::size_t)>& check,
                const std::function<void(std::size_t)>& done = {}) {
    // threads must be at least 1, or the clamp below has its bounds reversed. With no weights the
    // pool still gets one thread and no check runs.
    const std::size_t n = weights.size();
    std::vector<std::size_t> order(n);
    for (std::size_t j = 0; j < n; ++j) order[j] = j;
    // Stable, so subtrees of equal weight keep the callers' order. Weights 5, 9, 5 give the order
    // 1, 0, 2.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return weights[a] > weights[b]; });
    std::mutex mutex;
    // n is above every j, so the first failure is taken whatever its place.
    std::size_t first_bad = n, checks_done = 0;
    std::exception_ptr error;
    TaskPool pool(unsigned(std::clamp<std::size_t>(n, 1, threads)));
    pool.run_all(n, [&](std::size_t at) {
        // A stop is answered between subtrees: the count is saved already.
        if (stop_signal() != 0) return;
        // at is a place in the order of work, j the caller's index; check and the choice of error
        // both go by j.
        const std::size_t j = order[at];
        try {
            check(j);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            // A failure does not stop the other checks, because a lower j may still be waiting.
            // With weights 5 and 9, j = 1 starts first; if both fail, the error of j = 0 replaces
            // it.
            if (j < first_bad) {
                first_bad = j;
                error = std::current_exception();
            }
        }
        // The lock in the handler ended with its block, so taking the mutex again cannot deadlock.
        // A failed check counts as done too.
        std::lock_guard<std::mutex> lock(mutex);
        ++checks_done;
        if (done) done(checks_done);
    });
    // Before the stop is looked at, so a disagreement already found is reported even when a signal
    // cut the run short.
    if (error) std::rethrow_exception(error);
    if (const int sig = stop_signal()) {
        print_error_line(config::program_name, std::string("stopped by ") + stop_signal_name(sig) +
                                                   " before the check by the second method was done; nothing printed");
        end_by_signal(sig);
    }
}

// What the walk kept of one sampled subtree, or walked again when it kept
// nothing (finished by an earlier run): then its total must be the recorded one.
LevelCounts walked_counts(const Plan& plan, const FinishedSubtrees& finished, std::uint64_t place) {
    if (const auto kept = finished.kept.find(place); kept != finished.kept.end()) return kept->second;
    const CountJob& job = plan.job();
    const std::uint64_t subtree = plan.subtrees()[place];
    const LevelCounts counts = count_subtree(plan, place, *walker_for(plan));
    const std::uint64_t total = nodes_below(counts, job.split_level, job.last_level);
    const std::uint64_t recorded = place < finished.totals.size() ? finished.totals[place] : unknown_total;
    if (recorded != unknown_total && recorded != total)
        disagree("--sample-check: " + subtree_name(job.split_level, subtree) + ", finished by an earlier run, " +
                 "holds " + std::to_string(total) + " nodes walked again, not the " + std::to_string(recorded) +
                 " recorded");
    const std::optional<std::uint64_t> digest =
        place < finished.digests.size() ? finished.digests[place] : std::nullopt;
    if (digest && *digest != digest_below(counts, job.split_level, job.last_level))
        disagree("--sample-check: " + subtree_name(job.split_level, subtree) + ", finished by an earlier run, " +
                 "walked again: its counts by level differ from the digest recorded");
    return counts;
}

void compare_subtree(const Plan& plan, const LevelCounts& walked, std::uint64_t place) {
    const CountJob& job = plan.job();
    const std::uint64_t subtree = plan.subtrees()[place], root = plan.root_of(place);
    const std::uint64_t defined = word_by_definition(first_word(job.split_level) + subtree);
    if (defined != root)
        disagree("--sample-check: " + subtree_name(job.split_level, subtree) + ": the walk's root holds " +
                 std::to_string(std::popcount(root)) + " values, the definition's " +
                 std::to_string(std::popcount(defined)));
    const LevelCounts recounted =
        recount::count_below_word(job.split_level, first_word(job.split_level) + subtree, defined, job.last_level);
    for (int d = job.split_level + 1; d <= job.last_level; ++d) {
        const std::size_t l = std::size_t(d);
        if (walked[l] != recounted[l])
            disagree("--sample-check: " + subtree_name(job.split_level, subtree) + " differs first on level " +
                     std::to_string(d) + ": the walk counted " + std::to_string(walked[l]) + ", the recount " +
                     std::to_string(recounted[l]));
    }
}

// Tests the value and every ancestor reached by halving, so a value falls with any of them: 33
// itself passes, but its parent 16 is 2^4, so 33 is not alive. The values 0 and 1 pass without a
// test.
bool alive_by_definition(std::uint64_t value) {
    for (; value > 1; value >>= 1)
        if (!is_fourth_power_free(Int128(value))) return false;
    return true;
}

// Shard 0's levels 2 to the split, recounted from the definition: the values
// below the first word one by one, then the second method from that word.
LevelCounts upper_by_definition(int split_level) {
    LevelCounts counts{};
    // The bit width is the level: 2 and 3 fall on level 2, 32 to 63 on level 6. Starting at 2
    // leaves the entry of level 1 at 0.
    for (std::uint64_t v = 2; v < 64; ++v)
        if (alive_by_definition(v)) ++counts[std::size_t(std::bit_width(v))];
    const int first = config::word_level;
    const LevelCounts below =
        recount::count_below_word(first, first_word(first), word_by_definition(first_word(first)), split_level);
    for (int d = first; d <= split_level; ++d) counts[std::size_t(d)] = below[std::size_t(d)];
    return counts;
}

void verify_upper_levels(const Partial& p, const std::string& name) {
    const LevelCounts upper = upper_by_definition(p.split_level);
    // The record may end above the split level; levels past its last one are not compared.
    for (int d = 2; d <= std::min(p.split_level, p.last_level); ++d)
        if (upper[std::size_t(d)] != p.counts[std::size_t(d)])
            disagree(name + ": level " + std::to_string(d) + " holds " + std::to_string(p.counts[std::size_t(d)]) +
                     ", recounted " + std::to_string(upper[std::size_t(d)]));
}

// Shard 0's levels 2 to the split, as the walk counted them, against the
// second method's own walk of them.
void check_upper_levels(const Plan& plan) {
    const LevelCounts recounted = recount::upper_levels(plan.split_level()).counts;
    for (int d = 2; d <= std::min(plan.split_level(), plan.last_level()); ++d)
        if (recounted[std::size_t(d)] != plan.upper().counts[std::size_t(d)])
            disagree("--sample-check: level " + std::to_string(d) + ": the walk counted " +
                     std::to_string(plan.upper().counts[std::size_t(d)]) + ", the second method " +
                     std::to_string(recounted[std::size_t(d)]));
}

std::string sample_text(std::uint64_t checked, std::uint64_t candidates) {
    return std::to_string(checked) + " of " + std::to_string(candidates) + " non-empty subtrees";
}

}  // namespace

std::uint64_t random_seed() {
    std::random_device device;
    // The shift binds tighter than the xor: the first draw fills the upper half, the second the
    // lower.
    return std::uint64_t(device()) << 32 ^ std::uint64_t(device());
}

// The first k steps of a Fisher-Yates shuffle: step j swaps in one of the places j to n-1, so no
// entry is drawn twice. With n = 5 and k = 2, step 0 picks among 0 to 4, step 1 among 1 to 4. The
// same seed and the same order of candidates give the same sample.
std::vector<std::uint64_t> draw(std::vector<std::uint64_t> candidates, std::uint64_t k, std::uint64_t seed) {
    const std::uint64_t n = candidates.size();
    // Keeps j below n, so the modulus n - j is never 0; an empty list gives an empty sample.
    k = std::min(k, n);
    SplitMix64 random(seed);
    for (std::uint64_t j = 0; j < k; ++j) std::swap(candidates[j], candidates[j + random.next() % (n - j)]);
    candidates.resize(k);
    // Ascending order makes the lowest index in run_checks the lowest place, so the failure
    // reported is that of the earliest subtree.
    std::sort(candidates.begin(), candidates.end());
    return candidates;
}

std::uint64_t word_by_definition(std::uint64_t word) {
    std::uint64_t mask = 0;
    for (std::uint64_t bit = 0; bit < 64; ++bit)
        if (alive_by_definition(64 * word + bit)) mask |= std::uint64_t(1) << bit;
    return mask;
}

Sample draw_sample(const Plan& plan, std::uint64_t k, std::uint64_t seed) {
    Sample sample;
    sample.size = k;
    sample.seed = seed;
    if (plan.subtrees().empty()) return sample;
    // The candidates from roots of the second method's own: a root that the
    // walk wrongly finds empty is drawn all the same.
    const std::vector<std::uint64_t> roots = recount::upper_levels(plan.split_level()).roots;
    std::vector<std::uint64_t> candidates;
    for (std::uint64_t place = 0; place < plan.subtrees().size(); ++place)
        if (roots[plan.subtrees()[place]] != 0) candidates.push_back(place);
    sample.candidates = candidates.size();
    sample.places = draw(std::move(candidates), k, seed);
    return sample;
}

std::string check_sample(const Plan& plan, const Sample& sample, const FinishedSubtrees& finished,
                         unsigned threads, double progress_seconds) {
    if (plan.job().shard == 0) check_upper_levels(plan);
    if (!sample.places.empty()) {
        RecountLog log(progress_seconds, sample.places.size());
        std::vector<int> weights;
        for (std::uint64_t place : sample.places) weights.push_back(std::popcount(plan.root_of(place)));
        run_checks(weights, threads, [&](std::size_t j) {
            const std::uint64_t place = sample.places[j];
            compare_subtree(plan, walked_counts(plan, finished, place), place);
        }, [&](std::size_t done) { log.show(done); });
    }
    return "sample check: " + sample_text(sample.places.size(), sample.candidates) +
           " recounted by the second method, all agree with the walk";
}

std::string verify_partial(const Partial& p, const std::string& name, std::optional<std::uint64_t> k,
                           std::uint64_t seed, unsigned threads) {
    if (p.version < 4) reject_input(name + ": " + what_partial_lacks(p));
    const std::string mismatch = totals_mismatch(p);
    if (!mismatch.empty()) disagree(name + ": " + mismatch);
    if (p.shard == 0) verify_upper_levels(p, name);
    const Plan plan = plan_of(p);
    std::vector<std::uint64_t> candidates;
    // A recorded total where this machine finds an empty root is a candidate too.
    for (std::uint64_t place = 0; place < plan.subtrees().size(); ++place)
        if (plan.root_of(place) != 0 || p.totals[place] != 0) candidates.push_back(place);
    const std::uint64_t n = candidates.size();
    const std::vector<std::uint64_t> places = k ? draw(std::move(candidates), *k, seed) : std::move(candidates);
    std::vector<int> weights;
    for (std::uint64_t place : places) weights.push_back(std::popcount(plan.root_of(place)));
    // A full recount holds every subtree's counts by level: their sums must
    // be the part's count lines below the split, which catch a count moved
    // between levels where no digest was recorded (format 4).
    std::vector<LevelCounts> by_place(k ? 0 : places.size());
    run_checks(weights, threads, [&](std::size_t j) {
        const std::uint64_t subtree = plan.subtrees()[places[j]];
        const std::uint64_t word = first_word(p.split_level) + subtree;
        const LevelCounts recounted =
            recount::count_below_word(p.split_level, word, word_by_definition(word), p.last_level);
        if (!k) by_place[j] = recounted;
        const std::uint64_t total = recount::total_below(recounted, p.split_level, p.last_level);
        if (total != p.totals[places[j]])
            disagree(name + ": " + subtree_name(p.split_level, subtree) + ": recorded total " +
                     std::to_string(p.totals[places[j]]) + ", recounted " + std::to_string(total));
        const std::uint64_t digest = recount::digest_below(recounted, p.split_level, p.last_level);
        if (p.version >= 5 && digest != p.digests[places[j]])
            disagree(name + ": " + subtree_name(p.split_level, subtree) + ": recorded digest " +
                     std::to_string(p.digests[places[j]]) + ", recounted " + std::to_string(digest) +
                     " (its counts by level differ from the recount's)");
    });
    for (int d = p.split_level + 1; !k && d <= p.last_level; ++d) {
        std::uint64_t sum = 0;
        for (const LevelCounts& counts : by_place) sum += counts[std::size_t(d)];
        if (sum != p.counts[std::size_t(d)])
            disagree(name + ": level " + std::to_string(d) + " holds " + std::to_string(p.counts[std::size_t(d)]) +
                     ", the recount of its subtrees " + std::to_string(sum));
    }
    return name + ": verified: " + sample_text(places.size(), n) + " of shard " + std::to_string(p.shard) + " of " +
           std::to_string(p.shards) + " recounted" + (p.shard == 0 ? ", and levels 2 to " +
           std::to_string(std::min(p.split_level, p.last_level)) : "") + ", all agree with its record";
}

}  // namespace prefix4free::counter
