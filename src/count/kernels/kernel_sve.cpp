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
// the sieve's prime checks are those of the neon kernel. Unlike neon, it
// does not count the last levels from the blocks above them: their sums are
// an array of blocks (tail_levels.hpp), and an SVE block has no size; every
// level is walked as blocks.
//
// Built with a target attribute, so that the default build runs on any
// aarch64: nothing here runs before the table has seen SVE and a vector
// length it has a walk for in the processor's capabilities (features.cpp).

#define KERNEL_ISA "+simd+sve"
#include "count/kernels/kernel_build.hpp"
#include "count/kernels/sve_block.hpp"

namespace prefix4free::counter::kernel_sve {

namespace {

template <int Words>
struct Sve : SveBlock<Words> {};

// The family at 4 words (a 256-bit vector) for what is the same at
// every length: its sieve loops and fast paths, and the probe of
// bench/kernel_instructions.sh.
using Family = Sve<4>;

}  // namespace

extern constinit const KernelBuild build = kernel_build<Family>(
    "sve", target_features(KERNEL_ISA) | sve_walk_needs, make_sve_walk<Sve>);

}  // namespace prefix4free::counter::kernel_sve
