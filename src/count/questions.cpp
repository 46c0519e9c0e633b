// SPDX-License-Identifier: BSD-2-Clause
#include "count/questions.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/failure.hpp"
#include "common/fourth_power.hpp"
#include "common/primes.hpp"
#include "common/task_pool.hpp"
#include "count/core.hpp"
#include "count/known_counts.hpp"

namespace prefix4free::counter {

namespace {

// The odd primes' fourth powers q, each with its inverse mod 2^64 and the
// largest multiple's quotient: q divides m exactly when m * inverse (mod
// 2^64) is at most (2^64 - 1) / q, one multiplication and no division.
// The tables end in a whole block of entries that never divide, so that a
// test may run to the end of the block it is in.
struct FourthPowers {
    static constexpr std::size_t block = 8;
    std::vector<std::uint64_t> prime, power, inverse, quotient;
    std::size_t count = 0;  // the odd primes

    FourthPowers() {
        for (std::uint32_t p : primes_below_65536()) {
            if (p == 2) continue;
            const std::uint64_t q = std::uint64_t(p) * p * p * p;
            std::uint64_t y = q;  // right to 3 bits for any odd q; each step doubles them
            for (int i = 0; i < 5; ++i) y *= 2 - q * y;
            prime.push_back(p);
            power.push_back(q);
            inverse.push_back(y);
            quotient.push_back(~std::uint64_t(0) / q);
        }
        count = prime.size();
        // m * 1 <= 0 holds for no m above 0.
        const std::size_t padded = (count / block + 1) * block;
        prime.resize(padded, 0);
        power.resize(padded, ~std::uint64_t(0));
        inverse.resize(padded, 1);
        quotient.resize(padded, 0);
    }
};

const FourthPowers& fourth_powers() {
    static const FourthPowers tables;
    return tables;
}

constexpr std::size_t no_divisor = ~std::size_t(0);

// The index of the least odd prime among the first `below` whose fourth
// power divides m (m >= 1), or no_divisor. The entries past below divide m
// only when their fourth power is at most m, so testing a whole block past
// below is as good as stopping at it: the blocks' tests have no branch and
// the one that finds a divisor is searched again.
std::size_t least_odd_divisor(const FourthPowers& t, std::uint64_t m, std::size_t below) {
    for (std::size_t i = 0; i < below; i += FourthPowers::block) {
        bool any = false;
        for (std::size_t u = 0; u < FourthPowers::block; ++u) any |= m * t.inverse[i + u] <= t.quotient[i + u];
        if (any)
            for (std::size_t u = 0; u < FourthPowers::block; ++u)
                if (m * t.inverse[i + u] <= t.quotient[i + u]) return i + u;
    }
    return no_divisor;
}

// The primes whose fourth power is at most m, counted on from `from`.
std::size_t powers_up_to(const FourthPowers& t, std::uint64_t m, std::size_t from) {
    while (from < t.count && t.power[from] <= m) ++from;
    return from;
}

bool fourth_power_free(std::uint64_t m) {
    if (m >= 16 && (m & 15) == 0) return false;
    const FourthPowers& t = fourth_powers();
    return least_odd_divisor(t, m, powers_up_to(t, m, 0)) == no_divisor;
}

[[noreturn]] void refuse(const std::string& message) { throw Failure(message, config::exit_usage); }

int level_of(std::uint64_t v) { return std::bit_width(v); }
std::uint64_t level_start(int level) { return std::uint64_t(1) << (level - 1); }
std::uint64_t level_end(int level) { return level_start(level) - 1 + level_start(level); }  // last value

// The count of a whole level: the known counts where they reach, else a
// count of its own.
std::uint64_t level_count(int level, const RangeOptions& options) {
    if (level == 1) return 1;
    if (level <= known_last_level) return known_count(level);
    CountJob job;
    job.last_level = level;
    job.threads = options.threads;
    job.kernel = options.kernel;
    return count_plan(make_plan(job)).counts[std::size_t(level)];
}

// The members of one level in [lo, hi], on the plan of a count to that
// level, all by the plan's kernel. The subtrees (words of its split level)
// that the range holds whole are walked as a count walks them. In the two
// subtrees at the range's ends, the root word's values whose descendants
// all lie inside are walked with the word masked to them; below the root
// values that straddle an end the range is followed level by level (at most
// two nodes a level straddle it), and each child wholly inside is walked as
// the root of a subtree of its own level. So the cost follows the members
// inside, not the subtrees the ends fall in; and as a narrow range deep down
// has few subtrees but large ones, the largest pieces are cut into their
// children until there are enough to keep every thread busy.
class LevelRange {
public:
    LevelRange(int level, const RangeOptions& options) : level_(level) {
        CountJob job;
        job.last_level = level;
        job.threads = options.threads;
        job.kernel = options.kernel;
        plan_ = std::make_unique<Plan>(make_plan(job));
        split_ = plan_->split_level();
    }

