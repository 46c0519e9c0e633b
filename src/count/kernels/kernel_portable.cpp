// SPDX-License-Identifier: BSD-2-Clause
// The portable kernel: any 64-bit processor. The shared walk
// (block_walk.hpp) one word at a time: each word's bits are doubled by
// shifts and masks and then masked by the sieve of all values of the next
// level; a word pair's bits are counted together. It is also the reference
// the other kernels are tested against, so it keeps the plainest method.

// The base instruction set: no target attribute.
#define KERNEL_ISA ""
#define KERNEL_TARGET
#include "count/kernels/kernel_build.hpp"
#include "count/kernels/spread.hpp"

namespace prefix4free::counter::kernel_portable {

namespace {

// Where the baseline instruction set has no popcount (x86-64 before
// POPCNT, RISC-V without Zbb), std::popcount is a call into libgcc, which
// took 30 % of this kernel's time: the two words are counted inline
// instead, sharing the last step, since each byte's count of the two
// together is at most 16 and all of them at most 128.
#if (defined(__x86_64__) && !defined(__POPCNT__)) || (defined(__riscv) && !defined(__riscv_zbb))
WALK_INLINE std::uint64_t byte_counts(std::uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555;
    x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
    return (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
}
WALK_INLINE std::uint64_t count_both(std::uint64_t a, std::uint64_t b) {
    return ((byte_counts(a) + byte_counts(b)) * 0x0101010101010101) >> 56;
}
#else
WALK_INLINE std::uint64_t count_both(std::uint64_t a, std::uint64_t b) {
    return std::uint64_t(std::popcount(a) + std::popcount(b));
}
#endif

struct Portable : OneWordBlock {
    static constexpr SieveValues values = SieveValues::all;
    static constexpr bool leaves_on_the_spot = false;
    static constexpr bool counts_last_levels = false;
    static constexpr bool checks_primes_in_groups = false;

    WALK_INLINE Block children(Block x, const std::uint64_t* sieve, Block& low, Block& high) const {
        low = spread(x) & sieve[0];
        high = spread(x >> 32) & sieve[1];
        return count_both(low, high);
    }

    WALK_INLINE Block child_count(Block x, const std::uint64_t* sieve) const {
        Block low, high;
        return children(x, sieve, low, high);
    }
};

using Family = Portable;

}  // namespace

extern constinit const KernelBuild build = kernel_build<Family>("portable", target_features(KERNEL_ISA));

}  // namespace prefix4free::counter::kernel_portable
