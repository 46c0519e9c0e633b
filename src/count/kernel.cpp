/*
 * Finds out which instruction families the processor has and turns a kernel's name or enum value
 * into the code that runs it. The list in all_kernels() drives the rest: kernels_here() filters it
 * by kernel_runs_here(), and the last one left is the fastest. Builds for processors other than
 * x86-64 keep all the names but can run only the portable kernel.
 */
#include "count/kernel.hpp"

#include <stdexcept>

#include "count/sieve.hpp"

const char* kernel_name(Kernel kernel) {
    switch (kernel) {
    case Kernel::portable: return "portable";
    case Kernel::bmi2: return "bmi2";
    case Kernel::avx2: return "avx2";
    case Kernel::avx512: return "avx512";
    }
    // Reached only by a value outside the enum; without a default, compilers can warn when a new
    // kernel has no case.
    return "?";
}

// The order matters: fastest_kernel() takes the last one that runs, so a new kernel belongs at its
// place by speed.
std::vector<Kernel> all_kernels() { return {Kernel::portable, Kernel::bmi2, Kernel::avx2, Kernel::avx512}; }

bool kernel_runs_here(Kernel kernel) {
#if defined(__x86_64__)
    __builtin_cpu_init();
#endif
    switch (kernel) {
    case Kernel::portable: return true;
#if defined(__x86_64__)
    case Kernel::bmi2: return __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi2");
    // Each family also requires the one before it, so avx512 is refused where BMI2 or POPCNT is
    // absent.
    case Kernel::avx2: return kernel_runs_here(Kernel::bmi2) && __builtin_cpu_supports("avx2");
    case Kernel::avx512:
        return kernel_runs_here(Kernel::avx2) && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vpopcntdq");
#else
    default: return false;
#endif
    }
    return false;
}

std::vector<Kernel> kernels_here() {
    std::vector<Kernel> here;
    for (Kernel k : all_kernels())
        if (kernel_runs_here(k)) here.push_back(k);
    return here;
}

// The list is never empty, since portable runs everywhere, so back() is valid.
Kernel fastest_kernel() { return kernels_here().back(); }

std::optional<Kernel> kernel_named(const std::string& name) {
    if (name == "auto") return fastest_kernel();
    // Searches all kernels, not just those that run here: "avx512" is found on a processor without
    // it, and make_kernel_walk() then throws.
    for (Kernel k : all_kernels())
        if (name == kernel_name(k)) return k;
    return std::nullopt;
}

std::string kernels_here_text() {
    std::string text;
    for (Kernel k : kernels_here()) text += (text.empty() ? "" : ", ") + std::string(kernel_name(k));
    return text;
}

std::unique_ptr<KernelWalk> make_kernel_walk(Kernel kernel, int split_depth, int last_level,
                                             std::uint64_t window_words) {
    // A kernel on a processor without its instructions would die of SIGILL.
    if (!kernel_runs_here(kernel))
        throw std::logic_error(std::string("kernel ") + kernel_name(kernel) + " cannot run here");
    switch (kernel) {
    case Kernel::portable: return make_portable_walk(split_depth, last_level, window_words);
#if defined(__x86_64__)
    case Kernel::bmi2: return make_bmi2_walk(split_depth, last_level, window_words);
    case Kernel::avx2: return make_avx2_walk(split_depth, last_level, window_words);
    case Kernel::avx512: return make_avx512_walk(split_depth, last_level, window_words);
#else
    default: break;
#endif
    }
    throw std::logic_error("unknown kernel");
}

// Does not ask kernel_runs_here(), so the caller must before running the loops. The bmi2 kernel
// shares the portable loops.
const SieveLoops& kernel_sieve_loops(Kernel kernel) {
    switch (kernel) {
    case Kernel::portable:
    case Kernel::bmi2: return portable_sieve_loops;
#if defined(__x86_64__)
    case Kernel::avx2: return avx2_sieve_loops;
    case Kernel::avx512: return avx512_sieve_loops;
#else
    default: break;
#endif
    }
    throw std::logic_error("unknown kernel");
}
