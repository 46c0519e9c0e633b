// SPDX-License-Identifier: BSD-2-Clause
#include "count/count_levels.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/failure.hpp"
#include "common/task_pool.hpp"
#include "count/digest.hpp"
#include "count/kernels/kernel.hpp"

namespace prefix4free::counter {

namespace {

// Counts a plan by dealing its unfinished subtrees to worker threads while the calling thread
// supervises them. Each worker draws the next index from a shared atomic counter, counts that
// subtree with its own walker and merges the result under one mutex. The supervisor sleeps on a
// condition variable between status calls, saves and stop polls, and the workers are joined before
// a result or an error leaves run(). count_finished then adds the levels above the subtrees for
// shard 0.
std::uint64_t total_nodes(const LevelCounts& counts) {
    std::uint64_t n = 0;
    for (std::uint64_t c : counts) n += c;
    return n;
}

}  // namespace

namespace {

// The workers of one count, and the calling thread, which supervises them.
class SubtreeWorkers {
public:
    SubtreeWorkers(const Plan& plan, const CountControl& control)
        : plan_(plan), job_(plan.job()), control_(control), finished_(control.resume) {
        const std::uint64_t subtrees = plan.subtrees().size();
        if (finished_.done.empty()) finished_.done.assign(subtrees, 0);
        // Places mean something only within one shard's list of subtrees, and the loop below
        // indexes done by place, so the sizes must agree first.
        if (finished_.done.size() != subtrees) internal_error("resumed a count of another shard");
        finished_.totals.resize(subtrees, unknown_total);
        finished_.digests.resize(subtrees);
        for (std::uint64_t k = 0; k < subtrees; ++k)
            if (!finished_.done[k]) {
                // Ascending, as k is, which gives the workers their order. With done {1, 0, 1, 0}
                // this becomes {1, 3}, and progress covers just those two.
                unfinished_.push_back(k);
                progress_.work += std::uint64_t(std::popcount(plan.root_of(k)));
            }
        progress_.subtrees = unfinished_.size();
    }

    FinishedSubtrees run() {
        // Never more threads than subtrees. With nothing left to do there are no workers, and
        // supervise returns on its first pass unless a stop is requested.
        const std::uint64_t workers = std::min<std::uint64_t>(job_.threads, unfinished_.size());
        std::vector<std::thread> threads = start_threads(unsigned(workers), [this] { work(); });
        // A save that fails (a full disk, a stale FILE.new) ends the count:
        // the workers finish their subtrees and are joined before the error
        // goes on, as a joinable thread destroyed would abort the process.
        std::exception_ptr supervising;
        try {
            supervise(unsigned(threads.size()));
        } catch (...) {
            supervising = std::current_exception();
            // Puts the counter at the end, so that each worker's next draw is out of range and it
            // leaves after the subtree it is in.
            next_.store(unfinished_.size());
        }
        for (std::thread& t : threads) t.join();
        if (supervising) std::rethrow_exception(supervising);
        if (error_) std::rethrow_exception(error_);
        if (control_.last_save) {
            control_.last_save(finished_);
            if (control_.saved) control_.saved(progress_);
        }
        return finished_;
    }

private:
    using Clock = std::chrono::steady_clock;

    // Until the workers are done: the status, the saves and the stop.
    void supervise(unsigned workers) {
        const auto save_every = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(control_.save_seconds));
        const auto observe_every = std::chrono::milliseconds(control_.observe_ms);
        auto next_observe = Clock::now() + observe_every;
        auto next_save = Clock::now() + save_every;
        // Held wherever finished_ or finished_workers_ is read here. The wait releases it while
        // asleep, and the observe, save and stop callbacks run without it, on a copy where they
        // need the results, so that a slow save does not hold up the workers.
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (control_.stop_requested && control_.stop_requested()) {
                if (!control_.stop) throw CountStopped{finished_};  // run() joins the workers first
                const FinishedSubtrees snapshot = finished_;
                lock.unlock();
                control_.stop(snapshot);
                std::abort();  // stop must not return: the workers are still walking
            }
            if (finished_workers_ == workers) return;
            auto wake = control_.observe ? next_observe : Clock::time_point::max();
            if (control_.save) wake = std::min(wake, next_save);
            if (control_.stop_requested)
                wake = std::min(wake, Clock::now() + std::chrono::milliseconds(config::stop_poll_ms));
            // The cap of an hour keeps time_point::max, the value when no callback sets a time,
            // out of the wait. Waking early is harmless, as the loop looks at everything again.
            wake_.wait_until(lock, std::min(wake, Clock::now() + std::chrono::hours(1)));
            if (finished_workers_ == workers) continue;  // the stop is looked at once more
            const auto now = Clock::now();
            if (control_.observe && now >= next_observe) {
                next_observe = now + observe_every;
                lock.unlock();
                control_.observe(progress_);
                lock.lock();
            }
            if (control_.save && now >= next_save) {
                const FinishedSubtrees snapshot = finished_;
                lock.unlock();
                control_.save(snapshot);
                if (control_.saved) control_.saved(progress_);
                // Timed from the end of the save, so that one slower than the interval is not
                // followed at once by another.
                next_save = Clock::now() + save_every;
                lock.lock();
            }
        }
    }