    std::uint64_t count(std::uint64_t lo, std::uint64_t hi) {
        const std::uint64_t first = place_of(lo), last = place_of(hi);
        std::vector<Piece> pieces;
        if (first == last) {
            add_ends(pieces, first, lo, hi);
            return walk(pieces, first, first);
        }
        add_ends(pieces, first, lo, span_end(first));
        add_ends(pieces, last, span_start(last), hi);
        return walk(pieces, first + 1, last);
    }

    // The k-th member of the level (k from 1, at most the level's count):
    // the subtrees' counts summed in batches counted on the threads until
    // they pass k; then, from that subtree's root word down, the members a
    // few levels below the node the answer lies under, each counted, the
    // one that passes k taken, until the level is reached.
    std::uint64_t nth(std::uint64_t k) {
        const std::uint64_t places = subtree_count(split_);
        const std::uint64_t batch = 64 * std::max<std::uint64_t>(1, plan_->job().threads);
        for (std::uint64_t from = 0; from < places; from += batch) {
            std::vector<Piece> pieces;
            for (std::uint64_t place = from; place < std::min(places, from + batch); ++place)
                pieces.push_back({split_, plan_->word_of(place), plan_->root_of(place)});
            const std::vector<std::uint64_t> counts = count_each(pieces);
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                if (k > counts[i]) {
                    k -= counts[i];
                    continue;
                }
                std::vector<std::uint64_t> nodes;
                for (std::uint64_t m = pieces[i].mask; m; m &= m - 1)
                    nodes.push_back(pieces[i].word * 64 + std::uint64_t(std::countr_zero(m)));
                return nth_below(nodes, split_, k);
            }
        }
        throw InternalError("the " + std::to_string(k) + "th member is past level " + std::to_string(level_) +
                            "'s count");
    }

private:
    // The k-th member of the level below nodes (members of level d,
    // ascending), which hold at least k.
    std::uint64_t nth_below(std::vector<std::uint64_t> nodes, int d, std::uint64_t k) {
        constexpr int levels_a_step = 8;  // at most 256 nodes counted a step
        for (;;) {
            if (d == level_) return nodes.at(k - 1);
            std::vector<Piece> pieces;
            for (std::uint64_t v : nodes) pieces.push_back({d, v >> 6, std::uint64_t(1) << (v & 63)});
            const std::vector<std::uint64_t> counts = count_each(pieces);
            std::size_t i = 0;
            while (k > counts.at(i)) k -= counts[i++];
            nodes = {nodes[i]};
            for (const int to = std::min(level_, d + levels_a_step); d < to; ++d) {
                std::vector<std::uint64_t> children;
                for (std::uint64_t v : nodes)
                    for (std::uint64_t child : {2 * v, 2 * v + 1})
                        if (fourth_power_free(child)) children.push_back(child);
                nodes.swap(children);
            }
        }
    }

    // Nodes of one word of a level (mask of them), whose descendants on the
    // range's level all lie in the range.
    struct Piece {
        int level;
        std::uint64_t word, mask;
    };

    std::uint64_t prefix_at(std::uint64_t v, int level) const { return v >> (level_ - level); }
    std::uint64_t place_of(std::uint64_t v) const { return (prefix_at(v, split_) >> 6) - first_word(split_); }
    // The first and last values of the level below node v of level d.
    std::uint64_t below_start(std::uint64_t v, int d) const { return v << (level_ - d); }
    std::uint64_t below_end(std::uint64_t v, int d) const {
        return below_start(v, d) + ((std::uint64_t(1) << (level_ - d)) - 1);
    }
    std::uint64_t span_start(std::uint64_t place) const { return below_start(plan_->word_of(place) * 64, split_); }
    std::uint64_t span_end(std::uint64_t place) const { return below_end(plan_->word_of(place) * 64 + 63, split_); }

