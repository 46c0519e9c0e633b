// The portable kernel: any 64-bit processor. The shared walk
// (block_walk.hpp) one word at a time: each word's bits are doubled by
// shifts and masks and then masked by the sieve of all values of the next
// depth; bits are counted by the compiler's generic popcount. It is also the
// reference the other kernels are tested against, so it keeps the plainest
// method.

#define KERNEL_TARGET
#include "count/block_walk.hpp"
#include "count/spread.hpp"

namespace kernel_portable {
namespace {

struct Portable : OneWordBlock {
    static constexpr SieveValues values = SieveValues::all;
    static constexpr bool leaves_on_the_spot = false;

    WALK_INLINE Block children(Block x, const std::uint64_t* sieve, Block& low, Block& high) const {
        low = spread(x) & sieve[0];
        high = spread(x >> 32) & sieve[1];
        return std::uint64_t(std::popcount(low) + std::popcount(high));
    }

    WALK_INLINE Block leaves(Block x, const std::uint64_t* sieve) const {
        Block low, high;
        return children(x, sieve, low, high);
    }
};

}  // namespace
}  // namespace kernel_portable

extern constinit const KernelBuild portable_kernel = kernel_build<kernel_portable::Portable>;
