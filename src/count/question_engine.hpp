// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The engine of the questions (count/questions.hpp): the pieces of a range
// as tasks, walked by the count's kernels on the threads, the calling
// thread observing and polling for a stop. Internal to the questions and
// their resumable tallies (count/question_tally.hpp).

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/failure.hpp"
#include "common/task_pool.hpp"
#include "count/core.hpp"
#include "count/known_counts.hpp"
#include "count/questions.hpp"
#include "count/range_plan.hpp"

namespace prefix4free::counter::engine {

[[noreturn]] inline void refuse(const std::string& message) { throw Failure(message, config::exit_usage); }

inline int level_of(std::uint64_t v) { return std::bit_width(v); }

inline void check_range(std::uint64_t a, std::uint64_t b) {
    if (a < 1 || b > largest_value || a > b)
        refuse("the range [" + std::to_string(a) + ", " + std::to_string(b) + "] is not within 1 <= A <= B <= 2^63-1");
}

// The counts of whole levels past the known ones that this process has
// made, kept: a question that reaches such a level pays for it once.
class KeptCounts {
public:
    std::optional<std::uint64_t> find(int level) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = counts_.find(level);
        if (it == counts_.end()) return std::nullopt;
        return it->second;
    }
    void keep(int level, std::uint64_t count) {
        const std::lock_guard<std::mutex> lock(mutex_);
        counts_[level] = count;
    }

private:
    std::mutex mutex_;
    std::map<int, std::uint64_t> counts_;
};

inline KeptCounts& kept_counts() {
    static KeptCounts kept;
    return kept;
}

// Known, given with the question (counts of a deeper count), or kept.
inline std::optional<std::uint64_t> count_if_known(int level, const DeeperCounts* given) {
    if (level == 1) return 1;
    if (level <= known_last_level) return known_count(level);
    if (given)
        if (const std::optional<std::uint64_t> count = given->at(level)) return count;
    return kept_counts().find(level);
}

// Walkers that no worker holds, kept for the next: making one (its sieves'
// windows, the pattern in the last levels' windows, every prime's next
// multiple) costs more than a narrow piece's walk, and a caller's calls
// tend to meet the same levels. A walker serves its walks in any order
// (kernel.hpp), so one kept from another call, at other words, counts as
// a new one would. At most config::idle_walkers, the oldest given back
// freed first.
class IdleWalkers {
public:
    struct Key {
        Kernel kernel;
        int last, start;
        WalkerUse use;
        auto operator<=>(const Key&) const = default;
    };

    std::unique_ptr<SubtreeWalker> take(const Key& key) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // The last given back: its windows the likeliest still cached.
            for (auto it = idle_.rbegin(); it != idle_.rend(); ++it)
                if (it->key == key) {
                    std::unique_ptr<SubtreeWalker> walker = std::move(it->walker);
                    idle_.erase(std::next(it).base());
                    return walker;
                }
        }
        return make_subtree_walker(key.kernel, key.start, key.last, config::window_words, key.use);
    }

    void give(const Key& key, std::unique_ptr<SubtreeWalker> walker) {
        std::unique_ptr<SubtreeWalker> oldest;  // freed after the lock
        const std::lock_guard<std::mutex> lock(mutex_);
        if (idle_.size() >= config::idle_walkers) {
            oldest = std::move(idle_.front().walker);
            idle_.pop_front();
        }
        idle_.push_back({key, std::move(walker)});
    }

private:
    struct Idle {
        Key key;
        std::unique_ptr<SubtreeWalker> walker;
    };
    std::mutex mutex_;
    std::deque<Idle> idle_;  // in the order given back
};

inline IdleWalkers& idle_walkers() {
    static IdleWalkers idle;
    return idle;
}

// The plans of the levels questions meet, kept between questions: a plan
// walks its levels above the subtrees (some 3 MiB and milliseconds from
// level 38 on), which a question of a few milliseconds would otherwise
// spend anew on every call.
class KeptPlans {
public:
    std::shared_ptr<const Plan> plan(int level, unsigned threads, Kernel kernel) {
        const Key key{level, threads, kernel};
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = kept_.begin(); it != kept_.end(); ++it)
                if (it->key == key) {
                    std::shared_ptr<const Plan> plan = it->plan;
                    kept_.splice(kept_.end(), kept_, it);  // the most recent last
                    return plan;
                }
        }
        CountJob job;
        job.last_level = level;
        job.threads = threads;
        job.kernel = kernel;
        auto plan = std::make_shared<const Plan>(make_plan(job));
        plan->upper();  // walked here, before any thread reads it
        std::shared_ptr<const Plan> oldest;  // freed after the lock
        const std::lock_guard<std::mutex> lock(mutex_);
        if (kept_.size() >= config::kept_plans) {
            oldest = std::move(kept_.front().plan);
            kept_.pop_front();
        }
        kept_.push_back({key, plan});
        return plan;
    }

