// The AVX2 kernel (with POPCNT and BMI2 for the first levels of each
// subtree): the walk of the BMI2 kernel over blocks of 4 words (256 values)
// in one ymm register instead of one word. The children of 64 * 4
// consecutive values of one depth are the 128 * 4 consecutive values of the
// next, so a block's children are two blocks and every lane stays full. Per
// block, vpshufb looks up the nibbles of the survivors twice: once spread to
// the even or odd bits of the child words, once for their counts (summed by
// vpsadbw); the last level only counts. Its sieve pattern is copied with
// ymm loads and stores.

#include <immintrin.h>

#include <algorithm>
#include <array>

#include "count/kernel.hpp"
#include "count/sieve.hpp"
#include "count/sieve_kernel.hpp"

#define AVX2_KERNEL __attribute__((target("popcnt,bmi2,avx2")))
#define AVX2_KERNEL_LAMBDA __attribute__((target("popcnt,bmi2,avx2"), always_inline))

namespace {

constexpr int block_words = 4;
// Word by word to depth split + 2, the first with a whole block.
constexpr int block_levels = 2;
constexpr std::uint64_t not_multiples_of_8 = 0xFEFEFEFEFEFEFEFE;
constexpr std::uint64_t even_bits = 0x5555555555555555;

AVX2_KERNEL void fill_avx2(const SievePattern& pattern, std::uint64_t* bits, std::uint64_t first_word,
                           std::uint64_t length) {
    fill_pattern(pattern, bits, first_word, length);
}

// Most primes have no multiple in a window: four at a time are checked
// for one (or for a stale next multiple, which is below the window too).
AVX2_KERNEL void mark_avx2(const SieveMarks& marks, std::uint64_t* bits, std::uint64_t begin, std::uint64_t end) {
    // Bits are below 2^63, so the signed comparison serves.
    const __m256i window_end = _mm256_set1_epi64x(std::int64_t(end));
    std::size_t i = 0;
    for (; i + 4 <= marks.primes; i += 4) {
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(marks.next + i));
        unsigned due = unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(window_end, next))));
        for (; due; due &= due - 1) mark_prime(marks, i + std::size_t(__builtin_ctz(due)), bits, begin, end);
    }
    for (; i < marks.primes; ++i) mark_prime(marks, i, bits, begin, end);
}


// Per nibble value t: its number of bits, or its bits at the even (odd) bit
// positions of a byte; twice, once per 128-bit lane.
enum class Lookup { count, even, odd };
constexpr std::array<std::uint8_t, 32> lane_table(Lookup what) {
    std::array<std::uint8_t, 32> table{};
    for (unsigned t = 0; t < 32; ++t) {
        unsigned v = 0;
        for (unsigned i = 0; i < 4; ++i) {
            const unsigned bit = (t >> i) & 1u;
            v += what == Lookup::count ? bit : bit << (2 * i + (what == Lookup::odd));
        }
        table[t] = std::uint8_t(v);
    }
    return table;
}
constexpr std::array<std::uint8_t, 32> count_table = lane_table(Lookup::count);
constexpr std::array<std::uint8_t, 32> even_table = lane_table(Lookup::even);
constexpr std::array<std::uint8_t, 32> odd_table = lane_table(Lookup::odd);

struct alignas(32) PendingBlock {
    std::uint64_t words[block_words];
    std::uint64_t w;  // its first word
    int depth;
};

struct alignas(32) LaneSums {
    std::uint64_t lanes[block_words];
};

[[gnu::always_inline]] AVX2_KERNEL inline std::uint64_t lane_total(__m256i x) {
    alignas(32) std::uint64_t lanes[block_words];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), x);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

class Avx2Walk final : public KernelWalk {
public:
    Avx2Walk(int split_depth, int last_level, std::uint64_t window_words)
        : split_(split_depth), last_(last_level), stack_(std::size_t(last_level - split_depth + 1)),
          sums_(std::size_t(last_level + 1)) {
        for (int d = split_depth + 1; d <= last_level; ++d)
            sieves_.emplace_back(std::uint64_t(1) << d, std::max<std::uint64_t>(window_words, 64),
                                 SieveValues::odd, avx2_sieve_loops);
    }

    void walk(std::uint64_t w, std::uint64_t mask, std::uint64_t* counts) override {
        if (mask == 0 || last_ <= split_) return;
        // The sieve of depth d + 1 is read at the words of depth d.
        for (int d = split_ + 1; d <= last_; ++d) sieve(d).limit_to((w + 1) << (d - split_ - 1));
        alignas(32) std::uint64_t words[block_words] = {mask};
        const int top_last = std::min(last_, split_ + block_levels);
        top(w, words, top_last, counts);
        if (top_last < last_) blocks(w << block_levels, words, counts);
    }

private:
    DepthSieve& sieve(int depth) { return sieves_[std::size_t(depth - split_ - 1)]; }

