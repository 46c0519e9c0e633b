#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# cmake --install puts libprefix4free where a consumer finds it: the headers,
# the shared library with its soname, exporting the C interface alone, the
# archive, prefix4free.pc and the CMake package. Both examples are built
# against the installed tree alone and print level 30's count: the C one by
# pkg-config, linked with the shared library and again with the archive,
# and the CMake one by find_package.
#   library_test.sh BUILD SOURCE
set -eu
build=$1
source=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "library_test: $*" >&2; exit 1; }
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

libdir=$(dirname "$(find "$prefix" -name libprefix4free.so.1.2.0)")
[ -f "$libdir/libprefix4free.so.1.2.0" ] || fail "no libprefix4free.so.1.2.0"
for f in include/prefix4free/prefix4free.h include/prefix4free/prefix4free.hpp; do
  [ -s "$prefix/$f" ] || fail "missing header $f"
done
for f in libprefix4free.so.1 libprefix4free.so libprefix4free.a pkgconfig/prefix4free.pc \
         cmake/prefix4free/prefix4freeConfig.cmake cmake/prefix4free/prefix4freeConfigVersion.cmake; do
  [ -e "$libdir/$f" ] || fail "missing $f in $libdir"
done
readelf -d "$libdir/libprefix4free.so.1.2.0" | grep -q 'Library soname: \[libprefix4free.so.1\]' ||
  fail "the shared library's soname is not libprefix4free.so.1"
# The version nodes' own symbols (PREFIX4FREE_1.0, ...) aside: abi_test.sh checks those.
exported=$(nm -D --defined-only "$libdir/libprefix4free.so.1.2.0" | awk '$2 != "A" { print $3 }' | sed 's/@.*//')
[ -n "$exported" ] || fail "the shared library exports nothing"
others=$(printf '%s\n' "$exported" | grep -v '^prefix4free_' || true)
[ -z "$others" ] || fail "the shared library exports more than the C interface: $others"
printf '%s\n' "$exported" | grep -qx prefix4free_count || fail "prefix4free_count is not exported"

expect_level_30() {
  grep -qx 'level 30: 162323924' "$1" || { cat "$1" >&2; fail "$2 did not print level 30's count"; }
}
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cd "$scratch"
cc -std=c99 -Wall -Wextra -Werror "$source/examples/count.c" $(pkg-config --cflags --libs prefix4free) -o count_shared
LD_LIBRARY_PATH=$libdir ./count_shared >shared.out 2>/dev/null || fail "the C example failed"
expect_level_30 shared.out "the C example (shared)"
# The archive with what Libs.private names: nothing of the shared one needed.
cc -std=c99 "$source/examples/count.c" \
  $(pkg-config --cflags --libs --static prefix4free | sed 's/-lprefix4free/-l:libprefix4free.a/') -o count_static
! readelf -d count_static | grep -q libprefix4free || fail "the static C example needs the shared library"
./count_static >static.out 2>/dev/null || fail "the static C example failed"
expect_level_30 static.out "the C example (static)"

cmake -S "$source/examples/cmake" -B cmake-build -DCMAKE_PREFIX_PATH="$prefix" >cmake.log 2>&1 ||
  { cat cmake.log >&2; fail "the CMake example does not configure"; }
cmake --build cmake-build >>cmake.log 2>&1 || { cat cmake.log >&2; fail "the CMake example does not build"; }
cmake-build/count_levels >cmake.out || fail "the CMake example failed"
expect_level_30 cmake.out "the CMake example"
echo "library_test: both examples print level 30's count from the installed tree"