    // The pieces of [lo, hi], both in the span of the subtree at place.
    void add_ends(std::vector<Piece>& pieces, std::uint64_t place, std::uint64_t lo, std::uint64_t hi) const {
        const std::uint64_t root = plan_->root_of(place);
        const std::uint64_t word = plan_->word_of(place), base = word * 64;
        std::uint64_t inside = 0;
        for (std::uint64_t v = prefix_at(lo, split_); v <= prefix_at(hi, split_); ++v) {
            if (!((root >> (v - base)) & 1)) continue;
            if (below_start(v, split_) >= lo && below_end(v, split_) <= hi)
                inside |= std::uint64_t(1) << (v - base);
            else
                add_straddling(pieces, v, split_, lo, hi);
        }
        if (inside) pieces.push_back({split_, word, inside});
    }

    // The pieces of [lo, hi] below member v of level d, whose own values
    // below lie partly inside.
    void add_straddling(std::vector<Piece>& pieces, std::uint64_t v, int d, std::uint64_t lo, std::uint64_t hi) const {
        for (std::uint64_t child : {2 * v, 2 * v + 1}) {
            const std::uint64_t start = below_start(child, d + 1), end = below_end(child, d + 1);
            if (end < lo || start > hi || !fourth_power_free(child)) continue;
            if (start >= lo && end <= hi)
                pieces.push_back({d + 1, child >> 6, std::uint64_t(1) << (child & 63)});
            else
                add_straddling(pieces, child, d + 1, lo, hi);
        }
    }

    // Cuts the largest pieces (the highest level) into their nodes, and a
    // node into its children, until there are enough for the threads or
    // each is small; the largest go first.
    void cut(std::vector<Piece>& pieces, std::uint64_t enough) const {
        constexpr int small_below = 16;  // levels below a piece's that are not worth a thread of their own
        while (pieces.size() < enough) {
            const auto largest = std::min_element(pieces.begin(), pieces.end(),
                                                  [](const Piece& a, const Piece& b) { return a.level < b.level; });
            if (largest == pieces.end() || largest->level + small_below >= level_) break;
            const Piece piece = *largest;
            pieces.erase(largest);
            if (std::popcount(piece.mask) > 1) {
                for (std::uint64_t m = piece.mask; m; m &= m - 1)
                    pieces.push_back({piece.level, piece.word, m & (~m + 1)});
                continue;
            }
            const std::uint64_t v = piece.word * 64 + std::uint64_t(std::countr_zero(piece.mask));
            std::uint64_t children = 0;
            for (std::uint64_t child : {2 * v, 2 * v + 1})
                if (fourth_power_free(child)) children |= std::uint64_t(1) << (child & 63);
            if (children) pieces.push_back({piece.level + 1, (2 * v) >> 6, children});
        }
        std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.level < b.level; });
    }

    // The members on the level below each piece, on the plan's threads.
    std::vector<std::uint64_t> count_each(const std::vector<Piece>& pieces) {
        std::vector<std::uint64_t> counts(pieces.size(), 0);
        std::atomic<std::size_t> next{0};
        run_threads(pieces.size(), [&](Walkers& walkers) {
            for (std::size_t i; (i = next.fetch_add(1)) < pieces.size();) counts[i] = walkers.below(pieces[i]);
        }, [&] { next = pieces.size(); });
        return counts;
    }

    // A thread's walkers, one per level that a piece starts at.
    class Walkers {
    public:
        explicit Walkers(const LevelRange& range) : range_(range), walkers_(std::size_t(range.level_) + 1) {}
        SubtreeWalker& at(int d) {
            std::unique_ptr<SubtreeWalker>& w = walkers_[std::size_t(d)];
            const Plan& plan = *range_.plan_;
            if (!w)
                w = d == range_.split_ ? walker_for(plan)
                                       : make_subtree_walker(plan.job().kernel, d, range_.level_, plan.job().window_words);
            return *w;
        }
        // The members on the level below the piece.
        std::uint64_t below(const Piece& p) {
            if (p.level == range_.level_) return std::uint64_t(std::popcount(p.mask));
            LevelCounts counts{};
            at(p.level).walk(p.word, p.mask, counts);
            return counts[std::size_t(range_.level_)];
        }

    private:
        const LevelRange& range_;
        std::vector<std::unique_ptr<SubtreeWalker>> walkers_;
    };

    // work(walkers) on up to the plan's threads (no more than items), this
    // one among them; the first exception ends the others by stop() and is
    // thrown again once all are joined.
    template <typename Work, typename Stop>
    void run_threads(std::uint64_t items, Work&& work, Stop&& stop) const {
        std::mutex failed_mutex;
        std::exception_ptr failed;
        auto body = [&] {
            try {
                Walkers walkers(*this);
                work(walkers);
            } catch (...) {
                stop();
                const std::lock_guard<std::mutex> lock(failed_mutex);
                if (!failed) failed = std::current_exception();
            }
        };
        const std::uint64_t threads =
            std::min<std::uint64_t>(std::max(1u, plan_->job().threads), std::max<std::uint64_t>(1, items));
        std::vector<std::thread> pool;
        for (std::uint64_t t = 1; t < threads; ++t) {
            try {
                pool.emplace_back(body);
            } catch (const std::system_error&) {
                break;  // short of memory for another stack: fewer threads do the same work
            }
        }
        body();
        for (std::thread& t : pool) t.join();
        if (failed) std::rethrow_exception(failed);
    }

    // The members on the range's level below the pieces and below the
    // subtrees at places [from, to), on the plan's threads, each with
    // walkers of its own (one per level that a piece starts at).
    std::uint64_t walk(std::vector<Piece>& pieces, std::uint64_t from, std::uint64_t to) {
        const std::uint64_t take = 16;
        const std::uint64_t wanted = std::max<std::uint64_t>(1, plan_->job().threads);
        // Too few whole subtrees to share out by the take: pieces to be cut.
        if (to > from && to - from < take * wanted) {
            for (std::uint64_t place = from; place < to; ++place)
                if (const std::uint64_t root = plan_->root_of(place)) pieces.push_back({split_, plan_->word_of(place), root});
            from = to;
        }
        cut(pieces, 8 * wanted);
        std::atomic<std::uint64_t> next_piece{0}, next_place{from};
        std::atomic<std::uint64_t> total{0};
        const std::uint64_t work_items = pieces.size() + (to > from ? (to - from + take - 1) / take : 0);
        run_threads(work_items, [&](Walkers& walkers) {
            std::uint64_t sum = 0;
            for (std::uint64_t i; (i = next_piece.fetch_add(1)) < pieces.size();) sum += walkers.below(pieces[i]);
            LevelCounts counts{};
            for (;;) {
                const std::uint64_t at = next_place.fetch_add(take);
                if (at >= to) break;
                for (std::uint64_t place = at; place < std::min(to, at + take); ++place)
                    if (const std::uint64_t root = plan_->root_of(place))
                        walkers.at(split_).walk(plan_->word_of(place), root, counts);
            }
            total += sum + counts[std::size_t(level_)];
        }, [&] {
            next_piece = pieces.size();
            next_place = to;
        });
        return total;
    }

    int level_, split_ = 0;
    std::unique_ptr<Plan> plan_;
};