    void work() {
        std::exception_ptr error;
        try {
            // One walker per worker, reused for all its subtrees. It is made inside the try, since
            // an exception leaving a thread would terminate the process.
            const std::unique_ptr<SubtreeWalker> walker = walker_for(plan_);
            for (;;) {
                // Each index goes to one worker. With 3 subtrees and 2 workers the draws are 0, 1
                // and 2, then 3 and 4 end the two loops. Relaxed order is enough, as unfinished_
                // is filled before the threads start.
                const std::uint64_t k = next_.fetch_add(1, std::memory_order_relaxed);
                if (k >= unfinished_.size()) break;
                LevelCounts local = count_subtree(plan_, unfinished_[k], *walker);
                const bool keep = std::binary_search(job_.kept.begin(), job_.kept.end(), unfinished_[k]);
                progress_.nodes_done.fetch_add(total_nodes(local), std::memory_order_relaxed);
                progress_.work_done.fetch_add(std::uint64_t(std::popcount(plan_.root_of(unfinished_[k]))),
                                              std::memory_order_relaxed);
                progress_.subtrees_done.fetch_add(1, std::memory_order_relaxed);
                std::lock_guard<std::mutex> lock(mutex_);
                // Counts, done mark, total and digest change under one lock, so a snapshot never
                // has a subtree marked done without its counts, which a resumed run would then
                // skip.
                for (std::size_t d = 0; d < local.size(); ++d) finished_.counts[d] += local[d];
                finished_.done[unfinished_[k]] = 1;
                finished_.totals[unfinished_[k]] = nodes_below(local, job_.split_level, job_.last_level);
                finished_.digests[unfinished_[k]] = digest_below(local, job_.split_level, job_.last_level);
                if (keep) finished_.kept[unfinished_[k]] = local;
            }
        } catch (...) {
            error = std::current_exception();
            next_.store(unfinished_.size());  // the others stop at their next subtree
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (error && !error_) error_ = error;
        // Counted after an error too, or supervise would wait for this worker without end.
        ++finished_workers_;
        wake_.notify_one();
    }

    const Plan& plan_;
    const CountJob& job_;
    const CountControl& control_;
    std::vector<std::uint64_t> unfinished_;  // places in the plan's subtrees not finished before
    Progress progress_;
    std::atomic<std::uint64_t> next_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    unsigned finished_workers_ = 0;
    FinishedSubtrees finished_;
    std::exception_ptr error_;
};

}  // namespace

std::uint64_t FinishedSubtrees::done_count() const {
    std::uint64_t n = 0;
    for (std::uint8_t d : done) n += d;
    return n;
}

std::unique_ptr<SubtreeWalker> walker_for(const Plan& plan) {
    const CountJob& job = plan.job();
    return make_subtree_walker(job.kernel, job.split_level, job.last_level, job.window_words);
}

LevelCounts count_subtree(const Plan& plan, std::uint64_t place, SubtreeWalker& walker, bool with_root) {
    LevelCounts counts{};
    const std::uint64_t root = plan.root_of(place);
    // Level 0 stands for a root that is not counted here. With split 20 and last level 30,
    // with_root puts the root's survivors at level 20; without it the plan's root_level decides.
    const int root_level = with_root && plan.split_level() <= plan.last_level() ? plan.split_level()
                                                                                : plan.root_level();
    if (root_level) counts[std::size_t(root_level)] = std::uint64_t(std::popcount(root));
    if (plan.split_level() < plan.last_level()) walker.walk(plan.word_of(place), root, counts);
    return counts;
}

FinishedSubtrees count_finished(const Plan& plan, const CountControl& control) {
    FinishedSubtrees finished;
    if (plan.walks_subtrees()) finished = SubtreeWorkers(plan, control).run();
    // These levels belong to no single subtree, so one shard alone adds them and a sum over the
    // shards has them once. They are added after the workers' last save: saved counts lack them,
    // and a resumed run does not add them twice.
    if (plan.job().shard == 0)
        for (int d = 0; d <= std::min(plan.dealt_level(), plan.last_level()); ++d)
            finished.counts[std::size_t(d)] += plan.upper().counts[std::size_t(d)];
    return finished;
}

}  // namespace prefix4free::counter
