// SPDX-License-Identifier: BSD-2-Clause
// The SVE2 kernel (with its bit-permute extension): the walk of the sve
// kernel, its children spread by bit deposit instead of nibble tables. ZIP
// of 32-bit elements with zero puts each half word of the survivors in a
// word of its own, in child order, and BDEP deposits its bits at the even
// (odd) bits of the child word: ten instructions for the two child blocks
// where the tables take sixteen (bench/kernel_instructions.sh).

#define KERNEL_ISA "+simd+sve+sve2+sve2-bitperm"
#include "count/kernels/kernel_build.hpp"
#include "count/kernels/sve_block.hpp"

namespace prefix4free::counter::kernel_sve2 {

namespace {

template <int Words>
struct Sve2 : SveBlock<Words> {
    using Block = svuint64_t;
    using SveBlock<Words>::all;
    using SveBlock<Words>::popcount_pair;
    using SveBlock<Words>::load;

    // The half words of the first half of x's words (ZIP1) or of the second
    // (ZIP2), one per word, deposited at the bits of mask.
    WALK_INLINE static Block deposit_first(Block x, std::uint64_t mask) {
        const svuint32_t halves = svzip1_u32(svreinterpret_u32_u64(x), svdup_n_u32(0));
        return svbdep_n_u64(svreinterpret_u64_u32(halves), mask);
    }
    WALK_INLINE static Block deposit_second(Block x, std::uint64_t mask) {
        const svuint32_t halves = svzip2_u32(svreinterpret_u32_u64(x), svdup_n_u32(0));
        return svbdep_n_u64(svreinterpret_u64_u32(halves), mask);
    }

    WALK_INLINE Block children(Block x, const std::uint64_t* sieve, Block& low, Block& high) const {
        const Block even = svand_n_u64_x(all(), x, not_multiples_of_8);
        const Block odd = svand_u64_x(all(), x, load(sieve));
        low = svorr_u64_x(all(), deposit_first(even, even_bits), deposit_first(odd, ~even_bits));
        high = svorr_u64_x(all(), deposit_second(even, even_bits), deposit_second(odd, ~even_bits));
        return popcount_pair(even, odd);
    }
};

// The family at 4 words (a 256-bit vector) for what is the same at
// every length: its sieve loops and fast paths, and the probe of
// bench/kernel_instructions.sh.
using Family = Sve2<4>;

}  // namespace

extern constinit const KernelBuild build = kernel_build<Family>(
    "sve2", target_features(KERNEL_ISA) | sve_walk_needs, make_sve_walk<Sve2>);

}  // namespace prefix4free::counter::kernel_sve2
