// SPDX-License-Identifier: BSD-2-Clause
// The values of a range written by prefix4free_values_array into a buffer
// already touched, beside a plain loop storing as many values into the same
// buffer: the ceiling of any writer of 64-bit values on this machine. Each
// on one thread and on THREADS, best of REPEATS, for about N members from
// each start, each run after another buffer's writes have cleared the
// caches. Built and run by bench/values_bench.sh.
//
//   values_bench N THREADS REPEATS START...
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "prefix4free/prefix4free.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void check(prefix4free_status status) {
    if (status != PREFIX4FREE_OK) {
        std::fprintf(stderr, "values_bench: %s\n", prefix4free_last_error());
        std::exit(1);
    }
}

// value i is a + i, on threads threads, each its own share: what the
// values would cost with nothing to find.
void store_loop(std::uint64_t* out, std::size_t n, std::uint64_t a, unsigned threads) {
    std::vector<std::thread> pool;
    const std::size_t share = (n + threads - 1) / threads;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([=] {
            const std::size_t from = std::min(n, t * share), to = std::min(n, from + share);
            for (std::size_t i = from; i < to; ++i) out[i] = a + i;
        });
    for (std::thread& t : pool) t.join();
}

// Another buffer written on threads threads, each its own share, so that no
// cache holds lines of the one timed next: each timed run starts as a
// fresh buffer's would. (A store loop on the buffer leaves its last lines
// dirty in the caches of every core that wrote them, which a call on other
// cores' threads must fetch or invalidate first: 10^8 values near 2^40 on
// 15 threads took 7.4 ms after it, 5.6 ms after another buffer's.)
void clear_caches(unsigned threads) {
    static std::vector<std::uint64_t> other(std::size_t(32) << 20, 0);  // 256 MiB
    store_loop(other.data(), other.size(), 2, threads);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: values_bench N THREADS REPEATS START...\n");
        return 2;
    }
    const std::uint64_t want = std::strtoull(argv[1], nullptr, 0);
    const unsigned threads = unsigned(std::strtoul(argv[2], nullptr, 0));
    const int repeats = std::atoi(argv[3]);
    for (int s = 4; s < argc; ++s) {
        prefix4free_options options;
        prefix4free_default_options(&options);
        options.threads = threads;
        // The range from the first member at or past START that holds want
        // members: by range counts alone, which cost what the members do
        // (a count up to a deep start would count whole levels).
        std::uint64_t a = 0;
        check(prefix4free_next_member(std::strtoull(argv[s], nullptr, 0), &a));
        const auto members_to = [&](std::uint64_t b) {
            std::uint64_t n = 0;
            check(prefix4free_count_range(a, b, &options, &n));
            return n;
        };
        std::uint64_t span = want;
        while (members_to(a + span) < want) span *= 2;
        std::uint64_t lo = a, hi = a + span;  // members_to(hi) >= want
        while (hi - lo > 1) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            (members_to(mid) >= want ? hi : lo) = mid;
        }
        const std::uint64_t b = hi;
        std::vector<std::uint64_t> buffer(want, 1);  // touched here, before any timing
        for (const unsigned t : {1u, threads}) {
            options.threads = t;
            double call = 1e300, loop = 1e300;
            std::size_t written = 0;
            for (int r = 0; r < repeats; ++r) {
                clear_caches(t);
                auto start = std::chrono::steady_clock::now();
                check(prefix4free_values_array(a, b, &options, buffer.data(), buffer.size(), &written));
                call = std::min(call, seconds_since(start));
                clear_caches(t);
                start = std::chrono::steady_clock::now();
                store_loop(buffer.data(), buffer.size(), a, t);
                loop = std::min(loop, seconds_since(start));
            }
            std::printf("from %-20llu threads %3u  values_array %6.3f s %6.2f e9/s  store loop %6.3f s %6.2f e9/s  ratio %.2f\n",
                        static_cast<unsigned long long>(a), t, call, double(written) / call / 1e9, loop,
                        double(want) / loop / 1e9, loop / call);
        }
    }
    return 0;
}