private:
    struct Key {
        int level;
        unsigned threads;
        Kernel kernel;
        bool operator==(const Key&) const = default;
    };
    struct Kept {
        Key key;
        std::shared_ptr<const Plan> plan;
    };
    std::mutex mutex_;
    std::list<Kept> kept_;
};

inline KeptPlans& kept_plans() {
    static KeptPlans kept;
    return kept;
}

// One worker's walkers, one per last level, start level and use met, taken
// from the idle ones and given back when it ends.
class Walkers {
public:
    explicit Walkers(Kernel kernel) : kernel_(kernel) {}
    Walkers(const Walkers&) = delete;
    Walkers& operator=(const Walkers&) = delete;
    ~Walkers() {
        // (Also while a worker's exception unwinds: a walker that cannot be
        // kept, for want of memory, is freed instead.)
        for (auto& [key, walker] : walkers_) {
            try {
                idle_walkers().give(key, std::move(walker));
            } catch (const std::bad_alloc&) {
            }
        }
    }
    SubtreeWalker& at(int last, int start, WalkerUse use) {
        const IdleWalkers::Key key{kernel_, last, start, use};
        std::unique_ptr<SubtreeWalker>& w = walkers_[key];
        if (!w) w = idle_walkers().take(key);
        return *w;
    }

private:
    Kernel kernel_;
    std::map<IdleWalkers::Key, std::unique_ptr<SubtreeWalker>> walkers_;
};

// A piece of work: a piece of a level's part.
struct Task {
    const LevelPart* part;
    RangePiece piece;
};

// The values of word's bits from out; returns the end.
std::uint64_t* put_bits(std::uint64_t word, std::uint64_t bits, std::uint64_t* out);
// The members of the task's level below its piece; a run's places stop
// being walked once stop is set (the count is then of no use). use: the
// walker that counts them. A count's has the tail, a values walker none:
// it walks more nodes, but has fewer sieves, each to set to the walk's
// place on the first walk of a question (every prime's next multiple, a
// division each): the values' counts, a question's few milliseconds,
// cost it less (10^8 values on 15 threads near 2^62: 5.5 -> 2.0 ms).
std::uint64_t count_task(const Task& task, Walkers& walkers, const std::atomic<bool>& stop,
                         WalkerUse use = WalkerUse::counts);
// The task's members written from out, ascending; returns the end. stream:
// by stores that bypass the caches where the target has them (see
// worth_streaming).
std::uint64_t* write_task(const Task& task, Walkers& walkers, std::uint64_t* out, bool stream = false);
// Whether values written at once on threads threads are so many that they
// go to memory by stores that bypass the caches.
inline bool worth_streaming(std::uint64_t values, unsigned threads) {
    return values >= config::streamed_values_least && threads >= config::streamed_values_threads;
}
// Whether a task is so small that walking it costs less than starting a
// thread.
bool small_task(const Task& task);

// What one question shares among its steps: its options, the plans of the
// levels it meets (made once each), its progress and its stop.
class Question {
public:
    explicit Question(const RangeOptions& options)
        : options_(options), threads_(options.threads ? options.threads : available_processors()) {
        if (threads_ > config::max_threads)
            refuse("threads " + std::to_string(threads_) + " is above " + std::to_string(config::max_threads));
    }

    unsigned threads() const { return threads_; }
    const RangeOptions& options() const { return options_; }

    // The part of level in [lo, hi], kept as long as the question.
    const LevelPart& part(int level, std::uint64_t lo, std::uint64_t hi) {
        return parts_.emplace_back(level_part(level, lo, hi, plan(level)));
    }

    // The part's pieces as tasks, in order: runs in takes of `places`, and
    // then, when they are too few for the threads, the largest cut.
    std::vector<Task> tasks(const LevelPart& part, std::uint64_t places = config::range_places_per_piece) {
        std::vector<Task> tasks;
        for (const RangePiece& piece : runs_cut(part.pieces, places)) tasks.push_back({&part, piece});
        return threads_ > 1 ? cut_largest(std::move(tasks), config::range_pieces_per_thread * threads_) : tasks;
    }

    // The largest (the highest level's) of tasks cut in place, until there
    // are `enough` or all are small.
    static std::vector<Task> cut_largest(std::vector<Task> tasks, std::size_t enough) {
        while (tasks.size() < enough) {
            auto largest = tasks.end();
            for (auto it = tasks.begin(); it != tasks.end(); ++it)
                if (!small_task(*it) && it->piece.level < it->part->level &&
                    (largest == tasks.end() || it->piece.level < largest->piece.level))
                    largest = it;
            if (largest == tasks.end()) break;
            std::vector<Task> cut;
            for (const RangePiece& piece : cut_piece(*largest->part, largest->piece))
                cut.push_back({largest->part, piece});
            const auto at = tasks.erase(largest);
            tasks.insert(at, cut.begin(), cut.end());
        }
        return tasks;
    }

