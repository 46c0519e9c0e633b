// SPDX-License-Identifier: BSD-2-Clause
// The table of kernels: one row per kernel, slowest first, so that auto
// picks the last row this processor runs. A row names the kernel, says what
// it needs (as --help and --list-kernels show it), tests for that at run
// time and points at the build its file gives (kernel_<name>.cpp).

#include <algorithm>
#include <bit>
#include <iterator>
#include <stdexcept>
#include <string>

#if defined(__aarch64__)
#include <sys/auxv.h>
#endif

#include "count/kernels/kernel.hpp"
#include "count/kernels/sieve.hpp"

namespace prefix4free::counter {

extern const KernelBuild portable_kernel;
#if defined(__x86_64__)
extern const KernelBuild bmi2_kernel;
extern const KernelBuild avx2_kernel;
extern const KernelBuild avx512_kernel;
#elif defined(__aarch64__)
extern const KernelBuild neon_kernel;
extern const KernelBuild sve_kernel;
extern const KernelBuild sve2_kernel;
unsigned sve_vector_words();
#endif

namespace {

struct KernelRow {
    const char* name;
    const char* needs;
    bool (*runs_here)();
    const KernelBuild& build;
};

#if defined(__x86_64__)
bool x86_has_bmi2() { return __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi2"); }
bool x86_has_avx2() { return x86_has_bmi2() && __builtin_cpu_supports("avx2"); }
bool x86_has_avx512() {
    return x86_has_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vpopcntdq");
}
#elif defined(__aarch64__)
// The SVE walk is built for vector lengths that are powers of 2 (as every
// SVE processor's is; the architecture first allowed any multiple of 128
// bits).
bool aarch64_has_sve() {
    return (getauxval(AT_HWCAP) & HWCAP_SVE) != 0 && std::has_single_bit(sve_vector_words());
}
bool aarch64_has_sve2_bdep() {
    const unsigned long both = HWCAP2_SVE2 | HWCAP2_SVEBITPERM;
    return aarch64_has_sve() && (getauxval(AT_HWCAP2) & both) == both;
}
#endif

const KernelRow table[] = {
    {"portable", "any 64-bit processor", [] { return true; }, portable_kernel},
#if defined(__x86_64__)
    {"bmi2", "POPCNT and BMI2", x86_has_bmi2, bmi2_kernel},
    {"avx2", "AVX2, POPCNT and BMI2", x86_has_avx2, avx2_kernel},
    {"avx512", "AVX-512 F, BW and VPOPCNTDQ, POPCNT and BMI2", x86_has_avx512, avx512_kernel},
#elif defined(__aarch64__)
    {"neon", "Advanced SIMD (every aarch64)", [] { return true; }, neon_kernel},
    {"sve", "SVE, a vector length of 128 to 2048 bits, a power of 2", aarch64_has_sve, sve_kernel},
    {"sve2", "SVE2 and its bit permutes, as sve", aarch64_has_sve2_bdep, sve2_kernel},
#endif
};

const KernelRow& row(Kernel kernel) {
    const std::size_t i = std::size_t(kernel);
    if (i >= std::size(table)) throw std::logic_error("no kernel " + std::to_string(i));
    return table[i];
}

}  // namespace

const char* kernel_name(Kernel kernel) { return row(kernel).name; }

const char* kernel_needs(Kernel kernel) { return row(kernel).needs; }

std::vector<Kernel> all_kernels() {
    std::vector<Kernel> all;
    for (std::size_t i = 0; i < std::size(table); ++i) all.push_back(Kernel(i));
    return all;
}

bool kernel_runs_here(Kernel kernel) {
#if defined(__x86_64__)
    __builtin_cpu_init();
#endif
    return row(kernel).runs_here();
}

std::vector<Kernel> kernels_here() {
    std::vector<Kernel> here;
    for (Kernel k : all_kernels())
        if (kernel_runs_here(k)) here.push_back(k);
    return here;
}

Kernel fastest_kernel() { return kernels_here().back(); }

std::optional<Kernel> kernel_named(const std::string& name) {
    if (name == "auto") return fastest_kernel();
    for (Kernel k : all_kernels())
        if (name == kernel_name(k)) return k;
    return std::nullopt;
}

std::string kernels_here_text() {
    std::string text;
    for (Kernel k : kernels_here()) text += (text.empty() ? "" : ", ") + std::string(kernel_name(k));
    return text;
}

std::string kernel_lines(const std::string& indent, bool runs_here_column) {
    std::size_t width = 0;
    for (const KernelRow& r : table) width = std::max(width, std::string(r.name).size());
    std::string text;
    for (Kernel k : all_kernels()) {
        std::string line = indent + kernel_name(k);
        line.resize(indent.size() + width + 2, ' ');
        if (runs_here_column) line += kernel_runs_here(k) ? "runs here   " : "cannot run  ";
        text += line + kernel_needs(k) + "\n";
    }
    return text;
}

std::unique_ptr<KernelWalk> make_kernel_walk(Kernel kernel, int split_depth, int last_level,
                                             std::uint64_t window_words) {
    // A kernel on a processor without its instructions would die of SIGILL.
    if (!kernel_runs_here(kernel))
        throw std::logic_error(std::string("kernel ") + kernel_name(kernel) + " cannot run here");
    return row(kernel).build.make(split_depth, last_level, window_words);
}

const SieveLoops& kernel_sieve_loops(Kernel kernel) { return row(kernel).build.sieve_loops; }

}  // namespace prefix4free::counter
