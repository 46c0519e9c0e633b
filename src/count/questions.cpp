// SPDX-License-Identifier: BSD-2-Clause
#include "count/questions.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <numeric>
#include <string>

#include "common/failure.hpp"
#include "common/fourth_power.hpp"
#include "common/task_pool.hpp"
#include "count/core.hpp"
#include "count/known_counts.hpp"
#include "count/range_plan.hpp"

namespace prefix4free::counter {

namespace {

[[noreturn]] void refuse(const std::string& message) { throw Failure(message, config::exit_usage); }

int level_of(std::uint64_t v) { return std::bit_width(v); }

void check_range(std::uint64_t a, std::uint64_t b) {
    if (a < 1 || b > largest_value || a > b)
        refuse("the range [" + std::to_string(a) + ", " + std::to_string(b) + "] is not within 1 <= A <= B <= 2^63-1");
}

constexpr std::size_t no_divisor = ~std::size_t(0);

// The index of the least odd prime among the first `below` whose fourth
// power divides m (m >= 1), or no_divisor. The entries past below divide m
// only when their fourth power is at most m, so testing a whole block past
// below is as good as stopping at it: the blocks' tests have no branch and
// the one that finds a divisor is searched again.
std::size_t least_odd_divisor(const OddFourthPowers& t, std::uint64_t m, std::size_t below) {
    constexpr std::size_t block = OddFourthPowers::block;
    for (std::size_t i = 0; i < below; i += block) {
        bool any = false;
        for (std::size_t u = 0; u < block; ++u) any |= m * t.inverse[i + u] <= t.quotient[i + u];
        if (any)
            for (std::size_t u = 0; u < block; ++u)
                if (m * t.inverse[i + u] <= t.quotient[i + u]) return i + u;
    }
    return no_divisor;
}

// The primes whose fourth power is at most m, counted on from `from`.
std::size_t powers_up_to(const OddFourthPowers& t, std::uint64_t m, std::size_t from) {
    while (from < t.count && t.power[from] <= m) ++from;
    return from;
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

KeptCounts& kept_counts() {
    static KeptCounts kept;
    return kept;
}

// Known, given with the question (counts of a deeper count), or kept.
std::optional<std::uint64_t> count_if_known(int level, const DeeperCounts* given) {
    if (level == 1) return 1;
    if (level <= known_last_level) return known_count(level);
    if (given)
        if (const std::optional<std::uint64_t> count = given->at(level)) return count;
    return kept_counts().find(level);
}

// One worker's walkers, one per last level, start level and use met, for
// the pieces of one call, which each worker takes in ascending order. They
// are not kept from one call to the next: a walker taken up again later,
// even at words past its last, was seen to miscount.
class Walkers {
public:
    explicit Walkers(Kernel kernel) : kernel_(kernel) {}
    SubtreeWalker& at(int last, int start, WalkerUse use) {
        std::unique_ptr<SubtreeWalker>& w = walkers_[(last * 64 + start) * 2 + int(use)];
        if (!w) w = make_subtree_walker(kernel_, start, last, config::window_words, use);
        return *w;
    }

private:
    Kernel kernel_;
    std::map<int, std::unique_ptr<SubtreeWalker>> walkers_;
};

// A piece of work: a piece of a level's part.
struct Task {
    const LevelPart* part;
    RangePiece piece;
};

std::uint64_t* put_bits(std::uint64_t word, std::uint64_t bits, std::uint64_t* out) {
    for (; bits; bits &= bits - 1) *out++ = word * 64 + std::uint64_t(std::countr_zero(bits));
    return out;
}

// The members of the task's level below its piece; a run's places stop
// being walked once stop is set (the count is then of no use).
std::uint64_t count_task(const Task& task, Walkers& walkers, const std::atomic<bool>& stop) {
    const LevelPart& part = *task.part;
    const RangePiece& piece = task.piece;
    if (piece.level == part.level) return std::uint64_t(std::popcount(piece.mask));
    LevelCounts counts{};
    SubtreeWalker& walker = walkers.at(part.level, piece.level, WalkerUse::counts);
    if (!piece.is_run()) {
        walker.walk(piece.word, piece.mask, counts);
        return counts[std::size_t(part.level)];
    }
    const Plan& plan = *part.plan;
    for (std::uint64_t place = piece.from; place < piece.to && !stop.load(std::memory_order_relaxed); ++place)
        if (const std::uint64_t root = plan.root_of(place)) walker.walk(plan.word_of(place), root, counts);
    return counts[std::size_t(part.level)];
}

std::uint64_t* write_task(const Task& task, Walkers& walkers, std::uint64_t* out) {
    const LevelPart& part = *task.part;
    const RangePiece& piece = task.piece;
    if (piece.level == part.level) return put_bits(piece.word, piece.mask, out);
    SubtreeWalker& walker = walkers.at(part.level, piece.level, WalkerUse::values);
    if (!piece.is_run()) return walker.write_values(piece.word, piece.mask, out);
    const Plan& plan = *part.plan;
    for (std::uint64_t place = piece.from; place < piece.to; ++place)
        if (const std::uint64_t root = plan.root_of(place)) out = walker.write_values(plan.word_of(place), root, out);
    return out;
}

// Whether a task is so small that walking it costs less than starting a
// thread.
bool small_task(const Task& task) {
    return !task.piece.is_run() && task.part->level - task.piece.level < config::range_small_levels;
}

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
    std::optional<Found> find_in_order(const std::vector<Task>& tasks, std::uint64_t k, std::uint64_t* total) {
        std::vector<std::uint64_t> counts(tasks.size());
        std::vector<std::uint8_t> done(tasks.size());
        std::mutex mutex;
        std::size_t counted = 0;  // the tasks from the first all counted
        std::uint64_t before = 0;
        std::optional<Found> found;
        std::atomic<bool> enough{false};
        for_each_task(tasks, [&](std::size_t i, Walkers& walkers) {
            const std::uint64_t n = count_task(tasks[i], walkers, enough);
            progress_.nodes_done.fetch_add(n, std::memory_order_relaxed);
            const std::lock_guard<std::mutex> lock(mutex);
            counts[i] = n;
            done[i] = 1;
            for (; !found && counted < tasks.size() && done[counted]; ++counted) {
                if (k <= before + counts[counted]) {
                    found = Found{counted, k - before, counts[counted]};
                    enough = true;
                } else {
                    before += counts[counted];
                }
            }
        }, &enough);
        if (!found && total) *total = before;
        return found;
    }

    // Every task's count, on the threads.
    std::vector<std::uint64_t> count_all(const std::vector<Task>& tasks) {
        std::vector<std::uint64_t> counts(tasks.size());
        for_each_task(tasks, [&](std::size_t i, Walkers& walkers) {
            counts[i] = count_task(tasks[i], walkers, stop_);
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
        if (!plan) {
            CountJob job;
            job.last_level = level;
            job.threads = threads_;
            job.kernel = options_.kernel;
            plan = std::make_shared<const Plan>(make_plan(job));
            plan->upper();  // walked here, before any thread reads it
        }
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
        std::vector<std::thread> pool = start_threads(threads, body);
        using Clock = std::chrono::steady_clock;
        const auto observe_every = std::chrono::milliseconds(std::max(1, options_.observe_ms));
        auto next_observe = Clock::now() + observe_every;
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (finished < pool.size()) {
                finished_one.wait_for(lock, std::chrono::milliseconds(config::stop_poll_ms));
                lock.unlock();
                // The callbacks run without the lock: they may take long.
                if (!stop_ && asked_to_stop()) stop_ = true;
                if (options_.observe && Clock::now() >= next_observe) {
                    next_observe = Clock::now() + observe_every;
                    options_.observe(progress_);
                }
                lock.lock();
            }
        }
        for (std::thread& t : pool) t.join();
        if (failed) std::rethrow_exception(failed);
        if (stop_) throw QuestionStopped{};
    }

    RangeOptions options_;
    unsigned threads_;
    std::map<int, std::shared_ptr<const Plan>> plans_;
    std::deque<LevelPart> parts_;
    Progress progress_;
    std::atomic<bool> stop_{false};
};

// The k-th set bit of mask (k from 1, at most its popcount).
int nth_bit(std::uint64_t mask, std::uint64_t k) {
    for (; k > 1; --k) mask &= mask - 1;
    return std::countr_zero(mask);
}

// The k-th member below the task (k from 1, at most count, the task's
// members): down through its parts, cut a few levels at a time into enough
// for the threads and counted in order, the one that holds the k-th taken,
// until few enough are left to be written out.
std::uint64_t nth_below(Question& question, Task task, std::uint64_t count, std::uint64_t k) {
    Walkers walkers(question.options().kernel);
    for (;;) {
        const RangePiece& piece = task.piece;
        if (piece.level == task.part->level) return piece.word * 64 + std::uint64_t(nth_bit(piece.mask, k));
        if (count <= config::nth_values_below) {
            std::vector<std::uint64_t> values(count);
            if (write_task(task, walkers, values.data()) != values.data() + count)
                throw InternalError("a piece's values are not as many as its count");
            return values.at(k - 1);
        }
        std::vector<Task> parts;
        for (const RangePiece& part : cut_piece(*task.part, piece)) parts.push_back({task.part, part});
        parts = Question::cut_largest(std::move(parts), config::range_pieces_per_thread * question.threads());
        const std::optional<Question::Found> found = question.find_in_order(parts, k, nullptr);
        if (!found) throw InternalError("a piece's parts hold fewer members than its count");
        task = parts[found->index];
        count = found->count;
        k = found->k;
    }
}

}  // namespace

Membership membership(std::uint64_t n) {
    const OddFourthPowers& t = odd_fourth_powers();
    std::size_t below = 0;
    // Shortest prefix first: each prefix m = n >> j is tried against the
    // fourth powers up to it alone, and a larger one can divide only the
    // longer prefixes that follow.
    for (int j = std::bit_width(n) - 5; j >= 0; --j) {
        const std::uint64_t m = n >> j;  // 16 or more
        if ((m & 15) == 0) return {false, m, 2, 16};
        below = powers_up_to(t, m, below);
        const std::size_t i = least_odd_divisor(t, m, below);
        if (i != no_divisor) return {false, m, t.prime[i], t.power[i]};
    }
    return {};
}

// From a non-member, every value that shares its shortest failing prefix
// is one too: the next candidate is the first value past that prefix's
// span (the next level's first, where the prefix is all ones), the
// previous the last before it.
std::optional<std::uint64_t> next_member(std::uint64_t n) {
    for (std::uint64_t x = std::max<std::uint64_t>(n, 1); x <= largest_value;) {
        const Membership m = membership(x);
        if (m.member) return x;
        x = (m.prefix + 1) << (level_of(x) - level_of(m.prefix));
    }
    return std::nullopt;
}

std::optional<std::uint64_t> previous_member(std::uint64_t n) {
    for (std::uint64_t x = std::min(n, largest_value); x >= 1;) {
        const Membership m = membership(x);
        if (m.member) return x;
        x = (m.prefix << (level_of(x) - level_of(m.prefix))) - 1;
    }
    return std::nullopt;
}

namespace {

// The members in [a, b] on question's plans, which its later counts share.
std::uint64_t count_in(Question& question, std::uint64_t a, std::uint64_t b) {
    std::uint64_t n = 0;
    for (int level = level_of(a); level <= level_of(b); ++level) {
        const std::uint64_t lo = std::max(a, level_start(level)), hi = std::min(b, level_last(level));
        if (lo == level_start(level) && hi == level_last(level)) {
            n += question.level_count(level);
            continue;
        }
        const LevelPart& part = question.part(level, lo, hi);
        const std::vector<std::uint64_t> counts = question.count_all(question.tasks(part));
        n = std::accumulate(counts.begin(), counts.end(), n);
    }
    return n;
}

}  // namespace

std::uint64_t count_range(std::uint64_t a, std::uint64_t b, const RangeOptions& options) {
    check_range(a, b);
    Question question(options);
    return count_in(question, a, b);
}

std::uint64_t window_start(std::uint64_t a, std::uint64_t b, std::uint64_t windows, std::uint64_t i) {
    return a + i * ((b - a + 1) / windows);
}

std::uint64_t window_last(std::uint64_t a, std::uint64_t b, std::uint64_t windows, std::uint64_t i) {
    return i + 1 == windows ? b : window_start(a, b, windows, i + 1) - 1;
}

void check_windows(std::uint64_t a, std::uint64_t b, std::uint64_t windows) {
    check_range(a, b);
    if (windows < 1 || windows > b - a + 1)
        refuse("windows " + std::to_string(windows) + " is outside 1 to " + std::to_string(b - a + 1) +
               ", the values of [" + std::to_string(a) + ", " + std::to_string(b) + "]");
}

std::vector<std::uint64_t> count_windows(std::uint64_t a, std::uint64_t b, std::uint64_t windows,
                                         const RangeOptions& options) {
    check_windows(a, b, windows);
    Question question(options);  // the levels' plans made once for every window
    std::vector<std::uint64_t> counts;
    counts.reserve(windows);
    for (std::uint64_t i = 0; i < windows; ++i) {
        counts.push_back(count_in(question, window_start(a, b, windows, i), window_last(a, b, windows, i)));
    }
    return counts;
}

namespace {

// The tasks of [a, b] in order, counted and cut, a batch at a time: the
// next tasks holding some wanted number of members, so that the values of
// a stretch are found without counting the rest of the range.
class TaskStream {
public:
    TaskStream(std::uint64_t a, std::uint64_t b, const RangeOptions& options)
        : question_(options), a_(a), b_(b), level_(level_of(a)) {
        check_range(a, b);
    }

