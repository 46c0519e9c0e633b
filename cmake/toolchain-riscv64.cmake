# SPDX-License-Identifier: BSD-2-Clause
# Cross-build for riscv64 Linux with Debian's g++-riscv64-linux-gnu, run under
# qemu-riscv64:  cmake -S . -B build-riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-riscv64.cmake
set(PREFIX4FREE_CROSS_PROCESSOR riscv64)
set(PREFIX4FREE_CROSS_TRIPLE riscv64-linux-gnu)
set(PREFIX4FREE_CROSS_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
