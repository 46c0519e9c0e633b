// SPDX-License-Identifier: BSD-2-Clause
// The SVE kernel: the shared walk (block_walk.hpp) over blocks of one SVE
// register's words, whatever the processor's vector length (128 to 2048
// bits: 2 to 32 words), on the sieve of odd values. The code is the same at
// every length; the walk is built for each length a power of 2, whose block
// width sizes its stack, and the one for this processor's length is chosen
// when a walk is made (sve_block.hpp). Per block, CNT counts each word in
// one instruction (as vpopcntq does in the avx512 kernel) and TBL looks up
// the nibbles of the survivors, interleaved by ZIP, spread to the even or
// odd bits of the child words. The levels above the first whole block and
// the sieve's prime checks are those of the neon kernel.
//
// Built with a target attribute, so that the default build runs on any
// aarch64: nothing here runs before the kernel table has seen SVE in the
// processor's capabilities (getauxval).

#define KERNEL_ISA "+simd+sve"
#include "count/kernels/kernel_build.hpp"
#include "count/kernels/sve_block.hpp"

namespace prefix4free::counter {

namespace kernel_sve {
namespace {

template <int Words>
struct Sve : SveBlock<Words> {};

// The family at 4 words (a 256-bit vector) for what is the same at
// every length: its sieve loops and fast paths, and the probe of
// bench/kernel_instructions.sh.
using Family = Sve<4>;

}  // namespace
}  // namespace kernel_sve

extern constinit const KernelBuild sve_kernel = kernel_build<kernel_sve::Family>(
    "sve", target_features(KERNEL_ISA) | sve_walk_needs, make_sve_walk<kernel_sve::Sve>);

}  // namespace prefix4free::counter
