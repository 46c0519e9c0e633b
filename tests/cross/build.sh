#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Cross-builds both programs and the tests for ARCH with Debian's cross
# compiler, into build-ARCH/ (or $PREFIX4FREE_CROSS_BUILD), warnings as
# errors. GoogleTest is built first with the same compiler from the sources
# that Debian's googletest package ships, so that nothing but Debian's own
# amd64 packages is needed (no second dpkg architecture).
#
#   tests/cross/build.sh ARCH        ARCH: aarch64, riscv64, ppc64le or s390x
#   PREFIX4FREE_JOBS=N               parallel jobs (default: nproc)
#   PREFIX4FREE_CROSS_TESTS=OFF      the programs only: no GoogleTest, no tests
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/cross/common.sh
cross_setup "${1:?usage: tests/cross/build.sh ARCH}"
need_packages cmake ninja-build "g++-$triple" qemu-user googletest

tests=${PREFIX4FREE_CROSS_TESTS:-ON}
gtest_build=$build/_googletest/build
# Absolute either way: a relative build folder is the checkout's.
case $build in /*) gtest_root=$build/_googletest/install ;; *) gtest_root=$(pwd)/$build/_googletest/install ;; esac
if [ "$tests" = ON ] && [ ! -f "$gtest_root/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$gtest_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/toolchain-$1.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
    -DCMAKE_INSTALL_PREFIX="$gtest_root" >/dev/null
  cmake --build "$gtest_build" -j "$(jobs)" >/dev/null
  cmake --install "$gtest_build" >/dev/null
fi

cmake -S . -B "$build" -G Ninja -DPREFIX4FREE_WERROR=ON -DPREFIX4FREE_TESTS="$tests" \
  -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/toolchain-$1.cmake" \
  -DCMAKE_FIND_ROOT_PATH="$gtest_root" >/dev/null
cmake --build "$build" -j "$(jobs)"
