# SPDX-License-Identifier: BSD-2-Clause
# Cross-build for aarch64 Linux with Debian's g++-aarch64-linux-gnu, run under
# qemu-aarch64:  cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake
set(PREFIX4FREE_CROSS_PROCESSOR aarch64)
set(PREFIX4FREE_CROSS_TRIPLE aarch64-linux-gnu)
set(PREFIX4FREE_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