    // Word by word from the split depth to top_last: 1, 2 then 4 words.
    AVX2_KERNEL void top(std::uint64_t w, std::uint64_t* words, int top_last, std::uint64_t* counts) {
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

    // Depth-first over blocks from the 4 words at depth split + 2 that start
    // at word w, child blocks 2w before 2w + 4.
    AVX2_KERNEL void blocks(std::uint64_t w, const std::uint64_t* words, std::uint64_t* counts) {
        const __m256i to_even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(even_table.data()));
        const __m256i to_odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(odd_table.data()));
        const __m256i bit_count = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(count_table.data()));
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        const __m256i not_8 = _mm256_set1_epi64x(std::int64_t(not_multiples_of_8));
        const __m256i zero = _mm256_setzero_si256();
        for (int d = split_ + block_levels + 1; d <= last_; ++d)
            _mm256_store_si256(reinterpret_cast<__m256i*>(sums_[std::size_t(d)].lanes), zero);
        __m256i last_sum = zero;
        // Per word of x, the survivors among the children of its values,
        // whose odd values are sieved by the words at odd_sieve.
        auto leaf_count = [&](__m256i x, const std::uint64_t* odd_sieve) AVX2_KERNEL_LAMBDA {
            const __m256i even = _mm256_and_si256(x, not_8);
            const __m256i odd = _mm256_and_si256(x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(odd_sieve)));
            const __m256i bytes = _mm256_add_epi8(
                _mm256_add_epi8(_mm256_shuffle_epi8(bit_count, _mm256_and_si256(even, nibble)),
                                _mm256_shuffle_epi8(bit_count, _mm256_and_si256(_mm256_srli_epi64(even, 4), nibble))),
                _mm256_add_epi8(_mm256_shuffle_epi8(bit_count, _mm256_and_si256(odd, nibble)),
                                _mm256_shuffle_epi8(bit_count, _mm256_and_si256(_mm256_srli_epi64(odd, 4), nibble))));
            return _mm256_sad_epu8(bytes, zero);
        };

        PendingBlock* const stack = stack_.data();
        PendingBlock* top = stack;
        __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
        int depth = split_ + block_levels;
        for (;;) {
            const __m256i sieve_bits =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sieve(depth + 1).words(w, block_words)));
            // Words 0 2 | 1 3: the low word of each lane doubles into the
            // first child block, the high word into the second.
            const __m256i xs = _mm256_permute4x64_epi64(x, 0xD8);
            const __m256i even = _mm256_and_si256(xs, not_8);
            const __m256i odd = _mm256_and_si256(xs, _mm256_permute4x64_epi64(sieve_bits, 0xD8));
            const __m256i even_low = _mm256_and_si256(even, nibble);
            const __m256i even_high = _mm256_and_si256(_mm256_srli_epi64(even, 4), nibble);
            const __m256i odd_low = _mm256_and_si256(odd, nibble);
            const __m256i odd_high = _mm256_and_si256(_mm256_srli_epi64(odd, 4), nibble);
            const __m256i bytes = _mm256_add_epi8(
                _mm256_add_epi8(_mm256_shuffle_epi8(bit_count, even_low), _mm256_shuffle_epi8(bit_count, even_high)),
                _mm256_add_epi8(_mm256_shuffle_epi8(bit_count, odd_low), _mm256_shuffle_epi8(bit_count, odd_high)));
            const __m256i found = _mm256_sad_epu8(bytes, zero);
            if (depth + 1 == last_) {
                last_sum = _mm256_add_epi64(last_sum, found);
            } else {
                __m256i* sum = reinterpret_cast<__m256i*>(sums_[std::size_t(depth + 1)].lanes);
                _mm256_store_si256(sum, _mm256_add_epi64(_mm256_load_si256(sum), found));
                // Nibble j of a word, spread to the even bits (even
                // children) or the odd bits (odd children) of byte j.
                const __m256i low =
                    _mm256_or_si256(_mm256_shuffle_epi8(to_even, _mm256_unpacklo_epi8(even_low, even_high)),
                                    _mm256_shuffle_epi8(to_odd, _mm256_unpacklo_epi8(odd_low, odd_high)));
                const __m256i high =
                    _mm256_or_si256(_mm256_shuffle_epi8(to_even, _mm256_unpackhi_epi8(even_low, even_high)),
                                    _mm256_shuffle_epi8(to_odd, _mm256_unpackhi_epi8(odd_low, odd_high)));
                if (depth + 2 == last_) {
                    // Children of the last level but one: their own
                    // children are only counted, so both are done here,
                    // without going through the stack.
                    const std::uint64_t* leaf_sieve = sieve(last_).words(2 * w, 2 * block_words);
                    last_sum = _mm256_add_epi64(last_sum, leaf_count(low, leaf_sieve));
                    last_sum = _mm256_add_epi64(last_sum, leaf_count(high, leaf_sieve + block_words));
                } else if (!_mm256_testz_si256(high, high)) {
                    _mm256_store_si256(reinterpret_cast<__m256i*>(top->words), high);
                    top->w = 2 * w + block_words;
                    top->depth = depth + 1;
                    ++top;
                }
                if (depth + 2 < last_ && !_mm256_testz_si256(low, low)) {
                    x = low;
                    w = 2 * w;
                    ++depth;
                    continue;
                }
            }
            if (top == stack) break;
            --top;
            x = _mm256_load_si256(reinterpret_cast<const __m256i*>(top->words));
            w = top->w;
            depth = top->depth;
        }
        counts[last_] += lane_total(last_sum);
        for (int d = split_ + block_levels + 1; d < last_; ++d)
            counts[d] += lane_total(_mm256_load_si256(reinterpret_cast<const __m256i*>(sums_[std::size_t(d)].lanes)));
    }

    int split_, last_;
    std::vector<DepthSieve> sieves_;  // odd values of depths split_ + 1 .. last_
    std::vector<PendingBlock> stack_;
    std::vector<LaneSums> sums_;  // by depth
};

}  // namespace

constinit const SieveLoops avx2_sieve_loops = {fill_avx2, mark_avx2};

std::unique_ptr<KernelWalk> make_avx2_walk(int split_depth, int last_level, std::uint64_t window_words) {
    return std::make_unique<Avx2Walk>(split_depth, last_level, window_words);
}
