#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Whether SVE instructions stay in the SVE kernels of an aarch64 BINARY: an
# aarch64 without SVE dies of SIGILL in any other function that uses them.
#
#   tests/isa/sve_isa_check.sh [--kernels 'NAME...'] [--disassembly FILE] [BINARY [OBJDUMP [RUN]]]
#
# The SVE kernels are those that RUN --list-kernels (RUN runs the program,
# through an emulator where it must; BINARY by default) says need SVE, or
# the names of --kernels; their functions are in namespace kernel_<name>,
# or take a type of it as template argument, or are sve_block.hpp's
# sve_words. The disassembly is OBJDUMP's (objdump by default) of BINARY,
# or FILE (- for standard input) in objdump -d --no-show-raw-insn -C form,
# which lets tests/isa/ feed the check what it must refuse.
#
# A check that sees nothing passes everything, so it fails too when objdump
# fails (as one for another architecture does), when the disassembly holds
# no SVE kernel's function, or when no SVE kernel's function uses SVE.
# Status 1: a finding or a failed control; 2: usage.
set -eu
most_operands=3 operands='[BINARY [OBJDUMP [RUN]]]'
. "$(dirname "$0")/check_options.sh"
if [ -z "$kernels" ]; then
    kernels=$("${3:-$1}" --list-kernels | awk '/SVE/ { printf "%s%s", sep, $1; sep = "|" }')
    [ -n "$kernels" ] || { echo "no SVE kernels listed by ${3:-$1} --list-kernels" >&2; exit 1; }
fi
if [ -z "$disassembly" ]; then
    objdump=${2:-objdump}
    disassembly=$(mktemp)
    trap 'rm -f "$disassembly"' EXIT
    "$objdump" -d --no-show-raw-insn -C "$1" >"$disassembly" || { echo "$objdump -d $1 failed" >&2; exit 1; }
fi
awk -v kernels="kernel_($kernels)::|sve_words\\\\(\\\\)" '
# SVE instructions are those that name its z or p registers (pn too, and
# in any place objdump puts an operand: after the tab that follows the
# mnemonic, in a list, an address, a range), and those that take general
# registers only: the element counts cnt[bhwd], the increments and
# decrements of x and w registers by them, addvl, addpl, rdvl, setffr and
# the loop terminations ctermeq and ctermne.
BEGIN {
    register = "(^|[\t ,{[-])(z[0-9]+|pn?[0-9]+)(\\.[bhsdq])?([]\t ,}/[-]|$)"
    general_only = "^(cnt[bhwd]|(inc|dec|sqinc|uqinc|sqdec|uqdec)[bhwd]|addvl|addpl|rdvl|setffr|cterm(eq|ne))$"
}
/^[0-9a-f]+ <.*>:$/ { name = $0; in_kernel = name ~ kernels; kernel_functions += in_kernel; next }
/^ *[0-9a-f]+:\t/ {
    insn = $0
    sub(/^ *[0-9a-f]+:\t/, "", insn)
    # The symbol named after an address and the comment are no operands.
    sub(/[ \t]*[0-9a-f]+ <.*$/, "", insn)
    sub(/[ \t]*\/\/.*$/, "", insn)
    mnemonic = insn
    sub(/[\t ].*$/, "", mnemonic)
    if (mnemonic !~ general_only && insn !~ register) next
    if (in_kernel) ++kernel_sve
    else if (!(name in found)) found[name] = insn
}
END {
    if (kernel_functions == 0) { print "no function of the SVE kernels (" kernels ") in the disassembly"; exit 1 }
    if (kernel_sve == 0) { print "no SVE instruction in the SVE kernels (" kernels ") in the disassembly"; exit 1 }
    for (f in found) { print "SVE outside the SVE kernels: " f " (" found[f] ")"; ++n }
    exit n > 0
}' "$disassembly"
