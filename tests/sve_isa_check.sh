#!/bin/sh
# Whether SVE instructions stay in the SVE kernels of an aarch64 BINARY: an
# aarch64 without SVE dies of SIGILL in any other function that uses them.
# SVE's instructions are those that name its z or p registers; the SVE
# kernels' functions are in namespaces kernel_sve and kernel_sve2, or take
# a type of them as template argument, or are sve_block.hpp's sve_words.
#
#   tests/sve_isa_check.sh BINARY [OBJDUMP]
set -eu
"${2:-objdump}" -d --no-show-raw-insn -C "$1" | awk '
/^[0-9a-f]+ <.*>:$/ { name = $0; next }
/\t/ && $0 ~ /[ ,{]([zp][0-9]+)(\.[bhsdq])?[,} \/]|[ ,{][zp][0-9]+(\.[bhsdq])?$/ {
    if (name !~ /kernel_sve2?::|sve_words\(\)/) beyond[name] = $0
}
END {
    for (f in beyond) { print "SVE outside the SVE kernels: " f " (" beyond[f] ")"; ++n }
    exit n > 0
}'
