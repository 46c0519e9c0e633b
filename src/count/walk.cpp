#include "count/walk.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "common/fourth_power.hpp"

namespace {

// Each of the 32 low bits of x, doubled into a bit pair: the children of
// values 2i and 2i+1 apart.
inline std::uint64_t spread(std::uint64_t x) {
    x &= 0xFFFFFFFF;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFF;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FF;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0F;
    x = (x | (x << 2)) & 0x3333333333333333;
    x = (x | (x << 1)) & 0x5555555555555555;
    return x | (x << 1);
}

std::uint64_t depth_end(int depth) { return std::uint64_t(1) << depth; }

// First word of a depth: depth d holds the values [2^(d-1), 2^d).
std::uint64_t first_word(int depth) { return std::uint64_t(1) << (depth - 1 - 6); }

// Depths 1 to word_depth value by value with the literal predicate; returns
// the survivors of the single word of word_depth.
std::uint64_t literal_top(LevelCounts& counts, int last_level) {
    constexpr int top = count_config::word_depth;
    std::vector<bool> alive(depth_end(top), false);
    alive[1] = true;
    std::uint64_t mask = 0;
    for (int d = 2; d <= top; ++d)
        for (std::uint64_t v = depth_end(d - 1); v < depth_end(d); ++v) {
            if (!alive[v >> 1] || !is_fourth_power_free(Int128(v))) continue;
            alive[v] = true;
            if (d <= last_level) ++counts[std::size_t(d)];
            if (d == top) mask |= std::uint64_t(1) << (v - 64);
        }
    return mask;
}

std::uint64_t total_nodes(const LevelCounts& counts) {
    std::uint64_t n = 0;
    for (std::uint64_t c : counts) n += c;
    return n;
}

}  // namespace

int default_split_depth(int last_level) {
    return std::clamp(last_level - count_config::split_below_last, count_config::min_split_depth,
                      count_config::max_split_depth);
}

std::uint64_t subtree_count(int split_depth) { return first_word(split_depth); }

// A scattering, neither runs nor every N-th: subtree sizes follow the
// prefix, so the subtrees of low numbers (prefixes near 10000...) are small,
// and so are those whose number ends in zero bits (ancestors with trailing
// zeros). Run-wise or round-robin shards differ by a third or more; a hash
// spreads both patterns evenly over the shards.
std::uint64_t shard_of(std::uint64_t subtree, std::uint64_t shards) {
    std::uint64_t z = subtree + 0x9E3779B97F4A7C15;  // splitmix64's finaliser
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return (z ^ (z >> 31)) % shards;
}

TopLevels walk_top(int split_depth, int last_level) {
    TopLevels top;
    std::vector<std::uint64_t> words{literal_top(top.counts, last_level)};
    for (int d = count_config::word_depth + 1; d <= split_depth; ++d) {
        DepthSieve sieve(depth_end(d));
        std::vector<std::uint64_t> next(words.size() * 2);
        const std::uint64_t base = first_word(d);
        for (std::size_t k = 0; k < words.size(); ++k) {
            next[2 * k] = spread(words[k]) & sieve.word(base + 2 * k);
            next[2 * k + 1] = spread(words[k] >> 32) & sieve.word(base + 2 * k + 1);
        }
        words.swap(next);
        if (d <= last_level)
            for (std::uint64_t w : words) top.counts[std::size_t(d)] += std::uint64_t(std::popcount(w));
    }
    top.roots = std::move(words);
    return top;
}

SubtreeWalker::SubtreeWalker(int split_depth, int last_level, Kernel kernel)
    : split_depth_(split_depth), last_level_(last_level),
      kernel_(last_level > split_depth ? make_kernel_walk(kernel, split_depth, last_level) : nullptr) {}

void SubtreeWalker::walk(std::uint64_t w, std::uint64_t mask, LevelCounts& counts) {
    if (mask == 0 || last_level_ <= split_depth_) return;
    kernel_->walk(w, mask, counts.data());
}

namespace {

// The workers of one count and the thread that waits for them.
class Crew {
public:
    Crew(const CountJob& job, const TopLevels& top) : job_(job), top_(top) {
        for (std::uint64_t i = 0; i < top.roots.size(); ++i)
            if (shard_of(i, job.shards) == job.shard) mine_.push_back(i);
        progress_.subtrees = mine_.size();
    }

    LevelCounts run(const std::function<void(const Progress&)>& observe, int interval_ms) {
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < job_.threads; ++i) threads.emplace_back([this] { work(); });
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (finished_workers_ < job_.threads) {
                finished_.wait_for(lock, std::chrono::milliseconds(interval_ms));
                if (observe && finished_workers_ < job_.threads) observe(progress_);
            }
        }
        for (std::thread& t : threads) t.join();
        if (error_) std::rethrow_exception(error_);
        return total_;
    }

private:
    void work() {
        LevelCounts local{};
        std::exception_ptr error;
        try {
            SubtreeWalker walker(job_.split_depth, job_.last_level, job_.kernel);
            for (;;) {
                const std::uint64_t k = next_.fetch_add(1, std::memory_order_relaxed);
                if (k >= progress_.subtrees) break;
                const std::uint64_t i = mine_[k];
                const std::uint64_t before = total_nodes(local);
                walker.walk(first_word(job_.split_depth) + i, top_.roots[i], local);
                progress_.nodes_done.fetch_add(total_nodes(local) - before, std::memory_order_relaxed);
                progress_.subtrees_done.fetch_add(1, std::memory_order_relaxed);
            }
        } catch (...) {
            error = std::current_exception();
            next_.store(progress_.subtrees);  // the others stop at their next subtree
        }
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t d = 0; d < local.size(); ++d) total_[d] += local[d];
        if (error && !error_) error_ = error;
        ++finished_workers_;
        finished_.notify_one();
    }

    const CountJob& job_;
    const TopLevels& top_;
    std::vector<std::uint64_t> mine_;  // the shard's subtrees, ascending
    Progress progress_;
    std::atomic<std::uint64_t> next_{0};
    std::mutex mutex_;
    std::condition_variable finished_;
    unsigned finished_workers_ = 0;
    LevelCounts total_{};
    std::exception_ptr error_;
};

}  // namespace

LevelCounts count_levels(const CountJob& job, const std::function<void(const Progress&)>& observe,
                         int interval_ms) {
    const TopLevels top = walk_top(job.split_depth, job.last_level);
    LevelCounts counts{};
    if (job.last_level > job.split_depth) counts = Crew(job, top).run(observe, interval_ms);
    if (job.shard == 0)
        for (std::size_t d = 0; d < counts.size(); ++d) counts[d] += top.counts[d];
    return counts;
}
