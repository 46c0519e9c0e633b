#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Runs an instruction-set check (tests/isa/baseline_isa_check.sh or
# tests/isa/sve_isa_check.sh) where it must fail, and wants it to fail for the
# reason it should: status 1 and MESSAGE, a fixed string, in its output.
#
#   tests/isa/fails.sh [--outside DISASSEMBLY LINE] MESSAGE CHECK ARG...
#
# --outside: the check reads DISASSEMBLY followed by one function outside
# every kernel that holds the one instruction LINE (as objdump prints it,
# without the address), from standard input; the message must then name
# that function.
set -eu
outside_function='0000000000050000 <prefix4free::counter::outside_the_kernels()>:'
if [ "${1:-}" = --outside ]; then
    [ $# -ge 5 ] || { echo "usage: $0 [--outside DISASSEMBLY LINE] MESSAGE CHECK ARG..." >&2; exit 2; }
    base=$2 line=$3 message="$4 $outside_function"
    shift 4
else
    [ $# -ge 2 ] || { echo "usage: $0 [--outside DISASSEMBLY LINE] MESSAGE CHECK ARG..." >&2; exit 2; }
    base= message=$1
    shift
fi
check=$1
shift
status=0
if [ -n "$base" ]; then
    out=$({ cat "$base"; printf '\n%s\n   50000:\t%s\n' "$outside_function" "$line"; } |
        sh "$check" --disassembly - "$@" 2>&1) || status=$?
else
    out=$(sh "$check" "$@" 2>&1) || status=$?
fi
printf '%s\n' "$out"
[ "$status" -eq 1 ] || { echo "FAIL: status $status, not 1" >&2; exit 1; }
case $out in
*"$message"*) ;;
*) echo "FAIL: no \"$message\" in the output" >&2; exit 1 ;;
esac
