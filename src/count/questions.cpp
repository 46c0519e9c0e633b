// SPDX-License-Identifier: BSD-2-Clause
#include "count/questions.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <numeric>
#include <string>

#include "common/failure.hpp"
#include "common/fourth_power.hpp"
#include "count/core.hpp"
#include "count/known_counts.hpp"
#include "count/question_engine.hpp"
#include "count/range_plan.hpp"

namespace prefix4free::counter {

using engine::level_of;
using engine::check_range;
using engine::refuse;

namespace {

using namespace engine;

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

using namespace engine;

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

// The values of the task's level below it: at most its members.
double span(const Task& task) {
    const RangePiece& p = task.piece;
    const double nodes = p.is_run() ? 64.0 * double(p.to - p.from) : double(std::popcount(p.mask));
    return std::ldexp(nodes, task.part->level - p.level);
}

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
            if (pending_.empty()) {
                if (!next_level()) break;
                continue;
            }
            ready_ = take_front(take_for(want - got), want - got);
            take_ = std::min<std::size_t>(2 * take_, most_take());
            // By the walkers that write them (count_task says why).
            ready_counts_ = question_.count_all(ready_, WalkerUse::values);
            seen_tasks_ += ready_.size();
            seen_members_ += std::accumulate(ready_counts_.begin(), ready_counts_.end(), std::uint64_t(0));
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

    // Tasks to count next for `wanted` members: as the members a task held
    // so far say, with an eighth to spare, once some were counted; else all
    // of a level's few, or a batch growing from one a thread. Each batch
    // costs a start of the threads and a wait for the slowest, so many small
    // batches for many values cost more than counting a few tasks past them.
    std::size_t take_for(std::uint64_t wanted) const {
        if (seen_members_ == 0) return pending_.size() <= most_take() ? pending_.size() : take_;
        const double per_task = double(seen_members_) / double(seen_tasks_);
        const double tasks = std::ceil(double(wanted) / per_task * 1.125);
        return std::max(take_, std::size_t(std::min(tasks, double(pending_.size()) + 1)));
    }

    bool next_level() {
        if (level_ > level_of(b_)) return false;
        const LevelPart& part = question_.part(level_, std::max(a_, level_start(level_)), std::min(b_, level_last(level_)));
        const std::vector<Task> tasks = question_.tasks(part);
        pending_.assign(tasks.begin(), tasks.end());
        take_ = question_.threads();
        ++level_;
        return true;
    }

