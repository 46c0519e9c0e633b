#pragma once
// The walk's kernels: one per family of processor instructions, all giving
// the same counts. Each is compiled for its instructions with target
// attributes, so the program runs on any x86-64 and picks at start-up the
// fastest kernel that the processor can run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Slowest first.
enum class Kernel {
    portable,  // any x86-64 (kernel_portable.cpp)
    bmi2,      // POPCNT and BMI2 (kernel_bmi2.cpp)
    avx2,      // AVX2, POPCNT and BMI2 (kernel_avx2.cpp)
    avx512,    // AVX-512 F, BW and VPOPCNTDQ, POPCNT and BMI2 (kernel_avx512.cpp)
};

const char* kernel_name(Kernel kernel);
std::vector<Kernel> all_kernels();
bool kernel_runs_here(Kernel kernel);
// The kernels this processor can run, slowest first, and the last of them.
std::vector<Kernel> kernels_here();
Kernel fastest_kernel();
// "portable", "bmi2", "avx2", "avx512" or "auto" (the fastest here); nullopt for any
// other name.
std::optional<Kernel> kernel_named(const std::string& name);
// "portable, bmi2, avx2": the kernels this processor can run.
std::string kernels_here_text();

// One worker's walk below single words of the split depth: adds the levels
// below word w, whose survivors are mask, to counts (indexed by level).
class KernelWalk {
public:
    virtual ~KernelWalk() = default;
    virtual void walk(std::uint64_t w, std::uint64_t mask, std::uint64_t* counts) = 0;
};

// Requires kernel_runs_here(kernel).
// window_words: the words of each depth's sieve window.
std::unique_ptr<KernelWalk> make_kernel_walk(Kernel kernel, int split_depth, int last_level,
                                             std::uint64_t window_words);

// The sieve loops that a kernel's walk uses (sieve_kernel.hpp); for the tests.
struct SieveLoops;
const SieveLoops& kernel_sieve_loops(Kernel kernel);
extern const SieveLoops avx2_sieve_loops;
extern const SieveLoops avx512_sieve_loops;

// The families, one per kernel file.
std::unique_ptr<KernelWalk> make_portable_walk(int split_depth, int last_level, std::uint64_t window_words);
std::unique_ptr<KernelWalk> make_bmi2_walk(int split_depth, int last_level, std::uint64_t window_words);
std::unique_ptr<KernelWalk> make_avx2_walk(int split_depth, int last_level, std::uint64_t window_words);
std::unique_ptr<KernelWalk> make_avx512_walk(int split_depth, int last_level, std::uint64_t window_words);