    Question& question() { return question_; }

    // The next tasks, none of more than config::value_piece_values members
    // nor of none, with their counts, holding want members or more (fewer
    // only at the range's end); false at the end.
    bool next(std::uint64_t want, std::vector<Task>& tasks, std::vector<std::uint64_t>& counts) {
        tasks.clear();
        counts.clear();
        std::uint64_t got = 0;
        while (got < want) {
            if (ready_at_ < ready_.size()) {
                // Counted before: handed out up to what is wanted, the rest kept.
                got += ready_counts_[ready_at_];
                tasks.push_back(ready_[ready_at_]);
                counts.push_back(ready_counts_[ready_at_++]);
                continue;
            }
            if (at_ == pending_.size()) {
                if (!next_level()) break;
                continue;
            }
            const std::size_t take = std::min(pending_.size() - at_, take_);
            take_ = std::min<std::size_t>(2 * take_, most_take());
            ready_.assign(pending_.begin() + std::ptrdiff_t(at_), pending_.begin() + std::ptrdiff_t(at_ + take));
            at_ += take;
            ready_counts_ = question_.count_all(ready_);
            cut_large(ready_, ready_counts_);
            // Those without members are no work.
            std::size_t kept = 0;
            for (std::size_t i = 0; i < ready_.size(); ++i)
                if (ready_counts_[i]) {
                    ready_[kept] = ready_[i];
                    ready_counts_[kept++] = ready_counts_[i];
                }
            ready_.resize(kept);
            ready_counts_.resize(kept);
            ready_at_ = 0;
        }
        return !tasks.empty();
    }

private:
    std::size_t most_take() const { return config::range_pieces_per_thread * question_.threads(); }

