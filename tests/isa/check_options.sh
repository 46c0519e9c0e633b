# SPDX-License-Identifier: BSD-2-Clause
# The options of both instruction-set checks, read from the positional
# parameters of the check that sources this file (a dot script shares
# them): --kernels 'NAME...' and --disassembly FILE, then at most
# $most_operands operands, named in the usage by $operands. Without both
# options there must be a BINARY to list kernels of or to disassemble.
usage() {
    echo "usage: $0 [--kernels 'NAME...'] [--disassembly FILE] $operands" >&2
    exit 2
}
kernels= disassembly=
while [ $# -gt 0 ]; do
    case $1 in
    --kernels) [ $# -ge 2 ] || usage; kernels=$(echo $2 | tr ' ' '|'); shift 2 ;;
    --disassembly) [ $# -ge 2 ] || usage; disassembly=$2; shift 2 ;;
    -*) usage ;;
    *) break ;;
    esac
done
[ $# -le "$most_operands" ] || usage
case $kernels in *[!a-z0-9\|]*) usage ;; esac
[ -n "$kernels" ] && [ -n "$disassembly" ] || [ $# -ge 1 ] || usage
