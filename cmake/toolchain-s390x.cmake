# SPDX-License-Identifier: BSD-2-Clause
# Cross-build for s390x Linux (64-bit, big-endian) with Debian's g++-s390x-linux-gnu,
# run under qemu-s390x:  cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-s390x.cmake
set(PREFIX4FREE_CROSS_PROCESSOR s390x)
set(PREFIX4FREE_CROSS_TRIPLE s390x-linux-gnu)
set(PREFIX4FREE_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
