// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The tuning the AVX-512 kernels append to their KERNEL_ISA (included before
// they define it): GCC is asked for 512-bit vectors in the loops it
// vectorises itself, which it would otherwise keep to 256 bits; clang knows
// no such attribute.

#if defined(__clang__)
#define AVX512_TUNING ""
#else
#define AVX512_TUNING ",prefer-vector-width=512"
#endif