    // The task holding the k-th member of tasks, in order (k within it and
    // its count): they are counted on the threads in order, and no more are
    // taken once those from the first hold k. None when all hold fewer:
    // then *total is how many they hold.
    struct Found {
        std::size_t index;
        std::uint64_t k, count;
    };
    // With precounted, the tasks it names are not walked again; with
    // record, each task's count is handed to it as it ends (never the
    // count of a task cut short).
    std::optional<Found> find_in_order(const std::vector<Task>& tasks, std::uint64_t k, std::uint64_t* total,
                                       const std::map<std::uint64_t, std::uint64_t>* precounted = nullptr,
                                       const std::function<void(std::size_t, std::uint64_t)>& record = {}) {
        std::vector<std::uint64_t> counts(tasks.size());
        std::vector<std::uint8_t> done(tasks.size());
        std::mutex mutex;
        std::size_t counted = 0;  // the tasks from the first all counted
        std::uint64_t before = 0;
        std::optional<Found> found;
        std::atomic<bool> enough{false};
        auto advance = [&] {
            for (; !found && counted < tasks.size() && done[counted]; ++counted) {
                if (k <= before + counts[counted]) {
                    found = Found{counted, k - before, counts[counted]};
                    enough = true;
                } else {
                    before += counts[counted];
                }
            }
        };
        std::vector<std::size_t> todo;
        if (precounted)
            for (const auto& [i, n] : *precounted) {
                counts[i] = n;
                done[i] = 1;
            }
        advance();
        for (std::size_t i = 0; i < tasks.size() && !found; ++i)
            if (!done[i]) todo.push_back(i);
        std::vector<Task> walked;
        for (const std::size_t i : todo) walked.push_back(tasks[i]);
        for_each_task(walked, [&](std::size_t j, Walkers& walkers) {
            const std::size_t i = todo[j];
            const std::uint64_t n = count_task(tasks[i], walkers, enough);
            progress_.nodes_done.fetch_add(n, std::memory_order_relaxed);
            const std::lock_guard<std::mutex> lock(mutex);
            const bool whole = !enough.load() && !stop_.load();
            if (record && whole) record(i, n);
            counts[i] = n;
            done[i] = 1;
            advance();
        }, &enough);
        if (!found && total) *total = before;
        return found;
    }

    // Every task counted on the threads, each count handed to counted(i,
    // count) under a lock as its task ends; never the count of a task that
    // a stop cut short.
    void count_each(const std::vector<Task>& tasks, const std::function<void(std::size_t, std::uint64_t)>& counted) {
        std::mutex mutex;
        for_each_task(tasks, [&](std::size_t i, Walkers& walkers) {
            const std::uint64_t n = count_task(tasks[i], walkers, stop_);
            progress_.nodes_done.fetch_add(n, std::memory_order_relaxed);
            if (stop_.load()) return;  // n may lack the places not walked
            const std::lock_guard<std::mutex> lock(mutex);
            counted(i, n);
        });
    }

    // What the calling thread does besides observing while workers count,
    // every config::stop_poll_ms or so: a save of what is done (null: none).
    void on_tick(std::function<void()> tick) { tick_ = std::move(tick); }
    // Ends the tasks in hand as a stop would (QuestionStopped).
    void request_stop() { stop_ = true; }

    // Every task's count, on the threads, by walkers for use.
    std::vector<std::uint64_t> count_all(const std::vector<Task>& tasks, WalkerUse use = WalkerUse::counts) {
        std::vector<std::uint64_t> counts(tasks.size());
        for_each_task(tasks, [&](std::size_t i, Walkers& walkers) {
            counts[i] = count_task(tasks[i], walkers, stop_, use);
            progress_.nodes_done.fetch_add(counts[i], std::memory_order_relaxed);  // the status line's rate: members
        });
        return counts;
    }