    // Up to n tasks from the front of the level's, none large for the
    // members still wanted: a large one is cut first, and its parts take
    // its place. So the first values of a long range cost the pieces that
    // hold them, not whole subtrees of the level, and dead prefixes are
    // dropped uncounted; where many values are wanted, pieces stay whole,
    // as a walk of many small ones costs each its sieves' start.
    std::vector<Task> take_front(std::size_t n, std::uint64_t wanted) {
        const double most_span = config::value_span_per_member * double(std::max(wanted, config::value_piece_values));
        std::vector<Task> taken;
        while (taken.size() < n && !pending_.empty()) {
            const Task front = pending_.front();
            pending_.pop_front();
            if (span(front) <= most_span || front.piece.level == front.part->level) {
                taken.push_back(front);
                continue;
            }
            const std::vector<RangePiece> parts = cut_piece(*front.part, front.piece);
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending_.push_front({front.part, *it});
        }
        return taken;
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
                fresh.empty() ? std::vector<std::uint64_t>() : question_.count_all(fresh, WalkerUse::values);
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
    std::deque<Task> pending_;  // the level's tasks not yet counted
    std::size_t take_ = 1;
    std::uint64_t seen_tasks_ = 0, seen_members_ = 0;  // counted so far, for take_for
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
    const bool stream = worth_streaming(size, question.threads());
    question.for_each_task(due, [&](std::size_t i, Walkers& walkers) {
        const std::uint64_t count = counts[i], room = std::min(count, size - offsets[i]);
        std::vector<std::uint64_t> spill;  // of the task the end falls in
        std::uint64_t* const to = room == count ? out + offsets[i] : (spill.resize(count), spill.data());
        if (write_task(due[i], walkers, to, stream) != to + count)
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

namespace {

// The calling thread's own look at the options, every config::stop_poll_ms
// or so, when it does the work alone.
class OwnPolls {
public:
    explicit OwnPolls(const RangeOptions& options) : options_(options) {}
    void after_task() {
        progress_.subtrees_done.fetch_add(1, std::memory_order_relaxed);
        progress_.work_done.fetch_add(1, std::memory_order_relaxed);
        const auto now = Clock::now();
        if (now < next_poll_) return;
        next_poll_ = now + std::chrono::milliseconds(config::stop_poll_ms);
        if (options_.stop_requested && options_.stop_requested()) throw QuestionStopped{};
        if (options_.observe && now >= next_observe_) {
            next_observe_ = now + std::chrono::milliseconds(std::max(1, options_.observe_ms));
            options_.observe(progress_);
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    const RangeOptions& options_;
    Progress progress_;
    Clock::time_point next_poll_ = Clock::now(), next_observe_ = Clock::now();
};

// One thread's values in one pass, with no count first: a piece is written
// whole where its values (at most its members) fit the room left, else cut
// and its parts taken in its place; so only the pieces at the room's end
// are cut, and none is walked twice.
std::uint64_t write_alone(Question& question, std::uint64_t a, std::uint64_t b, std::uint64_t* out,
                          std::uint64_t capacity) {
    Walkers walkers(question.options().kernel);
    OwnPolls polls(question.options());
    std::uint64_t n = 0;
    for (int level = level_of(a); level <= level_of(b) && n < capacity; ++level) {
        const LevelPart& part = question.part(level, std::max(a, level_start(level)), std::min(b, level_last(level)));
        const std::vector<Task> tasks = question.tasks(part);
        std::deque<Task> pending(tasks.begin(), tasks.end());
        while (!pending.empty() && n < capacity) {
            const Task task = pending.front();
            pending.pop_front();
            const std::uint64_t room = capacity - n;
            if (task.piece.level == part.level) {
                // Values themselves: as many as there is room for.
                std::uint64_t bits = task.piece.mask;
                for (; bits && n < capacity; bits &= bits - 1)
                    out[n++] = task.piece.word * 64 + std::uint64_t(std::countr_zero(bits));
            } else if (span(task) <= double(room)) {
                n = std::uint64_t(write_task(task, walkers, out + n) - out);
            } else {
                const std::vector<RangePiece> parts = cut_piece(part, task.piece);
                for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_front({&part, *it});
            }
            polls.after_task();
        }
    }
    return n;
}

}  // namespace

std::uint64_t write_members(std::uint64_t a, std::uint64_t b, std::uint64_t* out, std::uint64_t capacity,
                            const RangeOptions& options) {
    check_range(a, b);
    Question question(options);
    if (question.threads() == 1) return write_alone(question, a, b, out, capacity);
    const RangeValues found(a, b, options, capacity);
    found.write(out);
    return found.size();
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
    std::vector<std::uint64_t> counts;
    // One buffer for every batch, never zeroed: the threads' writes are its
    // first touch, and a batch a little larger than the last does not move
    // (and fault in again) all of it.
    std::unique_ptr<std::uint64_t[]> values;
    std::uint64_t room = 0;
    while (stream.next(batch, tasks, counts)) {
        const std::uint64_t size = std::accumulate(counts.begin(), counts.end(), std::uint64_t(0));
        if (size > room) {
            values.reset();
            room = std::max(size, batch + batch / 4);
            values.reset(new std::uint64_t[room]);
        }
        write_tasks(stream.question(), tasks, counts, size, values.get());
        if (!chunk(values.get(), size)) return;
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
    Question question(options);
    return nth_member_in(question, n, nullptr);
}

namespace engine {

std::uint64_t nth_member_in(Question& question, std::uint64_t n, NthProgress* progress) {
    if (n < 1) refuse("n is 0: the members are numbered from 1");
    const DeeperCounts* given = question.options().counts.get();
    if (n > most_members(given))
        refuse("n " + std::to_string(n) + " is past " + std::to_string(most_members(given)) +
               ", the most members there can be below 2^63" + (given ? " by the counts given" : ""));
    // A level this question counted whole before it was stopped.
    auto counted_before = [&](int level) -> std::optional<std::uint64_t> {
        if (!progress) return std::nullopt;
        const std::lock_guard<std::mutex> lock(progress->mutex);
        const auto it = progress->levels.find(level);
        return it == progress->levels.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
    };
    std::uint64_t before = 0;
    for (int level = 1; level <= config::max_level; ++level) {
        std::optional<std::uint64_t> known = count_if_known(level, given);
        if (!known) known = counted_before(level);
        if (known && n - before > *known) {
            before += *known;
            continue;
        }
        std::uint64_t total = 0;
        const LevelPart& part = question.part(level, level_start(level), level_last(level));
        // Its subtrees in order, counted on the threads until they pass k;
        // when the search is saved, cut as the same search is on any machine.
        std::vector<Task> tasks =
            progress ? fixed_tasks(part, 1, config::tally_tasks) : question.tasks(part, 1);
        const std::uint64_t k = n - before;
        // Fewer members follow the k-th than precede it: found from the
        // level's end, its subtrees counted in descending order. Only by the
        // published counts: a count given from outside could be wrong, and
        // counted from the end it would move the answer.
        const bool descending = level <= known_last_level && k > *known / 2;
        if (descending) std::reverse(tasks.begin(), tasks.end());
        const std::uint64_t wanted = descending ? *known - k + 1 : k;
        std::map<std::uint64_t, std::uint64_t> precounted;
        std::function<void(std::size_t, std::uint64_t)> record;
        if (progress) {
            const std::uint64_t grid = tasks_digest(tasks);
            const std::lock_guard<std::mutex> lock(progress->mutex);
            if (progress->level == level && (progress->descending != descending || progress->tasks != tasks.size() ||
                                             progress->grid != grid))
                refuse("the saved search of level " + std::to_string(level) +
                       " was cut otherwise (by another program): it is of another question");
            if (progress->level != level) {
                progress->level = level;
                progress->descending = descending;
                progress->tasks = tasks.size();
                progress->grid = grid;
                progress->counted.clear();
            }
            precounted = progress->counted;
            record = [progress](std::size_t i, std::uint64_t members) {
                const std::lock_guard<std::mutex> lock(progress->mutex);
                progress->counted[i] = members;
            };
        }
        if (const std::optional<Question::Found> found = question.find_in_order(tasks, wanted, &total, &precounted, record)) {
            const std::uint64_t within = descending ? found->count - found->k + 1 : found->k;
            return nth_below(question, tasks[found->index], found->count, within);
        }
        if (descending) throw InternalError("level " + std::to_string(level) + " holds fewer members than its count");
        // Counts given from outside can be wrong where the known ones cannot.
        if (known && given && given->at(level) == known)
            refuse(given->source + ": level " + std::to_string(level) + " holds " + std::to_string(total) +
                   " members, not the " + std::to_string(*known) + " given");
        if (known && !counted_before(level))
            throw InternalError("level " + std::to_string(level) + " holds fewer members than its count");
        if (known) refuse("the saved count of level " + std::to_string(level) + " is more than it holds");
        kept_counts().keep(level, total);
        if (progress) {
            const std::lock_guard<std::mutex> lock(progress->mutex);
            progress->levels[level] = total;
            progress->level = 0;
            progress->counted.clear();
        }
        before += total;
    }
    refuse("n " + std::to_string(n) + " is past the " + std::to_string(before) + " members below 2^63");
}

}  // namespace engine

}  // namespace prefix4free::counter
