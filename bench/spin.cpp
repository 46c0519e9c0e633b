// SPDX-License-Identifier: BSD-2-Clause
// A loop that touches no memory, split over THREADS threads: the machine's
// own scaling for pure compute (its clocks under load, shared cores,
// neighbours' work), printed by count_bench.sh beside the counter's.
//
//   spin THREADS STEPS   (STEPS in all, shared evenly)

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// xorshift64: a dependent chain of shifts and xors, all in registers.
std::uint64_t spin(std::uint64_t steps, std::uint64_t x) {
    for (std::uint64_t i = 0; i < steps; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
    }
    return x;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: spin THREADS STEPS\n");
        return 2;
    }
    const unsigned threads = unsigned(std::strtoul(argv[1], nullptr, 10));
    const std::uint64_t steps = std::strtoull(argv[2], nullptr, 10);
    std::vector<std::uint64_t> out(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&out, t, threads, steps] { out[t] = spin(steps / threads, t + 1); });
    std::uint64_t sum = 0;
    for (unsigned t = 0; t < threads; ++t) {
        pool[t].join();
        sum ^= out[t];
    }
    // Printed so that the loop is not optimised away.
    std::printf("%llu\n", static_cast<unsigned long long>(sum));
    return 0;
}
