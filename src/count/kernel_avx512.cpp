// The AVX-512 kernel: the walk over blocks of 8 words (512 values) in one
// zmm register instead of one word. The children of 64 * 8 consecutive
// values of one depth are the 128 * 8 consecutive values of the next, so a
// block's children are two blocks and every lane stays full. Per block, one
// vpermq, vpmultishiftqb (VBMI) and vpermb (VBMI) double the 256 bits of
// each half, one vpandq applies the sieve and vpopcntq (VPOPCNTDQ) counts:
// about as many instructions as the scalar kernels spend on one word. The
// sieve's pattern is copied with zmm loads and stores (F, BW).

#include <immintrin.h>

#include <algorithm>
#include <array>

#include "count/kernel.hpp"
#include "count/sieve.hpp"
#include "count/sieve_pattern.hpp"

#define AVX512_KERNEL \
    __attribute__((target("popcnt,bmi2,avx512f,avx512bw,avx512vbmi,avx512vpopcntdq,prefer-vector-width=512")))

namespace {

constexpr int block_words = 8;
// The scalar top of a subtree: depth split + 3 is the first with a block.
constexpr int block_levels = 3;

AVX512_KERNEL void fill_pattern_avx512(std::uint64_t* bits, std::uint64_t first_word, std::uint64_t length) {
    fill_pattern(bits, first_word, length);
}

// Byte t holds the low nibble of t with each bit doubled.
constexpr std::array<std::uint8_t, 64> doubled_nibbles = [] {
    std::array<std::uint8_t, 64> table{};
    for (unsigned t = 0; t < 64; ++t) {
        unsigned d = 0;
        for (unsigned i = 0; i < 4; ++i) d |= ((t >> i) & 1u) * (3u << (2 * i));
        table[t] = std::uint8_t(d);
    }
    return table;
}();

// Children of x: the words that the four words of x named by half (each
// twice, for its low and its high 32 bits) double into. Byte j of a child is
// nibble j of its half, doubled by a table lookup.
[[gnu::always_inline]] AVX512_KERNEL inline __m512i children(__m512i x, __m512i half, __m512i nibbles,
                                                             __m512i table) {
    // The zero-masking forms: GCC 12 warns about the undefined source of
    // the plain ones.
    const __m512i pairs = _mm512_maskz_permutexvar_epi64(0xFF, half, x);
    return _mm512_maskz_permutexvar_epi8(~__mmask64(0), _mm512_maskz_multishift_epi64_epi8(~__mmask64(0), nibbles, pairs),
                                         table);
}

[[gnu::always_inline]] AVX512_KERNEL inline std::uint64_t lane_total(__m512i x) {
    alignas(64) std::uint64_t lanes[block_words];
    _mm512_store_si512(lanes, x);
    std::uint64_t total = 0;
    for (std::uint64_t v : lanes) total += v;
    return total;
}

// Per depth, 8 lanes of counts.
struct alignas(64) LaneSums {
    std::uint64_t lanes[block_words];
};

// A block still to expand.
struct alignas(64) PendingBlock {
    std::uint64_t words[block_words];
    std::uint64_t w;  // its first word
    int depth;
};

class Avx512Walk final : public KernelWalk {
public:
    Avx512Walk(int split_depth, int last_level)
        : split_(split_depth), last_(last_level), stack_(std::size_t(last_level - split_depth + 1)),
          sums_(std::size_t(last_level + 1)) {
        for (int d = split_depth + 1; d <= last_level; ++d)
            sieves_.emplace_back(std::uint64_t(1) << d, std::max<std::uint64_t>(count_config::window_words, 16),
                                 fill_pattern_avx512);
    }

