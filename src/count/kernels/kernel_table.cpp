// SPDX-License-Identifier: BSD-2-Clause
// The table of kernels, slowest first, so that auto picks the last one this
// processor runs. The order comes from what each needs: a kernel that needs
// every instruction another needs, and more, is taken to be the faster (the
// kernels of an architecture form such a chain, which a test holds).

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
                                                   std::uint64_t window_words) {
    // A kernel on a processor without its instructions would die of SIGILL.
    if (!kernel_runs_here(kernel)) internal_error(std::string("kernel ") + kernel_name(kernel) + " cannot run here");
    return kernel_build_of(kernel).make(split_level, last_level, window_words);
}

}  // namespace prefix4free::counter
