#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Whether the kernels the counter can list, on any architecture, are those
# the docs name: every kernel of src/count/kernels/kernels.txt must stand in
# README.md and doc/count.md (as `name`) and in the manual page (in bold),
# and this build's --list-kernels must print exactly the kernels that the
# list gives its architecture, so that the list itself cannot drift.
#
#   tests/docs/kernel_docs_test.sh SOURCE_DIR ARCHITECTURE PROGRAM...
set -eu
src=$1 arch=$2
shift 2
list=$src/src/count/kernels/kernels.txt
fail=0
say() { echo "$*" >&2; fail=1; }

all=$(awk '!/^#/ && NF > 1 { for (i = 2; i <= NF; ++i) print $i }' "$list")
[ -n "$all" ] || { echo "no kernels in $list" >&2; exit 1; }
for k in $all; do
    grep -q "\`$k\`" "$src/README.md" || say "README.md does not name the kernel $k"
    grep -q "\`$k\`" "$src/doc/count.md" || say "doc/count.md does not name the kernel $k"
    grep -Eq "\\\\fB$k\\\\f[RP]|^\\.BR? $k( |\$)" "$src/doc/prefix4free-count.1" ||
        say "doc/prefix4free-count.1 does not name the kernel $k"
done
grep -q -- '\\-\\-list\\-kernels' "$src/doc/prefix4free-count.1" || say "doc/prefix4free-count.1 has no --list-kernels"

want=$(awk -v a="$arch" '$1 == "any" || $1 == a { for (i = 2; i <= NF; ++i) print $i }' "$list" | sort)
got=$("$@" --list-kernels | awk '{ print $1 }' | sort)
[ "$want" = "$got" ] ||
    say "--list-kernels prints $(echo $got), where kernels.txt gives $arch $(echo $want)"
exit $fail