    void walk(std::uint64_t w, std::uint64_t mask, std::uint64_t* counts) override {
        if (mask == 0 || last_ <= split_) return;
        for (int d = split_ + 1; d <= last_; ++d) sieve(d).limit_to((w + 1) << (d - split_));
        std::uint64_t words[block_words] = {mask};
        const int top_last = std::min(last_, split_ + block_levels);
        top(w, words, top_last, counts);
        if (top_last < last_) blocks(w << block_levels, words, counts);
    }

private:
    DepthSieve& sieve(int depth) { return sieves_[std::size_t(depth - split_ - 1)]; }

    // Word by word from the split depth to top_last: 1, 2, 4 then 8 words.
    AVX512_KERNEL void top(std::uint64_t w, std::uint64_t* words, int top_last, std::uint64_t* counts) {
        std::uint64_t n = 1;
        for (int d = split_ + 1; d <= top_last; ++d, n *= 2, w *= 2) {
            std::uint64_t next[block_words];
            DepthSieve& s = sieve(d);
            for (std::uint64_t k = 0; k < n; ++k) {
                next[2 * k] = (_pdep_u64(words[k], 0x5555555555555555) * 3) & s.word(2 * (w + k));
                next[2 * k + 1] = (_pdep_u64(words[k] >> 32, 0x5555555555555555) * 3) & s.word(2 * (w + k) + 1);
                counts[d] += std::uint64_t(_mm_popcnt_u64(next[2 * k]) + _mm_popcnt_u64(next[2 * k + 1]));
            }
            std::copy(next, next + 2 * n, words);
        }
    }

    // Depth-first over blocks from the 8 words at depth split + 3 that start
    // at word w, children blocks 2w before 2w + 8.
    AVX512_KERNEL void blocks(std::uint64_t w, const std::uint64_t* words, std::uint64_t* counts) {
        const __m512i table = _mm512_loadu_si512(doubled_nibbles.data());
        // Child word 2k takes the low half of word k, child 2k + 1 the high
        // half: the bit offsets of their nibbles.
        const __m512i first_half = _mm512_set_epi64(3, 3, 2, 2, 1, 1, 0, 0);
        const __m512i second_half = _mm512_set_epi64(7, 7, 6, 6, 5, 5, 4, 4);
        const __m512i nibbles = _mm512_set_epi64(0x3C3834302C282420, 0x1C1814100C080400, 0x3C3834302C282420,
                                                 0x1C1814100C080400, 0x3C3834302C282420, 0x1C1814100C080400,
                                                 0x3C3834302C282420, 0x1C1814100C080400);
        for (int d = split_ + block_levels + 1; d <= last_; ++d)
            _mm512_store_si512(sums_[std::size_t(d)].lanes, _mm512_setzero_si512());
        __m512i last_sum = _mm512_setzero_si512();

        PendingBlock* const stack = stack_.data();
        PendingBlock* top = stack;
        __m512i x = _mm512_loadu_si512(words);
        int depth = split_ + block_levels;
        for (;;) {
            const std::uint64_t* s = sieve(depth + 1).words(2 * w, 2 * block_words);
            const __m512i low = _mm512_and_si512(children(x, first_half, nibbles, table), _mm512_loadu_si512(s));
            const __m512i high = _mm512_and_si512(children(x, second_half, nibbles, table), _mm512_loadu_si512(s + block_words));
            const __m512i found = _mm512_add_epi64(_mm512_popcnt_epi64(low), _mm512_popcnt_epi64(high));
            if (depth + 1 == last_) {
                last_sum = _mm512_add_epi64(last_sum, found);
            } else {
                std::uint64_t* sum = sums_[std::size_t(depth + 1)].lanes;
                _mm512_store_si512(sum, _mm512_add_epi64(_mm512_load_si512(sum), found));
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
    std::vector<DepthSieve> sieves_;
    std::vector<PendingBlock> stack_;
    std::vector<LaneSums> sums_;  // by depth
};

}  // namespace

std::unique_ptr<KernelWalk> make_avx512_walk(int split_depth, int last_level) {
    return std::make_unique<Avx512Walk>(split_depth, last_level);
}
