#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Whether SVE instructions stay in the SVE kernels of an aarch64 BINARY: an
# aarch64 without SVE dies of SIGILL in any other function that uses them.
# SVE's instructions are those that name its z or p registers; the SVE
# kernels are those that --list-kernels says need SVE (RUN runs the
# program, through an emulator where it must), and their functions are in
# namespace kernel_<name>, or take a type of it as template argument, or
# are sve_block.hpp's sve_words.
#
#   tests/sve_isa_check.sh BINARY [OBJDUMP [RUN]]
set -eu
kernels=$("${3:-$1}" --list-kernels | awk '/SVE/ { printf "%s%s", sep, $1; sep = "|" }')
[ -n "$kernels" ] || { echo "no SVE kernels listed by ${3:-$1} --list-kernels" >&2; exit 1; }
"${2:-objdump}" -d --no-show-raw-insn -C "$1" | awk -v kernels="kernel_($kernels)::|sve_words\\\\(\\\\)" '
/^[0-9a-f]+ <.*>:$/ { name = $0; next }
/\t/ && $0 ~ /[ ,{]([zp][0-9]+)(\.[bhsdq])?[,} \/]|[ ,{][zp][0-9]+(\.[bhsdq])?$/ {
    if (name !~ kernels) beyond[name] = $0
}
END {
    for (f in beyond) { print "SVE outside the SVE kernels: " f " (" beyond[f] ")"; ++n }
    exit n > 0
}'
