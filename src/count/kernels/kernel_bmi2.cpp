// SPDX-License-Identifier: BSD-2-Clause
// The POPCNT and BMI2 kernel: the shared walk (block_walk.hpp) one word at a
// time, on the primitives of bmi2_word.hpp. Only the odd children need the
// sieve, so it sieves one word of odd values per parent word, half the
// sieving of the portable kernel; its pdep interleaving and popcnt counting
// replace the shifts and masks with which the portable kernel spreads and
// counts bits; the last levels need no interleaving at all, only ANDs and
// counts (block_walk.hpp).

#define KERNEL_ISA "popcnt,bmi2"
#include "count/kernels/kernel_build.hpp"
#include "count/kernels/bmi2_word.hpp"

namespace prefix4free::counter::kernel_bmi2 {

namespace {

struct Bmi2 : Bmi2Word {};

using Family = Bmi2;

}  // namespace

extern constinit const KernelBuild build = kernel_build<Family>("bmi2", target_features(KERNEL_ISA));

}  // namespace prefix4free::counter::kernel_bmi2
