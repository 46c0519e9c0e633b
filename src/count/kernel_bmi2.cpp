// The POPCNT and BMI2 kernel. A child 2v of a value v of the tree is
// fourth-power-free exactly when v is not a multiple of 8, so only the odd
// children need the sieve: one word of odd values per parent word, half the
// sieving of the portable kernel. The even and odd survivors are interleaved
// into the two child words by four pdep, and counted by the popcnt
// instruction (a libgcc call in the portable kernel); the last level needs
// no interleaving at all, only the counts.

#include <immintrin.h>

#include "count/kernel.hpp"
#include "count/sieve.hpp"

#define BMI2_KERNEL __attribute__((target("popcnt,bmi2")))

namespace {

// Bits of the values of a word that are not multiples of 8.
constexpr std::uint64_t not_multiples_of_8 = 0xFEFEFEFEFEFEFEFE;
constexpr std::uint64_t even_bits = 0x5555555555555555;

struct PendingWord {
    int depth;
    std::uint64_t w, mask;
};

class Bmi2Walk final : public KernelWalk {
public:
    Bmi2Walk(int split_depth, int last_level, std::uint64_t window_words)
        : split_(split_depth), last_(last_level), stack_(std::size_t(last_level - split_depth + 1)) {
        for (int d = split_depth + 1; d <= last_level; ++d)
            sieves_.emplace_back(std::uint64_t(1) << d, window_words, SieveValues::odd);
    }

    void walk(std::uint64_t w, std::uint64_t mask, std::uint64_t* counts) override {
        // The sieve of depth d + 1 is read at the words of depth d.
        for (int d = split_ + 1; d <= last_; ++d)
            sieves_[std::size_t(d - split_ - 1)].limit_to((w + 1) << (d - split_ - 1));
        descend(w, mask, counts);
    }

private:
    // Depth-first, children 2w before 2w + 1, so that each depth's sieve
    // moves forward only.
    BMI2_KERNEL void descend(std::uint64_t w, std::uint64_t mask, std::uint64_t* counts) {
        PendingWord* const stack = stack_.data();
        PendingWord* top = stack;
        int depth = split_;
        for (;;) {
            const std::uint64_t even = mask & not_multiples_of_8;
            const std::uint64_t odd = mask & sieves_[std::size_t(depth - split_)].word(w);
            counts[depth + 1] += std::uint64_t(_mm_popcnt_u64(even) + _mm_popcnt_u64(odd));
            if (depth + 1 < last_) {
                const std::uint64_t low = _pdep_u64(even, even_bits) | _pdep_u64(odd, ~even_bits);
                const std::uint64_t high = _pdep_u64(even >> 32, even_bits) | _pdep_u64(odd >> 32, ~even_bits);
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

    int split_, last_;
    std::vector<DepthSieve> sieves_;  // odd values of depths split_ + 1 .. last_
    std::vector<PendingWord> stack_;
};

}  // namespace

std::unique_ptr<KernelWalk> make_bmi2_walk(int split_depth, int last_level, std::uint64_t window_words) {
    return std::make_unique<Bmi2Walk>(split_depth, last_level, window_words);
}
