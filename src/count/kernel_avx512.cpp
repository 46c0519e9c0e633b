// The AVX-512 kernel (F, BW and VPOPCNTDQ, with POPCNT and BMI2 for the
// first levels of each subtree): the walk of the AVX2 kernel over blocks of
// 8 words (512 values) in one zmm register. Twice the words per instruction
// of the AVX2 kernel, and vpopcntq counts each word in one instruction
// instead of two nibble lookups and a vpsadbw; the sieve's primes are
// checked eight at a time and its pattern copied with zmm loads and stores.

#include <immintrin.h>

#include <algorithm>
#include <array>

#include "count/kernel.hpp"
#include "count/sieve.hpp"
#include "count/sieve_kernel.hpp"

#define AVX512_KERNEL \
    __attribute__((target("popcnt,bmi2,avx2,avx512f,avx512bw,avx512vpopcntdq,prefer-vector-width=512")))

namespace {

constexpr int block_words = 8;
// Word by word to depth split + 3, the first with a whole block.
constexpr int block_levels = 3;
constexpr std::uint64_t not_multiples_of_8 = 0xFEFEFEFEFEFEFEFE;
constexpr std::uint64_t even_bits = 0x5555555555555555;

AVX512_KERNEL void fill_avx512(const SievePattern& pattern, std::uint64_t* bits, std::uint64_t first_word,
                               std::uint64_t length) {
    fill_pattern(pattern, bits, first_word, length);
}

// Most primes have no multiple in a window: eight at a time are checked
// for one (or for a stale next multiple, which is below the window too).
AVX512_KERNEL void mark_avx512(const SieveMarks& marks, std::uint64_t* bits, std::uint64_t begin,
                               std::uint64_t end) {
    const __m512i window_end = _mm512_set1_epi64(std::int64_t(end));
    std::size_t i = 0;
    for (; i + 8 <= marks.primes; i += 8) {
        unsigned due = _mm512_cmplt_epu64_mask(_mm512_loadu_si512(marks.next + i), window_end);
        for (; due; due &= due - 1) mark_prime(marks, i + std::size_t(__builtin_ctz(due)), bits, begin, end);
    }
    for (; i < marks.primes; ++i) mark_prime(marks, i, bits, begin, end);
}


// Per nibble value t: its bits at the even (odd) bit positions of a byte;
// four times, once per 128-bit lane.
constexpr std::array<std::uint8_t, 64> lane_table(bool odd) {
    std::array<std::uint8_t, 64> table{};
    for (unsigned t = 0; t < 64; ++t) {
        unsigned v = 0;
        for (unsigned i = 0; i < 4; ++i) v += ((t >> i) & 1u) << (2 * i + odd);
        table[t] = std::uint8_t(v);
    }
    return table;
}
constexpr std::array<std::uint8_t, 64> even_table = lane_table(false);
constexpr std::array<std::uint8_t, 64> odd_table = lane_table(true);

struct alignas(64) PendingBlock {
    std::uint64_t words[block_words];
    std::uint64_t w;  // its first word
    int depth;
};

struct alignas(64) LaneSums {
    std::uint64_t lanes[block_words];
};

[[gnu::always_inline]] AVX512_KERNEL inline std::uint64_t lane_total(__m512i x) {
    alignas(64) std::uint64_t lanes[block_words];
    _mm512_store_si512(lanes, x);
    std::uint64_t total = 0;
    for (std::uint64_t v : lanes) total += v;
    return total;
}

class Avx512Walk final : public KernelWalk {
public:
    Avx512Walk(int split_depth, int last_level, std::uint64_t window_words)
        : split_(split_depth), last_(last_level), stack_(std::size_t(last_level - split_depth + 1)),
          sums_(std::size_t(last_level + 1)) {
        for (int d = split_depth + 1; d <= last_level; ++d)
            sieves_.emplace_back(std::uint64_t(1) << d, std::max<std::uint64_t>(window_words, 64),
                                 SieveValues::odd, avx512_sieve_loops);
    }

    void walk(std::uint64_t w, std::uint64_t mask, std::uint64_t* counts) override {
        if (mask == 0 || last_ <= split_) return;
        // The sieve of depth d + 1 is read at the words of depth d.
        for (int d = split_ + 1; d <= last_; ++d) sieve(d).limit_to((w + 1) << (d - split_ - 1));
        alignas(64) std::uint64_t words[block_words] = {mask};
        const int top_last = std::min(last_, split_ + block_levels);
        top(w, words, top_last, counts);
        if (top_last < last_) blocks(w << block_levels, words, counts);
    }

private:
    DepthSieve& sieve(int depth) { return sieves_[std::size_t(depth - split_ - 1)]; }

