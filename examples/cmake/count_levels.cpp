// SPDX-License-Identifier: BSD-2-Clause
// Counts levels 2 to 30 through the C++ header, then lists the kernels.

#include <cstdlib>
#include <iostream>

#include <prefix4free/prefix4free.hpp>

// Makes one count to level 30 and uses its result for both the per-level lines and the exact sum.
// A count or sum that fails throws Error, which the handler turns into a message on standard error
// and a failing exit code.
int main() {
    try {
        const prefix4free::Counts counts = prefix4free::count(30);
        for (int level = 2; level <= counts.last_level; ++level)
            std::cout << "level " << level << ": " << counts[level] << '\n';
        std::cout << "exact sum to level 30: " << prefix4free::exact_sum(counts, 30) << '\n';
        for (const prefix4free::KernelInfo& k : prefix4free::kernels())
            std::cout << "kernel " << k.name << (k.runs_here ? " (runs here)" : " (cannot run here)") << '\n';
        std::cout << "libprefix4free " << prefix4free::version() << '\n';
    } catch (const prefix4free::Error& e) {
        std::cerr << "count_levels: " << prefix4free_status_text(e.status()) << ": " << e.what() << '\n';
        return EXIT_FAILURE;
    }
}
