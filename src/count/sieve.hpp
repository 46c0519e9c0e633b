#pragma once
// The walk's fourth-power-free test: one window of bits per depth over
// consecutive values, sieved by the fourth powers of the odd primes. The walk
// meets the values of a depth in ascending order, so a window only ever moves
// forward and each prime's next multiple carries over from one window to the
// next.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "count/config.hpp"

struct SievePattern;
struct SieveLoops;  // the refill's loops, as a kernel builds them (sieve_kernel.hpp)
extern const SieveLoops portable_sieve_loops;

// Which values the bits stand for: bit j for value j, 2j + 1, 4j + 1 or
// 4j + 3. A child 2v of a value v of the tree is fourth-power-free exactly
// when v is not a multiple of 8, so the walk needs only the odd values
// sieved; the grandchildren 4t + 1 and 4t + 3 of a value t, read at t's own
// bit, let it count the last two levels without building the last but one.
enum class SieveValues { all, odd, four_j_plus_1, four_j_plus_3 };

// Bit j stands for value (j << sieve_shift(values)) + sieve_offset(values).
constexpr int sieve_shift(SieveValues values) {
    return values == SieveValues::all ? 0 : values == SieveValues::odd ? 1 : 2;
}
constexpr std::uint64_t sieve_offset(SieveValues values) {
    return values == SieveValues::all ? 0 : values == SieveValues::four_j_plus_3 ? 3 : 1;
}

// A value's fourth-power-free bit j (j = value >> sieve_shift) lives in word
// j / 64, at bit j % 64.
class DepthSieve {
public:
    // Serves values in [1, value_end), value_end at most 2^63, in windows of
    // up to window_words words.
    explicit DepthSieve(std::uint64_t value_end, std::uint64_t window_words = count_config::window_words,
                        SieveValues values = SieveValues::all, const SieveLoops& loops = portable_sieve_loops);

    // Windows stop short of word end_word (at most the number of bits / 64
    // rounded up), so that no bits are sieved past the work at hand.
    void limit_to(std::uint64_t end_word) { limit_ = end_word < end_word_ ? end_word : end_word_; }

    // Bit i of the result is set when the value of bit 64 * w + i is
    // fourth-power-free (value 0 reads as not free). Requires w below the
    // limit.
    std::uint64_t word(std::uint64_t w) {
        std::uint64_t k = w - start_;
        if (k >= length_) [[unlikely]] {
            refill(w);
            k = 0;
        }
        return bits_[k];
    }

    // Words w to w + n - 1 at once. Requires w + n at most the limit and n at
    // most the window; a window starting at a multiple of n whose length and
    // limit are multiples of n never splits such a run.
    const std::uint64_t* words(std::uint64_t w, std::uint64_t n) {
        std::uint64_t k = w - start_;
        // (For one word, the test of word(), which the compiler does not
        // see is the same.)
        if (n == 1 ? k >= length_ : k >= length_ || length_ - k < n) [[unlikely]] {
            refill(w);
            k = 0;
        }
        return bits_.data() + k;
    }

    // Requires a value the sieve's bits stand for.
    bool is_free(std::uint64_t value) {
        const std::uint64_t j = value >> sieve_shift(values_);
        return (word(j >> 6) >> (j & 63)) & 1;
    }

    // The bits the current window covers: [window_begin(), window_end()).
    std::uint64_t window_begin() const { return start_ * 64; }
    std::uint64_t window_end() const { return (start_ + length_) * 64; }

private:
    void refill(std::uint64_t w);
    void reset_multiples();

    const std::vector<std::uint64_t>& powers_;

    std::vector<std::uint64_t> bits_;
    std::vector<std::uint64_t> next_multiple_;  // per prime: first bit of a multiple of p^4 not yet sieved
    std::size_t primes_ = 0;                    // primes with p^4 below value_end
    std::uint64_t end_word_ = 0;
    std::uint64_t limit_ = 0;
    std::uint64_t start_ = 0;
    std::uint64_t length_ = 0;
    SieveValues values_;
    const SievePattern* pattern_;
    const SieveLoops& loops_;
};