    // body(i, walkers) for every task, on the threads (on this one alone
    // when all are small), the calling thread observing and polling for a
    // stop; QuestionStopped once stopped, or the first exception a worker
    // threw.
    // With enough, no task is taken once it is set.
    void for_each_task(const std::vector<Task>& tasks, const std::function<void(std::size_t, Walkers&)>& body,
                       const std::atomic<bool>* enough = nullptr) {
        if (tasks.empty()) return;
        progress_.subtrees = progress_.work = tasks.size();
        progress_.subtrees_done = progress_.work_done = 0;
        std::atomic<std::size_t> next{0};
        auto work = [&](Walkers& walkers) {
            for (std::size_t i; !stop_.load(std::memory_order_relaxed) &&
                                !(enough && enough->load(std::memory_order_relaxed)) &&
                                (i = next.fetch_add(1)) < tasks.size();) {
                body(i, walkers);
                progress_.subtrees_done.fetch_add(1, std::memory_order_relaxed);
                progress_.work_done.fetch_add(1, std::memory_order_relaxed);
            }
        };
        // A few small tasks cost less than a thread's start, and take no
        // longer than a stop may wait.
        if (tasks.size() <= config::range_inline_tasks && std::all_of(tasks.begin(), tasks.end(), small_task)) {
            if (asked_to_stop()) throw QuestionStopped{};
            Walkers walkers(options_.kernel);
            work(walkers);
            return;
        }
        supervise(unsigned(std::min<std::size_t>(threads_, tasks.size())), work);
    }

    // A whole level's count: known, given, kept, or counted as a count
    // counts it (and then kept).
    std::uint64_t level_count(int level) {
        if (const std::optional<std::uint64_t> known = count_if_known(level, options_.counts.get())) return *known;
        CountControl control;
        control.observe = options_.observe;
        control.observe_ms = options_.observe_ms;
        control.stop_requested = options_.stop_requested;
        FinishedSubtrees finished;
        try {
            finished = count_plan(*plan(level), control);
        } catch (const CountStopped&) {
            throw QuestionStopped{};
        }
        for (int d = known_last_level + 1; d <= level; ++d) kept_counts().keep(d, finished.counts[std::size_t(d)]);
        return finished.counts[std::size_t(level)];
    }

private:
    std::shared_ptr<const Plan> plan(int level) {
        if (level <= config::word_level) return nullptr;
        std::shared_ptr<const Plan>& plan = plans_[level];
        if (!plan) plan = kept_plans().plan(level, threads_, options_.kernel);
        return plan;
    }

    bool asked_to_stop() const { return options_.stop_requested && options_.stop_requested(); }

    void supervise(unsigned threads, const std::function<void(Walkers&)>& work) {
        std::mutex mutex;
        std::condition_variable finished_one;
        std::size_t finished = 0;
        std::exception_ptr failed;
        auto body = [&] {
            try {
                Walkers walkers(options_.kernel);
                work(walkers);
            } catch (...) {
                stop_ = true;
                const std::lock_guard<std::mutex> lock(mutex);
                if (!failed) failed = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(mutex);
            ++finished;
            finished_one.notify_all();
        };
        Crew crew = start_crew(threads, body);
        const unsigned started = crew.size();
        using Clock = std::chrono::steady_clock;
        const auto observe_every = std::chrono::milliseconds(std::max(1, options_.observe_ms));
        auto next_observe = Clock::now() + observe_every;
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (finished < started) {
                finished_one.wait_for(lock, std::chrono::milliseconds(config::stop_poll_ms));
                lock.unlock();
                // The callbacks run without the lock: they may take long.
                if (!stop_ && asked_to_stop()) stop_ = true;
                if (tick_) tick_();
                if (options_.observe && Clock::now() >= next_observe) {
                    next_observe = Clock::now() + observe_every;
                    options_.observe(progress_);
                }
                lock.lock();
            }
        }
        crew.wait();  // the last bodies' ends, which still touch this frame
        if (failed) std::rethrow_exception(failed);
        if (stop_) throw QuestionStopped{};
    }

    RangeOptions options_;
    unsigned threads_;
    std::map<int, std::shared_ptr<const Plan>> plans_;
    std::deque<LevelPart> parts_;
    Progress progress_;
    std::atomic<bool> stop_{false};
    std::function<void()> tick_;
};

// What a resumable n-th has done (count/question_tally.hpp saves it): the
// whole levels past the known counts that it counted, and the search of
// the level that holds the member: its tasks (cut as a tally cuts them)
// and the members of those counted. The workers record under mutex; saves
// read under it.
struct NthProgress {
    std::mutex mutex;
    std::map<int, std::uint64_t> levels;
    int level = 0;  // of the search; 0: none begun
    bool descending = false;
    std::uint64_t tasks = 0, grid = 0;
    std::map<std::uint64_t, std::uint64_t> counted;
};

// The n-th member on question's plans, as nth_member finds it, keeping
// progress (null: none) and resuming from what it holds.
std::uint64_t nth_member_in(Question& question, std::uint64_t n, NthProgress* progress);

// The digest of how tasks are cut: a save of other tasks is of another
// question.
std::uint64_t tasks_digest(const std::vector<Task>& tasks);

// A part's pieces cut to about `enough` tasks, whatever the threads.
std::vector<Task> fixed_tasks(const LevelPart& part, std::uint64_t places, std::uint64_t enough);

}  // namespace prefix4free::counter::engine