// The members of one level in [lo, hi]: the levels too shallow for a
// subtree's word tested value by value.
std::uint64_t count_in_level(int level, std::uint64_t lo, std::uint64_t hi, const RangeOptions& options) {
    if (lo == level_start(level) && hi == level_end(level)) return level_count(level, options);
    if (level <= config::word_level) {
        std::uint64_t n = 0;
        for (std::uint64_t v = lo; v <= hi; ++v) n += is_member(v);
        return n;
    }
    return LevelRange(level, options).count(lo, hi);
}

// The members of level `level` in [lo, hi], ascending, appended to out:
// level by level from the first whose window of prefixes is at most a
// word wide, each level's window sieved and kept where the parent is.
void level_members(int level, std::uint64_t lo, std::uint64_t hi, std::vector<std::uint64_t>& out,
                   FourthPowerSieve& sieve) {
    int d = level;
    while (d > 1 && (hi >> (level - d)) - (lo >> (level - d)) >= 64) --d;
    std::uint64_t x = lo >> (level - d);
    std::vector<std::uint8_t> alive, next;
    for (std::uint64_t v = x; v <= hi >> (level - d); ++v) alive.push_back(is_member(v));
    for (++d; d <= level; ++d) {
        const std::uint64_t nx = lo >> (level - d), ny = hi >> (level - d);
        sieve.sieve(nx, ny - nx + 1);
        next.assign(ny - nx + 1, 0);
        for (std::uint64_t v = nx; v <= ny; ++v) next[v - nx] = alive[(v >> 1) - x] && sieve.is_free(v);
        alive.swap(next);
        x = nx;
    }
    for (std::size_t i = 0; i < alive.size(); ++i)
        if (alive[i]) out.push_back(x + i);
}

}  // namespace

