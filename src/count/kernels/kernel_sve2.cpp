// SPDX-License-Identifier: BSD-2-Clause
// The SVE2 kernel: the walk of the sve kernel, its children spread by
// polynomial squaring instead of nibble tables. PMULLB and PMULLT square
// the survivors' bytes into half words, ADR joins the even and odd
// children's, and ZIP puts the half words in child order: eight
// instructions for the two child blocks where the tables take sixteen
// (bench/kernel_instructions.sh). PMULLB and PMULLT of bytes are SVE2's
// own, so the kernel needs no extension beyond it (BDEP would need the
// bit permutes, and took two more).

#define KERNEL_ISA "+simd+sve+sve2"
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

    // A byte's square as a polynomial over GF(2) is its bits spread to the
    // even bits of a half word, and PMULLB (PMULLT) squares the bytes of
    // even (odd) index. The odd children's squares, doubled, fill the odd
    // bits; ADR adds them shifted to the even children's (no carries: the
    // two never share a bit, and a square's top bit is clear, so the
    // shift of a whole word crosses no half word's bound).
    WALK_INLINE static svuint16_t spread(svuint16_t even, svuint16_t odd) {
        return svreinterpret_u16_u64(svadrh_u64base_u64index(svreinterpret_u64_u16(even), svreinterpret_u64_u16(odd)));
    }

    WALK_INLINE Block children(Block x, const std::uint64_t* sieve, Block& low, Block& high) const {
        const Block even = svand_n_u64_x(all(), x, not_multiples_of_8);
        const Block odd = svand_u64_x(all(), x, load(sieve));
        const svuint8_t e = svreinterpret_u8_u64(even), o = svreinterpret_u8_u64(odd);
        const svuint16_t at_even = spread(svpmullb_u16(e, e), svpmullb_u16(o, o));
        const svuint16_t at_odd = spread(svpmullt_u16(e, e), svpmullt_u16(o, o));
        // Half words of even and odd byte index interleaved by ZIP: the
        // first half of x's words in order into low, the second into high.
        low = svreinterpret_u64_u16(svzip1_u16(at_even, at_odd));
        high = svreinterpret_u64_u16(svzip2_u16(at_even, at_odd));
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