    bool next_level() {
        if (level_ > level_of(b_)) return false;
        const LevelPart& part = question_.part(level_, std::max(a_, level_start(level_)), std::min(b_, level_last(level_)));
        pending_ = question_.tasks(part);
        at_ = 0;
        take_ = question_.threads();
        ++level_;
        return true;
    }

    // Tasks too large to be written in one go cut and their parts counted,
    // until none is. The parts of a task share out its members, so the
    // last part's are what the others leave: a cut one level down (the
    // one part) is not walked again at all, and halves cost one count of
    // the two.
    void cut_large(std::vector<Task>& tasks, std::vector<std::uint64_t>& counts) {
        struct Cut {
            std::uint64_t members;
            std::size_t fresh_from, fresh_to, last_at;  // its parts counted, and the last
        };
        for (;;) {
            std::vector<Task> cut, fresh;
            std::vector<std::uint64_t> cut_counts;
            std::vector<std::size_t> fresh_at;
            std::vector<Cut> cuts;
            for (std::size_t i = 0; i < tasks.size(); ++i) {
                if (counts[i] <= config::value_piece_values) {
                    cut.push_back(tasks[i]);
                    cut_counts.push_back(counts[i]);
                    continue;
                }
                const std::vector<RangePiece> parts = cut_piece(*tasks[i].part, tasks[i].piece);
                if (parts.empty()) throw InternalError("a piece with members has no parts");
                const std::size_t from = fresh.size();
                for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
                    fresh_at.push_back(cut.size());
                    fresh.push_back({tasks[i].part, parts[k]});
                    cut.push_back({tasks[i].part, parts[k]});
                    cut_counts.push_back(0);
                }
                cuts.push_back({counts[i], from, fresh.size(), cut.size()});
                cut.push_back({tasks[i].part, parts.back()});
                cut_counts.push_back(0);
            }
            if (cuts.empty()) return;
            const std::vector<std::uint64_t> fresh_counts =
                fresh.empty() ? std::vector<std::uint64_t>() : question_.count_all(fresh);
            for (std::size_t j = 0; j < fresh.size(); ++j) cut_counts[fresh_at[j]] = fresh_counts[j];
            for (const Cut& c : cuts) {
                std::uint64_t rest = c.members;
                for (std::size_t j = c.fresh_from; j < c.fresh_to; ++j) {
                    if (fresh_counts[j] > rest) throw InternalError("a piece's parts hold more members than it");
                    rest -= fresh_counts[j];
                }
                cut_counts[c.last_at] = rest;
            }
            tasks.swap(cut);
            counts.swap(cut_counts);
        }
    }