    // Word by word from the split depth to top_last: 1, 2, 4 then 8 words.
    AVX512_KERNEL void top(std::uint64_t w, std::uint64_t* words, int top_last, std::uint64_t* counts) {
        std::uint64_t n = 1;
        for (int d = split_; d < top_last; ++d, n *= 2, w *= 2) {
            std::uint64_t next[block_words];
            DepthSieve& s = sieve(d + 1);
            for (std::uint64_t k = 0; k < n; ++k) {
                const std::uint64_t even = words[k] & not_multiples_of_8;
                const std::uint64_t odd = words[k] & s.word(w + k);
                counts[d + 1] += std::uint64_t(_mm_popcnt_u64(even) + _mm_popcnt_u64(odd));
                next[2 * k] = _pdep_u64(even, even_bits) | _pdep_u64(odd, ~even_bits);
                next[2 * k + 1] = _pdep_u64(even >> 32, even_bits) | _pdep_u64(odd >> 32, ~even_bits);
            }
            std::copy(next, next + 2 * n, words);
        }
    }

    // Depth-first over blocks from the 8 words at depth split + 3 that start
    // at word w, child blocks 2w before 2w + 8.
    AVX512_KERNEL void blocks(std::uint64_t w, const std::uint64_t* words, std::uint64_t* counts) {
        const __m512i to_even = _mm512_loadu_si512(even_table.data());
        const __m512i to_odd = _mm512_loadu_si512(odd_table.data());
        const __m512i nibble = _mm512_set1_epi8(0x0F);
        const __m512i not_8 = _mm512_set1_epi64(std::int64_t(not_multiples_of_8));
        // Words 0 4 | 1 5 | 2 6 | 3 7: the low word of each 128-bit lane
        // doubles into the first child block, the high word into the second.
        const __m512i lane_order = _mm512_set_epi64(7, 3, 6, 2, 5, 1, 4, 0);
        const __m512i zero = _mm512_setzero_si512();
        for (int d = split_ + block_levels + 1; d <= last_; ++d)
            _mm512_store_si512(sums_[std::size_t(d)].lanes, zero);
        __m512i last_sum = zero;

        PendingBlock* const stack = stack_.data();
        PendingBlock* top = stack;
        __m512i x = _mm512_load_si512(words);
        int depth = split_ + block_levels;
        for (;;) {
            const __m512i sieve_bits = _mm512_loadu_si512(sieve(depth + 1).words(w, block_words));
            const __m512i even = _mm512_and_si512(x, not_8);
            const __m512i odd = _mm512_and_si512(x, sieve_bits);
            const __m512i found = _mm512_add_epi64(_mm512_popcnt_epi64(even), _mm512_popcnt_epi64(odd));
            if (depth + 1 == last_) {
                last_sum = _mm512_add_epi64(last_sum, found);
            } else {
                std::uint64_t* sum = sums_[std::size_t(depth + 1)].lanes;
                _mm512_store_si512(sum, _mm512_add_epi64(_mm512_load_si512(sum), found));
                // The zero-masking forms: GCC 12 warns about the undefined
                // source of the plain ones.
                const __m512i evens = _mm512_maskz_permutexvar_epi64(0xFF, lane_order, even);
                const __m512i odds = _mm512_maskz_permutexvar_epi64(0xFF, lane_order, odd);
                const __m512i even_low = _mm512_and_si512(evens, nibble);
                const __m512i even_high = _mm512_and_si512(_mm512_maskz_srli_epi64(0xFF, evens, 4), nibble);
                const __m512i odd_low = _mm512_and_si512(odds, nibble);
                const __m512i odd_high = _mm512_and_si512(_mm512_maskz_srli_epi64(0xFF, odds, 4), nibble);
                // Nibble j of a word, spread to the even bits (even
                // children) or the odd bits (odd children) of byte j.
                const __m512i low =
                    _mm512_or_si512(_mm512_shuffle_epi8(to_even, _mm512_unpacklo_epi8(even_low, even_high)),
                                    _mm512_shuffle_epi8(to_odd, _mm512_unpacklo_epi8(odd_low, odd_high)));
                const __m512i high =
                    _mm512_or_si512(_mm512_shuffle_epi8(to_even, _mm512_unpackhi_epi8(even_low, even_high)),
                                    _mm512_shuffle_epi8(to_odd, _mm512_unpackhi_epi8(odd_low, odd_high)));
                if (_mm512_test_epi64_mask(high, high)) {
                    _mm512_store_si512(top->words, high);
                    top->w = 2 * w + block_words;
                    top->depth = depth + 1;
                    ++top;
                }
                if (_mm512_test_epi64_mask(low, low)) {
                    x = low;
                    w = 2 * w;
                    ++depth;
                    continue;
                }
            }
            if (top == stack) break;
            --top;
            x = _mm512_load_si512(top->words);
            w = top->w;
            depth = top->depth;
        }
        counts[last_] += lane_total(last_sum);
        for (int d = split_ + block_levels + 1; d < last_; ++d)
            counts[d] += lane_total(_mm512_load_si512(sums_[std::size_t(d)].lanes));
    }

    int split_, last_;
    std::vector<DepthSieve> sieves_;  // odd values of depths split_ + 1 .. last_
    std::vector<PendingBlock> stack_;
    std::vector<LaneSums> sums_;  // by depth
};

}  // namespace

constinit const SieveLoops avx512_sieve_loops = {fill_avx512, mark_avx512};

std::unique_ptr<KernelWalk> make_avx512_walk(int split_depth, int last_level, std::uint64_t window_words) {
    return std::make_unique<Avx512Walk>(split_depth, last_level, window_words);
}
