#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The shared library's ABI: every function it exports, and every one the
# header declares, has a version node (objdump -T shows none as Base); and a
# program built against the 1.0 header and linked as against 1.0 (no
# versions on its references) runs on this library with its old options.
#   abi_test.sh BUILD SOURCE
set -eu
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "abi_test: $*" >&2; exit 1; }
library=$(readlink -f "$build/libprefix4free.so.1")
[ -f "$library" ] || fail "no libprefix4free.so.1 in $build"

# Defined dynamic symbols: "version name" (objdump -T puts a hidden,
# non-default version in parentheses).
objdump -T "$library" | awk '$2 == "g" && $4 != "*UND*" && $4 != "*ABS*" { print $(NF-1), $NF }' \
  | sed 's/[()]//g' >"$scratch/exported"
[ -s "$scratch/exported" ] || fail "objdump -T shows no exported function"
unversioned=$(grep -v '^PREFIX4FREE_[0-9]*\.[0-9]* prefix4free_' "$scratch/exported" || true)
[ -z "$unversioned" ] || fail "exported without a version node, or not of the C interface: $unversioned"
for name in $(grep -o '\bprefix4free_[a-z_]*(' "$source/include/prefix4free/prefix4free.h" | tr -d '(' | sort -u); do
  grep -q " $name\$" "$scratch/exported" || fail "$name is declared but not exported"
done
for name in prefix4free_count prefix4free_default_options; do
  grep -qx "PREFIX4FREE_1.0 $name" "$scratch/exported" || fail "$name lacks its 1.0 form"
done

# The old program, linked against a stand-in of 1.0 (no version nodes), so
# that its references are unversioned, then run on this library.
cc -std=c99 -Wall -Wextra -Werror -fPIC -shared -I"$source/tests/api/abi" -Wl,-soname,libprefix4free.so.1 \
  "$source/tests/api/abi/stub_1_0.c" -o "$scratch/libprefix4free.so.1" || fail "the 1.0 stand-in does not build"
ln -s libprefix4free.so.1 "$scratch/libprefix4free.so"
cc -std=c99 -Wall -Wextra -Werror -I"$source/tests/api/abi" "$source/tests/api/abi/old_layout.c" -L"$scratch" -lprefix4free \
  -o "$scratch/old_layout" || fail "the 1.0 program does not build against the 1.0 header"
! objdump -T "$scratch/old_layout" | grep 'prefix4free_' | grep -q PREFIX4FREE_ ||
  fail "the 1.0 program's references carry versions: it is not linked as against 1.0"
LD_LIBRARY_PATH=$(dirname "$library") "$scratch/old_layout" || fail "the 1.0 program fails on this library"