    Question question_;
    std::uint64_t a_, b_;
    int level_;
    std::vector<Task> pending_;  // the level's tasks, not yet counted from at_
    std::size_t at_ = 0, take_ = 1;
    std::vector<Task> ready_;  // counted and cut, not yet handed out from ready_at_
    std::vector<std::uint64_t> ready_counts_;
    std::size_t ready_at_ = 0;
};

// The first `size` values of the tasks (of counts members each) from out,
// each task written by the thread that takes it.
void write_tasks(Question& question, const std::vector<Task>& tasks, const std::vector<std::uint64_t>& counts,
                 std::uint64_t size, std::uint64_t* out) {
    std::vector<std::uint64_t> offsets(tasks.size());
    std::exclusive_scan(counts.begin(), counts.end(), offsets.begin(), std::uint64_t(0));
    std::vector<Task> due;
    for (std::size_t i = 0; i < tasks.size() && offsets[i] < size; ++i) due.push_back(tasks[i]);
    question.for_each_task(due, [&](std::size_t i, Walkers& walkers) {
        const std::uint64_t count = counts[i], room = std::min(count, size - offsets[i]);
        std::vector<std::uint64_t> spill;  // of the task the end falls in
        std::uint64_t* const to = room == count ? out + offsets[i] : (spill.resize(count), spill.data());
        if (write_task(due[i], walkers, to) != to + count)
            throw InternalError("a piece's values are not as many as its count");
        if (room < count) std::memcpy(out + offsets[i], spill.data(), room * sizeof(std::uint64_t));
    });
}

}  // namespace

struct RangeValues::Pieces {
    Pieces(std::uint64_t a, std::uint64_t b, const RangeOptions& options) : stream(a, b, options) {}
    TaskStream stream;
    std::vector<Task> tasks;
    std::vector<std::uint64_t> counts;
    std::uint64_t size = 0;
};

RangeValues::~RangeValues() = default;
RangeValues::RangeValues(RangeValues&&) noexcept = default;
std::uint64_t RangeValues::size() const { return pieces_->size; }

RangeValues::RangeValues(std::uint64_t a, std::uint64_t b, const RangeOptions& options, std::uint64_t limit)
    : pieces_(std::make_unique<Pieces>(a, b, options)) {
    Pieces& p = *pieces_;
    p.stream.next(limit, p.tasks, p.counts);
    p.size = std::min(limit, std::accumulate(p.counts.begin(), p.counts.end(), std::uint64_t(0)));
}

void RangeValues::write(std::uint64_t* out) const {
    write_tasks(pieces_->stream.question(), pieces_->tasks, pieces_->counts, pieces_->size, out);
}

std::vector<std::uint64_t> members_in(std::uint64_t a, std::uint64_t b, const RangeOptions& options) {
    const RangeValues values(a, b, options);
    std::vector<std::uint64_t> all(values.size());
    values.write(all.data());
    return all;
}

void for_each_member(std::uint64_t a, std::uint64_t b,
                     const std::function<bool(const std::uint64_t*, std::size_t)>& chunk,
                     const RangeOptions& options) {
    TaskStream stream(a, b, options);
    const std::uint64_t batch = config::value_piece_values * stream.question().threads();
    std::vector<Task> tasks;
    std::vector<std::uint64_t> counts, values;
    while (stream.next(batch, tasks, counts)) {
        values.resize(std::accumulate(counts.begin(), counts.end(), std::uint64_t(0)));
        write_tasks(stream.question(), tasks, counts, values.size(), values.data());
        if (!chunk(values.data(), values.size())) return;
    }
}

std::uint64_t most_members(const DeeperCounts* given) {
    std::uint64_t most = 1;
    for (int level = 2; level <= known_last_level; ++level) most += known_count(level);
    std::uint64_t level_most = known_count(known_last_level);
    // checked_counts holds each given level within twice the bound before,
    // so the sum stays below 2^64 as it does without them.
    for (int level = known_last_level + 1; level <= config::max_level; ++level) {
        const std::optional<std::uint64_t> count = given ? given->at(level) : std::nullopt;
        most += (level_most = count ? *count : 2 * level_most);
    }
    return most;
}

std::uint64_t nth_member(std::uint64_t n, const RangeOptions& options) {
    if (n < 1) refuse("n is 0: the members are numbered from 1");
    const DeeperCounts* given = options.counts.get();
    if (n > most_members(given))
        refuse("n " + std::to_string(n) + " is past " + std::to_string(most_members(given)) +
               ", the most members there can be below 2^63" + (given ? " by the counts given" : ""));
    Question question(options);
    std::uint64_t before = 0;
    for (int level = 1; level <= config::max_level; ++level) {
        const std::optional<std::uint64_t> known = count_if_known(level, given);
        if (known && n - before > *known) {
            before += *known;
            continue;
        }
        std::uint64_t total = 0;
        const LevelPart& part = question.part(level, level_start(level), level_last(level));
        // Its subtrees in order, counted on the threads until they pass k.
        const std::vector<Task> tasks = question.tasks(part, 1);
        const std::uint64_t k = n - before;
        if (level <= known_last_level && k > *known / 2) {
            // Fewer members follow the k-th than precede it: found from the
            // level's end, its subtrees counted in descending order. Only
            // by the published counts: a count given from outside could be
            // wrong, and counted from the end it would move the answer.
            const std::vector<Task> descending(tasks.rbegin(), tasks.rend());
            const std::optional<Question::Found> found = question.find_in_order(descending, *known - k + 1, &total);
            if (!found) throw InternalError("level " + std::to_string(level) + " holds fewer members than its count");
            return nth_below(question, descending[found->index], found->count, found->count - found->k + 1);
        }
        if (const std::optional<Question::Found> found = question.find_in_order(tasks, k, &total))
            return nth_below(question, tasks[found->index], found->count, found->k);
        // Counts given from outside can be wrong where the known ones cannot.
        if (known && given && given->at(level) == known)
            refuse(given->source + ": level " + std::to_string(level) + " holds " + std::to_string(total) +
                   " members, not the " + std::to_string(*known) + " given");
        if (known) throw InternalError("level " + std::to_string(level) + " holds fewer members than its count");
        kept_counts().keep(level, total);
        before += total;
    }
    refuse("n " + std::to_string(n) + " is past the " + std::to_string(before) + " members below 2^63");
}

}  // namespace prefix4free::counter
