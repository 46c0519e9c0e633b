#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Whether every function of BINARY outside the counter's kernels runs on any
# x86-64. A kernel's instructions must stay inside the functions built for
# them: an inline function shared with other code, built for the kernel,
# could be the copy the linker keeps for everyone, and an older processor
# would die of SIGILL in it.
#
#   tests/isa/baseline_isa_check.sh [--kernels 'NAME...'] [--disassembly FILE] [BINARY]
#
# The kernels are those past the table's first row (which runs anywhere),
# as BINARY --list-kernels prints them, or the names of --kernels; each
# kernel's functions are in namespace kernel_<name> or take a type of it as
# template argument. The disassembly is objdump's of BINARY, or FILE (- for
# standard input) in objdump -d --no-show-raw-insn -C form, which lets
# tests/isa/ feed the check what it must refuse.
#
# A check that sees nothing passes everything, so it fails too when objdump
# fails, when the disassembly holds no kernel's function, or when no
# kernel's function uses an instruction beyond x86-64 (the list below no
# longer matches what objdump prints). Status 1: a finding or a failed
# control; 2: usage.
set -eu
most_operands=1 operands='[BINARY]'
. "$(dirname "$0")/check_options.sh"
if [ -z "$kernels" ]; then
    kernels=$("$1" --list-kernels | awk 'NR > 1 { printf "%s%s", sep, $1; sep = "|" }')
    [ -n "$kernels" ] || { echo "no kernels listed by $1 --list-kernels" >&2; exit 1; }
fi
if [ -z "$disassembly" ]; then
    disassembly=$(mktemp)
    trap 'rm -f "$disassembly"' EXIT
    objdump -d --no-show-raw-insn -C "$1" >"$disassembly" || { echo "objdump -d $1 failed" >&2; exit 1; }
fi
awk -v kernels="kernel_($kernels)::" '
# Everything beyond baseline x86-64 (whose SSE and SSE2 compilers use
# everywhere), by exact mnemonic, with the size suffix objdump may add:
# SSE3, SSSE3, SSE4.1, SSE4.2, SSE4a, POPCNT, LZCNT, BMI1, BMI2, TBM, ADX,
# MOVBE, CMPXCHG16B, LAHF/SAHF in 64-bit mode, AES, PCLMULQDQ, SHA, GFNI,
# RDRAND, RDSEED, RDTSCP, RDPID, FSGSBASE, XSAVE, TSX, the cache and wait
# extensions, AMX, 3DNow!; and every VEX, EVEX and XOP instruction (all
# named v..., but the baseline verr and verw), with the AVX-512 mask
# register instructions (k...). Left out, as older processors run them as
# something harmless: tzcnt (as bsf; compilers emit it for bsf), endbr64
# and the prefetchw hint (as NOPs).
BEGIN {
    beyond_x86_64 = "^(" \
        "addsubp[sd]|h(add|sub)p[sd]|lddqu|movddup|movs[hl]dup|fisttp[slq]*|monitor|mwait|" \
        "pabs[bwd]|palignr|ph(add|sub)(w|d|sw)|pmaddubsw|pmulhrsw|pshufb|psign[bwd]|" \
        "blendv?p[sd]|dpp[sd]|extractps|insertps|movntdqa|mpsadbw|packusdw|pblendvb|pblendw|" \
        "pcmpeqq|pextr[bdq]|phminposuw|pinsr[bdq]|pmax(sb|sd|ud|uw)|pmin(sb|sd|ud|uw)|" \
        "pmov[sz]x(bw|bd|bq|wd|wq|dq)|pmuldq|pmulld|ptest|round[ps][sd]|" \
        "crc32[bwlq]?|pcmp[ei]str[im]|pcmpgtq|extrq|insertq|movnts[sd]|" \
        "(popcnt|lzcnt|andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx)[wlq]?|" \
        "(blcfill|blci|blcic|blcmsk|blcs|blsfill|blsic|t1mskc|tzmsk|adcx|adox|movbe)[wlq]?|" \
        "cmpxchg16b|lahf|sahf|" \
        "aes[a-z0-9]*|pclmul[a-z]*|sha(1|256|512)[a-z0-9]*|gf2p8[a-z0-9]*|" \
        "rdrand|rdseed|rdtscp|rdpid|rd[fg]sbase|wr[fg]sbase|" \
        "xsave[a-z0-9]*|xrstor[a-z0-9]*|xgetbv|xsetbv|xbegin|xend|xabort|xtest|" \
        "clflushopt|clwb|cldemote|clzero|movdiri|movdir64b|serialize|wbnoinvd|ptwrite|" \
        "tpause|umonitor|umwait|monitorx|mwaitx|enqcmds?|rdpkru|wrpkru|" \
        "ldtilecfg|sttilecfg|tile[a-z0-9]+|tdp[a-z0-9]+|tcmm[a-z0-9]+|" \
        "femms|pavgusb|pf[a-z0-9]+|pi2f[dw]|pmulhrw|pswapd|" \
        "v[a-z0-9]+|k[a-z]+[bwdq]|\\{(vex[23]?|evex)\\}" \
        ")$"
    baseline_v = "^ver[rw]$"
    prefix = "^(cs|ds|es|ss|fs|gs|data16|data32|addr16|addr32|rex(\\.[WRXB]+)?|rex64|" \
             "lock|rep|repz|repe|repnz|repne|notrack|bnd|xacquire|xrelease)$"
}
/^[0-9a-f]+ <.*>:$/ { name = $0; in_kernel = name ~ kernels; kernel_functions += in_kernel; next }
/^ *[0-9a-f]+:\t/ {
    for (i = 2; i < NF && $i ~ prefix; ++i) {}
    m = $i
    # pextrw to a register is SSE2; to memory, SSE4.1.
    beyond = (m ~ beyond_x86_64 && m !~ baseline_v) || (m == "pextrw" && $(i + 1) !~ /,%[a-z0-9]+$/)
    # The processor detection behind __builtin_cpu_supports (libgcc) asks
    # xgetbv for the AVX state only once cpuid has said the system has it.
    if (m == "xgetbv" && name ~ /get_?[Aa]vailable_?[Ff]eatures/) beyond = 0
    if (!beyond) next
    if (in_kernel) ++kernel_beyond
    else if (!(name in found)) found[name] = m
}
END {
    if (kernel_functions == 0) { print "no function of the kernels (" kernels ") in the disassembly"; exit 1 }
    if (kernel_beyond == 0) { print "no instruction beyond x86-64 in the kernels (" kernels ") in the disassembly"; exit 1 }
    for (f in found) { print "needs more than x86-64: " f " (" found[f] ")"; ++n }
    exit n > 0
}' "$disassembly"
