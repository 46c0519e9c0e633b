# SPDX-License-Identifier: BSD-2-Clause
# Shared part of the cross toolchain files: Debian's cross compiler for
# PREFIX4FREE_CROSS_TRIPLE, its sysroot under /usr/TRIPLE, and qemu-user to
# run what it builds (ctest, test discovery and the test programs' own runs
# of the built programs go through it; no binfmt registration needed).
#
# The toolchain file for an architecture sets PREFIX4FREE_CROSS_PROCESSOR,
# PREFIX4FREE_CROSS_TRIPLE and PREFIX4FREE_CROSS_QEMU, then includes this.
# Libraries built for the target elsewhere (GoogleTest from Debian's
# sources, tests/cross/build.sh) are found through -DCMAKE_FIND_ROOT_PATH.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${PREFIX4FREE_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${PREFIX4FREE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PREFIX4FREE_CROSS_TRIPLE}-g++)

set(PREFIX4FREE_CROSS_SYSROOT /usr/${PREFIX4FREE_CROSS_TRIPLE})
list(APPEND CMAKE_FIND_ROOT_PATH ${PREFIX4FREE_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The processor model comes from QEMU_CPU in the environment (qemu's
# default when unset), so that one build runs under several models.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PREFIX4FREE_CROSS_QEMU} -L ${PREFIX4FREE_CROSS_SYSROOT})
