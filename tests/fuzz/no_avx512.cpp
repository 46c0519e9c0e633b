// The fuzz targets' stand-in for the avx512 kernel, which clang 14 cannot
// build from its target attributes: the readers fuzzed never walk the tree.

#include <cstdlib>

#include "count/kernel.hpp"
#include "count/sieve_kernel.hpp"

constinit const SieveLoops avx512_sieve_loops = {nullptr, nullptr};

std::unique_ptr<KernelWalk> make_avx512_walk(int, int, std::uint64_t) { std::abort(); }
