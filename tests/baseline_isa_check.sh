#!/bin/sh
# Whether every function of BINARY outside the counter's kernels runs on any
# x86-64. A kernel's instructions must stay inside the functions built for
# them: an inline function shared with other code, built for the kernel,
# could be the copy the linker keeps for everyone, and an older processor
# would die of SIGILL in it.
#
#   tests/baseline_isa_check.sh BINARY
set -eu
# The kernels past the table's first row (which runs anywhere), as the
# program lists them; each kernel's functions are in namespace
# kernel_<name> or take a type of it as template argument.
kernels=$("$1" --list-kernels | awk 'NR > 1 { printf "%s%s", sep, $1; sep = "|" }')
[ -n "$kernels" ] || { echo "no kernels listed by $1 --list-kernels" >&2; exit 1; }
objdump -d --no-show-raw-insn -C "$1" | awk -v kernels="kernel_($kernels)::" '
/^[0-9a-f]+ <.*>:$/ { name = $0; next }
# VEX and EVEX encodings, mask registers, and the POPCNT, BMI1 and BMI2
# instructions; tzcnt is left out, as it runs as bsf on older processors
# and compilers emit it for bsf.
$2 ~ /^(v[a-z]|k[a-z]+[bwdq]$|popcnt|pdep|pext|shlx|shrx|sarx|rorx|mulx|bzhi|andn|blsr|blsi|blsmsk|lzcnt)/ {
    if (name !~ kernels) beyond[name] = $2
}
END {
    for (f in beyond) { print "needs more than x86-64: " f " (" beyond[f] ")"; ++n }
    exit n > 0
}'
