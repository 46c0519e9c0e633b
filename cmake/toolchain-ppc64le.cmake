# SPDX-License-Identifier: BSD-2-Clause
# Cross-build for ppc64le Linux with Debian's g++-powerpc64le-linux-gnu, run under
# qemu-ppc64le:  cmake -S . -B build-ppc64le -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-ppc64le.cmake
set(PREFIX4FREE_CROSS_PROCESSOR ppc64le)
set(PREFIX4FREE_CROSS_TRIPLE powerpc64le-linux-gnu)
set(PREFIX4FREE_CROSS_QEMU qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
