// The portable kernel: any x86-64. Each word's bits are doubled by shifts and
// masks and then masked by the sieve of all values of the next depth; bits
// are counted by the compiler's generic popcount. It is also the reference
// the other kernels are tested against, so it keeps the plainest method.

#include <bit>

#include "count/kernel.hpp"
#include "count/sieve.hpp"
#include "count/spread.hpp"

namespace {

struct PendingWord {
    int depth;
    std::uint64_t w, mask;
};

class PortableWalk final : public KernelWalk {
public:
    PortableWalk(int split_depth, int last_level, std::uint64_t window_words)
        : split_(split_depth), last_(last_level), stack_(std::size_t(last_level - split_depth + 1)) {
        for (int d = split_depth + 1; d <= last_level; ++d) sieves_.emplace_back(std::uint64_t(1) << d, window_words);
    }

    // Depth-first, children 2w before 2w + 1, so that each depth's sieve
    // moves forward only.
    void walk(std::uint64_t w, std::uint64_t mask, std::uint64_t* counts) override {
        for (int d = split_ + 1; d <= last_; ++d)
            sieves_[std::size_t(d - split_ - 1)].limit_to((w + 1) << (d - split_));
        PendingWord* const stack = stack_.data();
        PendingWord* top = stack;
        int depth = split_;
        for (;;) {
            DepthSieve& sieve = sieves_[std::size_t(depth - split_)];
            const std::uint64_t low = spread(mask) & sieve.word(2 * w);
            const std::uint64_t high = spread(mask >> 32) & sieve.word(2 * w + 1);
            counts[depth + 1] += std::uint64_t(std::popcount(low) + std::popcount(high));
            if (depth + 1 < last_) {
                if (high) *top++ = {depth + 1, 2 * w + 1, high};
                if (low) {
                    ++depth;
                    w = 2 * w;
                    mask = low;
                    continue;
                }
            }
            if (top == stack) return;
            --top;
            depth = top->depth;
            w = top->w;
            mask = top->mask;
        }
    }

private:
    int split_, last_;
    std::vector<DepthSieve> sieves_;  // depths split_ + 1 .. last_
    std::vector<PendingWord> stack_;
};

}  // namespace

std::unique_ptr<KernelWalk> make_portable_walk(int split_depth, int last_level, std::uint64_t window_words) {
    return std::make_unique<PortableWalk>(split_depth, last_level, window_words);
}
