// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The walk's kernels: one per family of processor instructions, all giving
// the same counts. Each is compiled for its instructions with target
// attributes, so the program runs on any processor of its architecture and
// picks at start-up the fastest kernel that the processor can run. The
// kernels are the rows of the table in kernel_table.cpp; nothing else
// names one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace prefix4free::counter {

// A kernel: its row in the table, slowest first.
enum class Kernel : unsigned char {};
// The first row: the plainest kernel, which every processor runs and which
// the others are tested against.
inline constexpr Kernel reference_kernel{};

const char* kernel_name(Kernel kernel);
// What the processor needs for it: "AVX2, POPCNT and BMI2".
const char* kernel_needs(Kernel kernel);
std::vector<Kernel> all_kernels();
bool kernel_runs_here(Kernel kernel);
// The kernels this processor can run, slowest first, and the last of them.
std::vector<Kernel> kernels_here();
Kernel fastest_kernel();
// A kernel's name, or "auto" (the fastest here); nullopt for any other name.
std::optional<Kernel> kernel_named(const std::string& name);
// "portable, bmi2, avx2": the kernels this processor can run.
std::string kernels_here_text();
// One line per kernel, after indent: its name and what it needs, and with
// runs_here_column whether this processor runs it ("runs here" or "cannot
// run") between the two.
std::string kernel_lines(const std::string& indent, bool runs_here_column);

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

// What a kernel's file gives its row of the table.
struct KernelBuild {
    std::unique_ptr<KernelWalk> (*make)(int split_depth, int last_level, std::uint64_t window_words);
    const SieveLoops& sieve_loops;
};

}  // namespace prefix4free::counter
