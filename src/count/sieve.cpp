#include "count/sieve.hpp"

#include <algorithm>
#include <array>

namespace {

// Largest prime whose fourth power is below 2^63 is below this.
constexpr std::uint64_t prime_bound = 55109;

// Fourth powers of the primes from 5 up, ascending. 2 and 3 are in the
// pattern words instead: their fourth powers would mark one value in 16 and
// one in 81, by far the most of the marking.
const std::vector<std::uint64_t>& prime_fourth_powers() {
    static const std::vector<std::uint64_t> powers = [] {
        std::vector<bool> composite(prime_bound + 1, false);
        std::vector<std::uint64_t> out;
        for (std::uint64_t p = 2; p <= prime_bound; ++p) {
            if (composite[p]) continue;
            for (std::uint64_t m = p * p; m <= prime_bound; m += p) composite[m] = true;
            std::uint64_t q = p * p * p * p;
            if (p >= 5 && q < (std::uint64_t(1) << 63)) out.push_back(q);
        }
        return out;
    }();
    return powers;
}

// Word w with multiples of 16 and of 81 cleared depends only on w % 81,
// since 64 is a multiple of 16 and prime to 81.
constexpr std::array<std::uint64_t, 81> pattern_words = [] {
    std::array<std::uint64_t, 81> words{};
    for (std::uint64_t r = 0; r < 81; ++r) {
        std::uint64_t bits = ~std::uint64_t(0x0001000100010001);
        std::uint64_t first = (81 - (64 * r) % 81) % 81;  // bit of the multiple of 81, if any
        if (first < 64) bits &= ~(std::uint64_t(1) << first);
        words[r] = bits;
    }
    return words;
}();

}  // namespace

DepthSieve::DepthSieve(std::uint64_t value_end, std::uint64_t window_words)
    : bits_(std::max<std::uint64_t>(window_words, 1)) {
    const std::vector<std::uint64_t>& powers = prime_fourth_powers();
    primes_ = std::size_t(std::lower_bound(powers.begin(), powers.end(), value_end) - powers.begin());
    next_multiple_.assign(primes_, 0);
    end_word_ = (value_end + 63) / 64;
    limit_ = end_word_;
}

void DepthSieve::refill(std::uint64_t w) {
    // Carried multiples are only valid going forward.
    if (w < start_) std::fill(next_multiple_.begin(), next_multiple_.end(), 0);
    start_ = w;
    length_ = limit_ > w ? std::min<std::uint64_t>(bits_.size(), limit_ - w) : 1;

    std::uint64_t r = w % 81;
    for (std::uint64_t k = 0; k < length_; ++k) {
        bits_[k] = pattern_words[r];
        if (++r == 81) r = 0;
    }

    const std::vector<std::uint64_t>& powers = prime_fourth_powers();
    const std::uint64_t begin = window_begin();
    const std::uint64_t end = window_end();
    for (std::size_t i = 0; i < primes_; ++i) {
        const std::uint64_t q = powers[i];
        if (q >= end) break;
        std::uint64_t m = next_multiple_[i];
        if (m < begin) m = begin % q == 0 ? begin : begin + (q - begin % q);
        // end <= 2^63 and q < 2^63: m + q cannot wrap.
        for (; m < end; m += q) bits_[(m - begin) >> 6] &= ~(std::uint64_t(1) << (m & 63));
        next_multiple_[i] = m;
    }
}
