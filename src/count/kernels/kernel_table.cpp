// SPDX-License-Identifier: BSD-2-Clause
// The table of kernels, ordered by what each needs: a kernel after another
// needs every instruction that one needs, and more (the kernels of an
// architecture form such a chain, which a test holds). auto does not take
// the last one that runs here, though: more instructions need not mean
// fewer of them per value (neon's 128-bit blocks cost less than sve's at
// SVE's shortest length), so it takes the one whose measured instructions
// per 64 values are fewest at this processor's vector length.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "count/kernels/kernel.hpp"
#include "count/kernels/kernel_list.hpp"

namespace prefix4free::counter {

namespace {

std::vector<const KernelBuild*> ordered_kernels() {
    const std::span<const KernelBuild* const> compiled = compiled_kernels();
    std::vector<const KernelBuild*> table(compiled.begin(), compiled.end());
    std::sort(table.begin(), table.end(), [](const KernelBuild* a, const KernelBuild* b) {
        if (a->needs.size() != b->needs.size()) return a->needs.size() < b->needs.size();
        return std::strcmp(a->name, b->name) < 0;
    });
    return table;
}

// Each kernel's children() loop: its instructions for one block
// (bench/kernel_instructions.sh, GCC 12 -O3; doc/count.md has the table),
// and the words of the block, those of an SVE vector for the SVE kernels,
// whose code is the same at every length.
constexpr unsigned sve_vector = 0;
struct BlockCost {
    const char* kernel;
    unsigned instructions;
    unsigned words;
};
constexpr BlockCost block_costs[] = {
#if defined(__x86_64__)
    {"portable", 81, 1},  // no popcount in x86-64's baseline
#else
    {"portable", 44, 1},  // aarch64's; elsewhere it is the only kernel
#endif
    {"bmi2", 24, 1}, {"avx2", 35, 4}, {"avx512", 31, 8}, {"avx512gfni", 20, 8},
    {"neon", 21, 2}, {"sve", 31, sve_vector}, {"sve2", 23, sve_vector},
};

const std::vector<const KernelBuild*>& table() {
    static const std::vector<const KernelBuild*> kernels = ordered_kernels();
    return kernels;
}

}  // namespace

const KernelBuild& kernel_build_of(Kernel kernel) {
    const std::size_t i = std::size_t(kernel);
    if (i >= table().size()) internal_error("no kernel " + std::to_string(i));
    return *table()[i];
}

const char* kernel_name(Kernel kernel) { return kernel_build_of(kernel).name; }

std::string kernel_needs(Kernel kernel) { return features_text(kernel_build_of(kernel).needs); }

std::vector<Kernel> all_kernels() {
    std::vector<Kernel> all;
    for (std::size_t i = 0; i < table().size(); ++i) all.push_back(Kernel(i));
    return all;
}

bool kernel_runs_here(Kernel kernel) { return features_here(kernel_build_of(kernel).needs); }

std::vector<Kernel> kernels_here() {
    std::vector<Kernel> here;
    for (Kernel k : all_kernels())
        if (kernel_runs_here(k)) here.push_back(k);
    return here;
}

double instructions_per_64_values(Kernel kernel, unsigned vector_words) {
    const char* const name = kernel_name(kernel);
    for (const BlockCost& cost : block_costs) {
        if (std::strcmp(cost.kernel, name) != 0) continue;
        const unsigned words = cost.words == sve_vector ? vector_words : cost.words;
        if (words == 0) internal_error(std::string("kernel ") + name + " measured without a vector length");
        return double(cost.instructions) / words;
    }
    internal_error(std::string("no instructions measured for kernel ") + name);
}

Kernel cheapest_kernel(const std::vector<Kernel>& runnable, unsigned vector_words) {
    if (runnable.empty()) internal_error("no kernel to choose from");
    Kernel best = runnable.front();
    for (Kernel k : runnable) {
        const double cost = instructions_per_64_values(k, vector_words),
                     least = instructions_per_64_values(best, vector_words);
        if (cost < least || (cost == least && k > best)) best = k;
    }
    return best;
}

Kernel fastest_kernel() { return cheapest_kernel(kernels_here(), sve_vector_words_here()); }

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
    for (Kernel k : all_kernels()) width = std::max(width, std::strlen(kernel_name(k)));
    std::string text;
    for (Kernel k : all_kernels()) {
        std::string line = indent + kernel_name(k);
        line.resize(indent.size() + width + 2, ' ');
        if (runs_here_column) line += kernel_runs_here(k) ? "runs here   " : "cannot run  ";
        text += line + kernel_needs(k) + "\n";
    }
    return text;
}

std::unique_ptr<SubtreeWalker> make_subtree_walker(Kernel kernel, int split_level, int last_level,
                                                   std::uint64_t window_words, WalkerUse use) {
    // A kernel on a processor without its instructions would die of SIGILL.
    if (!kernel_runs_here(kernel)) internal_error(std::string("kernel ") + kernel_name(kernel) + " cannot run here");
    return kernel_build_of(kernel).make(split_level, last_level, window_words, use);
}

}  // namespace prefix4free::counter
