// SPDX-License-Identifier: BSD-2-Clause
// The sieve of each level (count/kernels/sieve.hpp) against the literal
// predicate, over small windows, window edges, gaps and the limit.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "count/core.hpp"
#include "count/count_levels.hpp"
#include "count/kernels/kernel.hpp"
#include "count/kernels/sieve.hpp"
#include "count/key_value_text.hpp"
#include "count/partial_result.hpp"
#include "count/sample_check.hpp"
#include "count/subtrees.hpp"
#include "common/fourth_power.hpp"
#include "common/failure.hpp"
#include "test_support.hpp"

using namespace prefix4free;
using namespace prefix4free::counter;

using testing_support::ScratchDir;

namespace {

constexpr std::uint64_t two63 = std::uint64_t(1) << 63;

bool is_prime(std::uint64_t n) {
    if (n < 2) return false;
    for (std::uint64_t d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}


// ------------------------------------------------------------ the sieve

bool literal(std::uint64_t v) { return is_fourth_power_free(Int128(v)); }

// Rates on the status line and in progress lines: three significant
// digits, and the next prefix where they would round to 1000 (which printf's
// %.3g shows as "1e+03").

TEST(CountSieve, AgreesWithThePredicateOnEveryValueOfSmallWindows) {
    for (std::uint64_t words : {1, 3, 81, 4096}) {
        LevelSieve sieve(std::uint64_t(1) << 18, words);
        for (std::uint64_t v = 1; v < (std::uint64_t(1) << 18); ++v)
            ASSERT_EQ(sieve.is_free(v), literal(v)) << "value " << v << ", window of " << words << " words";
    }
}

// Values where a sieve slips: both sides of multiples of each kind of
// fourth power, the first and last primes used, the top of the range.
std::vector<std::uint64_t> probe_values() {
    std::uint64_t largest = 55108;  // largest p with p^4 < 2^63 is at most this
    while (!is_prime(largest)) --largest;
    std::vector<std::uint64_t> primes = {2, 3, 5, 7, 11, 13, 97, 1021, 30011, largest};
    std::vector<std::uint64_t> anchors;
    for (std::uint64_t p : primes) {
        const std::uint64_t q = p * p * p * p;
        for (std::uint64_t k : {std::uint64_t(1), std::uint64_t(2), std::uint64_t(3), std::uint64_t(1) << 20,
                                (two63 - 1) / q, (two63 - 1) / q - 1})
            if (k >= 1 && k <= (two63 - 1) / q) anchors.push_back(k * q);
    }
    // A square of a prime's square: every odd prime square squared too.
    anchors.push_back(std::uint64_t(625) * 2401);
    for (std::uint64_t a : {two63 - 64, two63 - 1, (std::uint64_t(1) << 40), (std::uint64_t(1) << 62)})
        anchors.push_back(a);
    std::vector<std::uint64_t> values;
    for (std::uint64_t a : anchors)
        for (std::uint64_t d = 0; d <= 2; ++d) {
            if (a > d) values.push_back(a - d);
            if (a + d < two63) values.push_back(a + d);
        }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

TEST(CountSieve, AgreesWithThePredicateAtWindowEdgesAndNearFourthPowerMultiples) {
    const std::vector<std::uint64_t> values = probe_values();
    for (std::uint64_t words : {1, 2, 4096}) {
        LevelSieve sieve(two63, words);
        for (std::uint64_t v : values) {
            ASSERT_EQ(sieve.is_free(v), literal(v)) << "value " << v << ", window of " << words << " words";
            // The edges of the window that v brought in.
            for (std::uint64_t e : {sieve.window_begin(), sieve.window_end() - 1}) {
                if (e == 0) continue;
                ASSERT_EQ(sieve.is_free(e), literal(e)) << "window edge " << e;
            }
        }
    }
}

TEST(CountSieve, StaysExactWhenAskedOutOfOrder) {
    std::vector<std::uint64_t> values = probe_values();
    std::reverse(values.begin(), values.end());
    LevelSieve sieve(two63, 2);
    for (std::uint64_t v : values) ASSERT_EQ(sieve.is_free(v), literal(v)) << "value " << v;
}

// Windows read in runs with gaps between them: the primes whose fourth
// power spans many windows wait in a heap by their next multiple, and a gap
// leaves some with a multiple in values no window read, short of the gap's
// end or many windows before it; their marks must still fall in the
// windows after the gap.
struct SieveGaps {
    const char* name;
    std::uint64_t window_words;
    std::uint64_t run;  // windows read one after another
    std::uint64_t gap;  // windows skipped after each run
};
void PrintTo(const SieveGaps& c, std::ostream* os) { *os << c.name; }

class CountSieveWithGaps : public testing::TestWithParam<SieveGaps> {};

TEST_P(CountSieveWithGaps, AgreesWithThePredicateAfterEveryGap) {
    const SieveGaps& c = GetParam();
    const std::uint64_t value_end = std::uint64_t(1) << 28;
    LevelSieve sieve(value_end, c.window_words);
    const std::uint64_t reads = 3000, first_word = 17;
    std::uint64_t w = first_word;
    for (std::uint64_t r = 0; r < reads && (w + c.window_words) * 64 <= value_end; ++r) {
        const std::uint64_t* bits = sieve.words(w, c.window_words);
        for (std::uint64_t b = 0; b < 64 * c.window_words; ++b) {
            const std::uint64_t v = 64 * w + b;
            ASSERT_EQ(((bits[b / 64] >> (b % 64)) & 1) != 0, literal(v))
                << "value " << v << " in read " << r << ", " << c.name;
        }
        w += c.window_words * (r % c.run == c.run - 1 ? 1 + c.gap : 1);
    }
}

const SieveGaps sieve_gaps[] = {
    {"ConsecutiveWindows", 4, 1, 0},
    {"OneWindowInThree", 4, 1, 2},
    {"RunsOfFiveAndGapsOfSeven", 4, 5, 7},
    {"GapsOfTwoHundredAndFiftyThreeWindows", 4, 2, 253},
    {"GapsOfTwoHundredAndSixtyOneWindows", 4, 2, 261},
    {"WindowsNotAPowerOfTwoLong", 3, 3, 40},
};
INSTANTIATE_TEST_SUITE_P(CountSieve, CountSieveWithGaps, testing::ValuesIn(sieve_gaps),
                         [](const testing::TestParamInfo<SieveGaps>& info) { return std::string(info.param.name); });

TEST(CountSieve, WindowsStopAtTheLimit) {
    LevelSieve sieve(std::uint64_t(1) << 30, 4096);
    sieve.limit_to(1000);
    EXPECT_EQ(sieve.is_free(999 * 64 + 5), literal(999 * 64 + 5));
    EXPECT_EQ(sieve.window_end(), 1000u * 64);
}

}  // namespace