void for_each_member(std::uint64_t a, std::uint64_t b,
                     const std::function<bool(const std::uint64_t*, std::size_t)>& chunk, unsigned threads) {
    if (a < 1 || b > largest_value || a > b)
        refuse("the range [" + std::to_string(a) + ", " + std::to_string(b) + "] is not within 1 <= A <= B <= 2^63-1");
    if (threads == 0) threads = available_processors();
    constexpr std::uint64_t window = std::uint64_t(1) << 20;  // values of a level per chunk
    struct Window {
        int level;
        std::uint64_t lo, hi;
    };
    // The windows in order, a batch at a time: each thread sieves windows of
    // its own, and the batch's chunks go out in order once all are done.
    int level = level_of(a);
    std::uint64_t x = a;
    const std::size_t batch = 4 * std::size_t(threads);
    std::vector<Window> windows;
    std::vector<std::vector<std::uint64_t>> found;
    std::vector<FourthPowerSieve> sieves(threads);
    while (level <= level_of(b)) {
        windows.clear();
        while (windows.size() < batch && level <= level_of(b)) {
            const std::uint64_t hi = std::min(b, level_end(level));
            const std::uint64_t y = hi - x < window ? hi : x + window - 1;
            windows.push_back({level, x, y});
            if (y == hi) {
                ++level;
                x = level_start(level);
            } else {
                x = y + 1;
            }
        }
        found.assign(windows.size(), {});
        std::atomic<std::size_t> next{0};
        std::mutex failed_mutex;
        std::exception_ptr failed;
        auto work = [&](FourthPowerSieve& sieve) {
            try {
                for (std::size_t i; (i = next.fetch_add(1)) < windows.size();)
                    level_members(windows[i].level, windows[i].lo, windows[i].hi, found[i], sieve);
            } catch (...) {
                next = windows.size();
                const std::lock_guard<std::mutex> lock(failed_mutex);
                if (!failed) failed = std::current_exception();
            }
        };
        std::vector<std::thread> pool;
        for (std::size_t t = 1; t < std::min<std::size_t>(threads, windows.size()); ++t) {
            try {
                pool.emplace_back(work, std::ref(sieves[t]));
            } catch (const std::system_error&) {
                break;  // short of memory for another stack: fewer threads do the same work
            }
        }
        work(sieves[0]);
        for (std::thread& t : pool) t.join();
        if (failed) std::rethrow_exception(failed);
        for (const std::vector<std::uint64_t>& f : found)
            if (!f.empty() && !chunk(f.data(), f.size())) return;
    }
}

std::vector<std::uint64_t> members_in(std::uint64_t a, std::uint64_t b, unsigned threads) {
    std::vector<std::uint64_t> all;
    for_each_member(a, b, [&](const std::uint64_t* v, std::size_t n) {
        all.insert(all.end(), v, v + n);
        return true;
    }, threads);
    return all;
}

std::uint64_t nth_member(std::uint64_t n, const RangeOptions& options) {
    if (n < 1) refuse("n is 0: the members are numbered from 1");
    std::uint64_t before = 0;
    for (int level = 1; level <= config::max_level; ++level) {
        const std::uint64_t count = level_count(level, options);
        if (n - before > count) {
            before += count;
            continue;
        }
        const std::uint64_t k = n - before;
        if (level <= config::word_level) {
            std::uint64_t seen = 0;
            for (std::uint64_t v = level_start(level);; ++v)
                if (is_member(v) && ++seen == k) return v;
        }
        return LevelRange(level, options).nth(k);
    }
    refuse("n " + std::to_string(n) + " is past the " + std::to_string(before) + " members below 2^63");
}

Membership membership(std::uint64_t n) {
    const FourthPowers& t = fourth_powers();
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

std::uint64_t count_range(std::uint64_t a, std::uint64_t b, const RangeOptions& options) {
    if (a < 1 || b > largest_value || a > b)
        refuse("the range [" + std::to_string(a) + ", " + std::to_string(b) + "] is not within 1 <= A <= B <= 2^63-1");
    std::uint64_t n = 0;
    for (int level = level_of(a); level <= level_of(b); ++level)
        n += count_in_level(level, std::max(a, level_start(level)), std::min(b, level_end(level)), options);
    return n;
}

}  // namespace prefix4free::counter
