// SPDX-License-Identifier: BSD-2-Clause
// libprefix4free through its C interface and its C++ header, linked as the
// shared library: counts against the known ones, shards and subtrees adding
// up to the whole, every status with its message, the stop by the progress
// callback, and the exact sum against the counter's JSON.

#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <filesystem>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "count/core.hpp"
#include "count_support.hpp"
#include "prefix4free/prefix4free.h"
#include "prefix4free/prefix4free.hpp"

namespace {

using count_support::known_counts;

constexpr int known_last_level = 34;

prefix4free_options options_with(unsigned threads, const char* kernel) {
    prefix4free_options o;
    prefix4free_default_options(&o);
    o.threads = threads;
    o.kernel = kernel;
    return o;
}

// Counts made all ones, so that a call that fails must be seen to clear them.
prefix4free_counts garbage_counts() {
    prefix4free_counts c;
    std::memset(&c, 0xff, sizeof c);
    return c;
}

bool all_zero(const prefix4free_counts& c) {
    if (c.last_level != 0) return false;
    for (std::uint64_t n : c.counts)
        if (n != 0) return false;
    return true;
}

void expect_known(const prefix4free_counts& c, int last_level) {
    EXPECT_EQ(c.last_level, last_level);
    EXPECT_EQ(c.counts[0], 0u);
    EXPECT_EQ(c.counts[1], 1u);
    for (int k = 2; k <= last_level; ++k) EXPECT_EQ(c.counts[k], known_counts[k - 2]) << "level " << k;
    for (int k = last_level + 1; k <= PREFIX4FREE_MAX_LEVEL; ++k) EXPECT_EQ(c.counts[k], 0u) << "level " << k;
}

// --- Counts against the known ones -----------------------------------------

struct CountCase {
    const char* name;
    int last_level;
    unsigned threads;  // 0: every processor
    const char* kernel;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class ApiCount : public testing::TestWithParam<CountCase> {};

TEST_P(ApiCount, GivesTheKnownCounts) {
    const CountCase& c = GetParam();
    const prefix4free_options o = options_with(c.threads, c.kernel);
    prefix4free_counts out = garbage_counts();
    ASSERT_EQ(prefix4free_count(c.last_level, &o, &out), PREFIX4FREE_OK) << prefix4free_last_error();
    expect_known(out, c.last_level);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApiCount,
    testing::Values(CountCase{"TheFirstLevel", 2, 1, nullptr},
                    CountCase{"LevelsAboveTheFirstWord", 6, 1, "auto"},
                    CountCase{"TheFirstSplitLevel", 7, 2, "portable"},
                    CountCase{"BelowTheSmallestSplit", 20, 0, nullptr},
                    CountCase{"OneThreadPortable", 24, 1, "portable"},
                    CountCase{"Level30AllThreads", 30, 0, "auto"},
                    CountCase{"MoreThreadsThanSubtrees", 9, 64, nullptr}),
    [](const testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST(ApiCount, NullOptionsAreTheDefaults) {
    prefix4free_counts out = garbage_counts();
    ASSERT_EQ(prefix4free_count(22, nullptr, &out), PREFIX4FREE_OK) << prefix4free_last_error();
    expect_known(out, 22);
}

TEST(ApiCount, EveryKernelThatRunsHereGivesTheKnownCounts) {
    for (std::size_t i = 0; i < prefix4free_kernel_count(); ++i) {
        if (!prefix4free_kernel_runs_here(i)) continue;
        SCOPED_TRACE(prefix4free_kernel_name(i));
        const prefix4free_options o = options_with(2, prefix4free_kernel_name(i));
        prefix4free_counts out;
        ASSERT_EQ(prefix4free_count(26, &o, &out), PREFIX4FREE_OK) << prefix4free_last_error();
        expect_known(out, 26);
    }
}

// --- Shards and subtrees add up to the whole ----------------------------------

struct ShardCase {
    const char* name;
    int last_level;
    std::uint64_t shards;
};
void PrintTo(const ShardCase& c, std::ostream* os) { *os << c.name; }

class ApiShards : public testing::TestWithParam<ShardCase> {};

TEST_P(ApiShards, PartsAddUpToTheWhole) {
    const ShardCase& c = GetParam();
    prefix4free_options o = options_with(2, nullptr);
    o.shards = c.shards;
    std::uint64_t sum[PREFIX4FREE_MAX_LEVEL + 1] = {};
    for (std::uint64_t shard = 0; shard < std::max<std::uint64_t>(c.shards, 1); ++shard) {
        o.shard = shard;
        prefix4free_counts part;
        ASSERT_EQ(prefix4free_count(c.last_level, &o, &part), PREFIX4FREE_OK) << prefix4free_last_error();
        EXPECT_EQ(part.last_level, c.last_level);
        if (shard > 0) {
            EXPECT_EQ(part.counts[1], 0u) << "only shard 0 holds the levels above the subtrees";
        }
        for (int k = 0; k <= PREFIX4FREE_MAX_LEVEL; ++k) sum[k] += part.counts[k];
    }
    prefix4free_counts whole{};
    whole.last_level = c.last_level;
    std::memcpy(whole.counts, sum, sizeof sum);
    expect_known(whole, c.last_level);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApiShards,
    testing::Values(ShardCase{"OneShardIsTheWhole", 24, 1}, ShardCase{"TwoShards", 24, 2},
                    ShardCase{"SevenShards", 26, 7},
                    ShardCase{"MoreShardsThanSubtrees", 12, 40},
                    ShardCase{"ZeroShardsIsTheWhole", 20, 0}),
    [](const testing::TestParamInfo<ShardCase>& info) { return std::string(info.param.name); });

class ApiSubtrees : public testing::TestWithParam<int> {};

TEST_P(ApiSubtrees, AllSubtreesAndTheLevelsAboveAreTheWhole) {
    const int last_level = GetParam();
    const int split = prefix4free_split_level(last_level);
    ASSERT_GT(split, 0);
    EXPECT_EQ(prefix4free_subtree_count(last_level), std::uint64_t(1) << (split - 7));
    std::uint64_t sum[PREFIX4FREE_MAX_LEVEL + 1] = {};
    for (std::uint64_t i = 0; i < prefix4free_subtree_count(last_level); ++i) {
        prefix4free_counts part = garbage_counts();
        ASSERT_EQ(prefix4free_count_subtree(last_level, i, "portable", &part), PREFIX4FREE_OK)
            << prefix4free_last_error();
        ASSERT_EQ(part.last_level, last_level);
        for (int k = 0; k < std::min(split, last_level + 1); ++k) EXPECT_EQ(part.counts[k], 0u) << "subtree " << i;
        for (int k = 0; k <= PREFIX4FREE_MAX_LEVEL; ++k) sum[k] += part.counts[k];
    }
    for (int k = std::max(split, 2); k <= last_level; ++k) EXPECT_EQ(sum[k], known_counts[k - 2]) << "level " << k;
    for (int k = last_level + 1; k <= PREFIX4FREE_MAX_LEVEL; ++k) EXPECT_EQ(sum[k], 0u) << "level " << k;
}

INSTANTIATE_TEST_SUITE_P(Levels, ApiSubtrees, testing::Values(7, 8, 12, 21, 23),
                         [](const testing::TestParamInfo<int>& info) { return "Level" + std::to_string(info.param); });

TEST(ApiSubtrees, TheAutoKernelGivesThePortableCounts) {
    prefix4free_counts portable, fastest;
    ASSERT_EQ(prefix4free_count_subtree(30, 300, "portable", &portable), PREFIX4FREE_OK) << prefix4free_last_error();
    ASSERT_EQ(prefix4free_count_subtree(30, 300, nullptr, &fastest), PREFIX4FREE_OK) << prefix4free_last_error();
    EXPECT_EQ(std::memcmp(&portable, &fastest, sizeof portable), 0);
}

// --- Every status, with its message -------------------------------------------

struct RefusedCall {
    const char* name;
    prefix4free_status (*call)(prefix4free_counts* out);
    prefix4free_status status;
    const char* message;  // a part of prefix4free_last_error()
};
void PrintTo(const RefusedCall& c, std::ostream* os) { *os << c.name; }

prefix4free_status count_with(int level, prefix4free_options o, prefix4free_counts* out) {
    return prefix4free_count(level, &o, out);
}
prefix4free_options sharded(std::uint64_t shard, std::uint64_t shards) {
    prefix4free_options o = options_with(1, nullptr);
    o.shard = shard;
    o.shards = shards;
    return o;
}
int never_stop(void*, std::uint64_t, std::uint64_t, double) { return 0; }
prefix4free_options with_progress_seconds(double seconds) {
    prefix4free_options o = options_with(1, nullptr);
    o.progress = never_stop;
    o.progress_seconds = seconds;
    return o;
}
prefix4free_counts counts_to(int level) {
    prefix4free_counts c{};
    c.last_level = level;
    for (int k = 2; k <= level; ++k) c.counts[k] = known_counts[k - 2];
    return c;
}

const RefusedCall refused_calls[] = {
    {"LevelOne", [](prefix4free_counts* out) { return prefix4free_count(1, nullptr, out); },
     PREFIX4FREE_INVALID_ARGUMENT, "level 1 is outside 2 to 63"},
    {"LevelBeyondTheDeepest", [](prefix4free_counts* out) { return prefix4free_count(64, nullptr, out); },
     PREFIX4FREE_INVALID_ARGUMENT, "level 64 is outside 2 to 63"},
    {"NegativeLevel", [](prefix4free_counts* out) { return prefix4free_count(-3, nullptr, out); },
     PREFIX4FREE_INVALID_ARGUMENT, "level -3 is outside"},
    {"NullOut", [](prefix4free_counts*) { return prefix4free_count(10, nullptr, nullptr); },
     PREFIX4FREE_INVALID_ARGUMENT, "out is NULL"},
    {"UnknownKernel", [](prefix4free_counts* out) { return count_with(10, options_with(1, "frob"), out); },
     PREFIX4FREE_UNKNOWN_KERNEL, "no kernel 'frob'"},
    {"EmptyKernelName", [](prefix4free_counts* out) { return count_with(10, options_with(1, ""), out); },
     PREFIX4FREE_UNKNOWN_KERNEL, "no kernel ''"},
    {"TooManyThreads", [](prefix4free_counts* out) { return count_with(10, options_with(5000, nullptr), out); },
     PREFIX4FREE_INVALID_ARGUMENT, "threads 5000 is above 4096"},
    {"ShardEqualToShards", [](prefix4free_counts* out) { return count_with(20, sharded(3, 3), out); },
     PREFIX4FREE_INVALID_ARGUMENT, "shard 3 of 3"},
    {"ShardOfTheWholeCount", [](prefix4free_counts* out) { return count_with(20, sharded(1, 0), out); },
     PREFIX4FREE_INVALID_ARGUMENT, "shard 1 of 1"},
    {"NegativeProgressPeriod",
     [](prefix4free_counts* out) { return count_with(20, with_progress_seconds(-1), out); },
     PREFIX4FREE_INVALID_ARGUMENT, "progress_seconds"},
    {"ProgressPeriodNotANumber",
     [](prefix4free_counts* out) {
         return count_with(20, with_progress_seconds(std::numeric_limits<double>::quiet_NaN()), out);
     },
     PREFIX4FREE_INVALID_ARGUMENT, "progress_seconds"},
    {"NegativeProgressPeriodWithoutACallback",
     [](prefix4free_counts* out) {
         prefix4free_options o = options_with(1, nullptr);
         o.progress_seconds = -1;
         return count_with(20, o, out);
     },
     PREFIX4FREE_INVALID_ARGUMENT, "progress_seconds"},
    {"ProgressPeriodBeyondTheLongest",
     [](prefix4free_counts* out) { return count_with(20, with_progress_seconds(1e7), out); },
     PREFIX4FREE_INVALID_ARGUMENT, "progress_seconds 10000000 is outside 0 to 1000000"},
    // The message tells the value from the bound, however close.
    {"ProgressPeriodJustAboveTheLongest",
     [](prefix4free_counts* out) { return count_with(20, with_progress_seconds(std::nextafter(1e6, 2e6)), out); },
     PREFIX4FREE_INVALID_ARGUMENT, "progress_seconds 1000000.0000000001 is outside 0 to 1000000"},
    {"SubtreePastTheLast",
     [](prefix4free_counts* out) { return prefix4free_count_subtree(24, prefix4free_subtree_count(24), nullptr, out); },
     PREFIX4FREE_INVALID_ARGUMENT, "subtree 8 is not below the 8 subtrees"},
    {"SubtreeOfABadLevel", [](prefix4free_counts* out) { return prefix4free_count_subtree(0, 0, nullptr, out); },
     PREFIX4FREE_INVALID_ARGUMENT, "level 0 is outside"},
    {"SubtreeWithAnUnknownKernel",
     [](prefix4free_counts* out) { return prefix4free_count_subtree(20, 0, "frob", out); },
     PREFIX4FREE_UNKNOWN_KERNEL, "no kernel 'frob'"},
    {"SubtreeNullOut", [](prefix4free_counts*) { return prefix4free_count_subtree(20, 0, nullptr, nullptr); },
     PREFIX4FREE_INVALID_ARGUMENT, "out is NULL"},
    // Options never given their defaults, and options of a newer header
    // than this library's: neither is read as if it were this one's.
    {"OptionsWithoutTheirSize",
     [](prefix4free_counts* out) {
         prefix4free_options o = options_with(1, nullptr);
         o.size = 0;
         return count_with(20, o, out);
     },
     PREFIX4FREE_INVALID_ARGUMENT, "options of size 0 are not from"},
    {"OptionsLargerThanThisLibrarys",
     [](prefix4free_counts* out) {
         struct {
             prefix4free_options known;
             std::uint64_t added_later;
         } newer{};
         prefix4free_default_options(&newer.known);
         newer.known.size = sizeof newer;
         return prefix4free_count(20, &newer.known, out);
     },
     PREFIX4FREE_INVALID_ARGUMENT, "(prefix4free_default_options sets it)"},
};

class ApiRefuses : public testing::TestWithParam<RefusedCall> {};

TEST_P(ApiRefuses, WithItsStatusAndMessageAndNoCounts) {
    const RefusedCall& c = GetParam();
    prefix4free_counts out = garbage_counts();
    EXPECT_EQ(c.call(&out), c.status) << prefix4free_last_error();
    EXPECT_NE(std::string(prefix4free_last_error()).find(c.message), std::string::npos) << prefix4free_last_error();
    EXPECT_TRUE(all_zero(out) || std::string(c.name).find("NullOut") != std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, ApiRefuses, testing::ValuesIn(refused_calls),
                         [](const testing::TestParamInfo<RefusedCall>& info) { return std::string(info.param.name); });

TEST(ApiRefuses, AKernelThisProcessorCannotRun) {
    for (std::size_t i = 0; i < prefix4free_kernel_count(); ++i) {
        if (prefix4free_kernel_runs_here(i)) continue;
        const char* name = prefix4free_kernel_name(i);
        const prefix4free_options o = options_with(1, name);
        prefix4free_counts out = garbage_counts();
        EXPECT_EQ(prefix4free_count(12, &o, &out), PREFIX4FREE_KERNEL_CANNOT_RUN);
        EXPECT_NE(std::string(prefix4free_last_error()).find(prefix4free_kernel_needs(i)), std::string::npos)
            << prefix4free_last_error();
        EXPECT_TRUE(all_zero(out));
        EXPECT_EQ(prefix4free_count_subtree(20, 0, name, &out), PREFIX4FREE_KERNEL_CANNOT_RUN);
        return;
    }
    GTEST_SKIP() << "this processor runs every kernel of this build";
}

TEST(ApiRefuses, EveryStatusHasItsOwnText) {
    const prefix4free_status statuses[] = {
        PREFIX4FREE_OK,           PREFIX4FREE_INVALID_ARGUMENT, PREFIX4FREE_UNKNOWN_KERNEL,
        PREFIX4FREE_KERNEL_CANNOT_RUN, PREFIX4FREE_OUT_OF_MEMORY, PREFIX4FREE_STOPPED,
        PREFIX4FREE_BUFFER_TOO_SMALL,  PREFIX4FREE_INTERNAL_ERROR};
    std::vector<std::string> texts;
    for (prefix4free_status s : statuses) {
        const std::string text = prefix4free_status_text(s);
        EXPECT_FALSE(text.empty()) << s;
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
        texts.push_back(text);
    }
    EXPECT_STREQ(prefix4free_status_text(PREFIX4FREE_INVALID_ARGUMENT), "invalid argument");
    EXPECT_NE(prefix4free_status_text(prefix4free_status(99)), nullptr);
}

TEST(ApiRefuses, TheLastErrorIsTheCallingThreadsOwn) {
    ASSERT_EQ(prefix4free_count(1, nullptr, nullptr), PREFIX4FREE_INVALID_ARGUMENT);
    const std::string mine = prefix4free_last_error();
    std::string other_before, other_after;
    std::thread other([&] {
        other_before = prefix4free_last_error();
        const prefix4free_options o = options_with(1, "frob");
        prefix4free_counts out;
        prefix4free_count(10, &o, &out);
        other_after = prefix4free_last_error();
    });
    other.join();
    EXPECT_EQ(other_before, "");
    EXPECT_NE(other_after.find("frob"), std::string::npos);
    EXPECT_EQ(prefix4free_last_error(), mine);
}

// --- The stop by the progress callback ---------------------------------------

struct ProgressSeen {
    int calls = 0;
    bool in_range = true;  // every call's figures
};

int stop_at_once(void* user, std::uint64_t done, std::uint64_t subtrees, double share) {
    auto& seen = *static_cast<ProgressSeen*>(user);
    ++seen.calls;
    seen.in_range = seen.in_range && done <= subtrees && share >= 0 && share <= 1;
    return 1;
}

// Level 44 on one thread takes minutes: the first call, a millisecond in,
// comes long before the end.
TEST(ApiStop, ACallbackReturningNonzeroStopsTheCount) {
    ProgressSeen seen;
    prefix4free_options o = options_with(1, nullptr);
    o.progress = stop_at_once;
    o.progress_user = &seen;
    o.progress_seconds = 0.001;
    prefix4free_counts out = garbage_counts();
    EXPECT_EQ(prefix4free_count(44, &o, &out), PREFIX4FREE_STOPPED);
    EXPECT_EQ(seen.calls, 1) << "no call after the stop was asked for";
    EXPECT_TRUE(seen.in_range);
    EXPECT_TRUE(all_zero(out));
    EXPECT_NE(std::string(prefix4free_last_error()).find("stopped"), std::string::npos);
    // The library is whole after a stop: the next count is right.
    ASSERT_EQ(prefix4free_count(20, nullptr, &out), PREFIX4FREE_OK);
    expect_known(out, 20);
}

// The threads a count runs, as the kernel lists them while the callback
// is in: the workers and the caller's own and any the process had before.
struct ThreadsSeen {
    std::size_t tasks = 0;
};

std::size_t processors_of_this_process() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return std::size_t(CPU_COUNT(&set));
}

std::size_t tasks_of_this_process() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.exists();
    return n;
}

int count_tasks_and_stop(void* user, std::uint64_t, std::uint64_t, double) {
    static_cast<ThreadsSeen*>(user)->tasks = tasks_of_this_process();
    return 1;
}

std::size_t tasks_while_counting(unsigned threads) {
    ThreadsSeen seen;
    prefix4free_options o = options_with(threads, nullptr);
    o.progress = count_tasks_and_stop;
    o.progress_user = &seen;
    o.progress_seconds = 0.001;
    prefix4free_counts out;
    EXPECT_EQ(prefix4free_count(44, &o, &out), PREFIX4FREE_STOPPED);
    return seen.tasks;
}

// threads 0 is one worker per processor the process may use, as
// prefix4free-count's default and Python's threads=None; the rest adds one
// worker each.
TEST(ApiThreads, ZeroIsOneWorkerPerProcessor) {
    const std::size_t one = tasks_while_counting(1);
    EXPECT_EQ(tasks_while_counting(3), one + 2);
    EXPECT_EQ(tasks_while_counting(0), one + processors_of_this_process() - 1);
}

int throw_from_callback(void*, std::uint64_t, std::uint64_t, double) { throw std::runtime_error("from the callback"); }

// A C++ callback given to the C interface that throws stops the count, which
// says so, as the callback's doing and not as a fault of the library.
TEST(ApiStop, ACallbackThrowingStopsTheCountAndIsNamed) {
    prefix4free_options o = options_with(1, nullptr);
    o.progress = throw_from_callback;
    o.progress_seconds = 0.001;
    prefix4free_counts out = garbage_counts();
    EXPECT_EQ(prefix4free_count(44, &o, &out), PREFIX4FREE_STOPPED);
    EXPECT_TRUE(all_zero(out));
    EXPECT_STREQ(prefix4free_last_error(),
                 "the progress callback threw an exception (from the callback), which stopped the count");
    ASSERT_EQ(prefix4free_count(20, nullptr, &out), PREFIX4FREE_OK);
    expect_known(out, 20);
}

TEST(ApiStop, ACallbackReturningZeroLetsTheCountFinish) {
    prefix4free_options o = options_with(2, nullptr);
    o.progress = never_stop;
    o.progress_seconds = 0.001;
    prefix4free_counts out;
    ASSERT_EQ(prefix4free_count(28, &o, &out), PREFIX4FREE_OK) << prefix4free_last_error();
    expect_known(out, 28);
}

// --- The exact sum ----------------------------------------------------------

// The exact sum to level k by another road than the library's: the
// numerator N of 1/2 + the sum of count_j / 2^j over 2^k, times 5^k in
// decimal digits (N / 2^k = N * 5^k / 10^k), the point k digits from the
// right and the trailing zeros of the fraction dropped.
std::string exact_sum_by_powers_of_five(int k) {
    __extension__ unsigned __int128 numerator = 1;
    for (int j = 2; j <= k; ++j) numerator = (numerator << 1) + known_counts[j - 2];
    std::vector<int> digits;  // least significant first
    for (; numerator; numerator /= 10) digits.push_back(int(numerator % 10));
    for (int i = 0; i < k; ++i) {
        int carry = 0;
        for (int& d : digits) {
            const int v = d * 5 + carry;
            d = v % 10;
            carry = v / 10;
        }
        for (; carry; carry /= 10) digits.push_back(carry % 10);
    }
    while (digits.size() <= std::size_t(k)) digits.push_back(0);
    std::string text;
    for (std::size_t i = digits.size(); i-- > std::size_t(k);) text += char('0' + digits[i]);
    std::string fraction;
    for (std::size_t i = std::size_t(k); i-- > 0;) fraction += char('0' + digits[i]);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    return text + "." + (fraction.empty() ? "0" : fraction);
}

TEST(ApiExactSum, IsTheSumWorkedOutByPowersOfFiveAtEveryLevel) {
    const prefix4free_counts c = counts_to(known_last_level);
    for (int level = 1; level <= known_last_level; ++level) {
        char text[96];
        ASSERT_EQ(prefix4free_exact_sum(&c, level, text, sizeof text), PREFIX4FREE_OK) << prefix4free_last_error();
        EXPECT_EQ(text, exact_sum_by_powers_of_five(level)) << "level " << level;
    }
}

TEST(ApiExactSum, NinetySixBytesHoldTheLongestSum) {
    // Every value of every level: the most digits a sum to level 63 can have.
    prefix4free_counts c{};
    c.last_level = PREFIX4FREE_MAX_LEVEL;
    for (int k = 2; k <= PREFIX4FREE_MAX_LEVEL; ++k) c.counts[k] = std::uint64_t(1) << (k - 1);
    c.counts[PREFIX4FREE_MAX_LEVEL] -= 1;  // an odd numerator over 2^63: all 63 digits after the point
    char text[96];
    ASSERT_EQ(prefix4free_exact_sum(&c, PREFIX4FREE_MAX_LEVEL, text, sizeof text), PREFIX4FREE_OK)
        << prefix4free_last_error();
    EXPECT_EQ(std::strlen(text), 2 + 1 + 63u) << text;
    EXPECT_EQ(std::string(text).substr(0, 8), "31.49999") << text;  // 1/2 + 62 halves, less 2^-63
}

struct SumBuffer {
    const char* name;
    std::size_t spare;  // bytes beyond the text without its NUL; -1 one short of it
    prefix4free_status status;
};
void PrintTo(const SumBuffer& c, std::ostream* os) { *os << c.name; }

class ApiExactSumBuffer : public testing::TestWithParam<SumBuffer> {};

TEST_P(ApiExactSumBuffer, MustHoldTheTextAndItsNul) {
    const SumBuffer& c = GetParam();
    const prefix4free_counts counts = counts_to(30);
    const std::string sum = exact_sum_by_powers_of_five(30);
    std::vector<char> buffer(sum.size() + c.spare + 1, '#');  // one guard byte past the size given
    const std::size_t size = sum.size() + c.spare;
    EXPECT_EQ(prefix4free_exact_sum(&counts, 30, buffer.data(), size), c.status) << prefix4free_last_error();
    if (c.status == PREFIX4FREE_OK) {
        EXPECT_EQ(std::string(buffer.data()), sum);
    } else {
        EXPECT_NE(std::string(prefix4free_last_error()).find(std::to_string(sum.size() + 1) + " bytes"),
                  std::string::npos)
            << prefix4free_last_error();
    }
    EXPECT_EQ(buffer[size], '#') << "written past the size given";
}

INSTANTIATE_TEST_SUITE_P(Cases, ApiExactSumBuffer,
                         testing::Values(SumBuffer{"NoRoomForTheNul", 0, PREFIX4FREE_BUFFER_TOO_SMALL},
                                         SumBuffer{"ExactlyTheTextAndItsNul", 1, PREFIX4FREE_OK},
                                         SumBuffer{"Roomier", 40, PREFIX4FREE_OK}),
                         [](const testing::TestParamInfo<SumBuffer>& info) { return std::string(info.param.name); });

struct RefusedSum {
    const char* name;
    prefix4free_status (*call)();
    const char* message;
};
void PrintTo(const RefusedSum& c, std::ostream* os) { *os << c.name; }

const RefusedSum refused_sums[] = {
    {"NullCounts", [] { char b[96]; return prefix4free_exact_sum(nullptr, 10, b, sizeof b); }, "counts is NULL"},
    {"NullBuffer", [] { const auto c = counts_to(20); return prefix4free_exact_sum(&c, 10, nullptr, 96); },
     "buffer is NULL"},
    {"LevelZero", [] { const auto c = counts_to(20); char b[96]; return prefix4free_exact_sum(&c, 0, b, sizeof b); },
     "level 0 is outside 1 to"},
    {"LevelBeyondTheCounts",
     [] { const auto c = counts_to(20); char b[96]; return prefix4free_exact_sum(&c, 21, b, sizeof b); },
     "level 21 is outside 1 to the counts' last level 20"},
    {"CountsBeyondTheDeepestLevel",
     [] {
         auto c = counts_to(20);
         c.last_level = 1000;
         char b[96];
         return prefix4free_exact_sum(&c, 64, b, sizeof b);
     },
     "level 64 is outside"},
};

class ApiExactSumRefuses : public testing::TestWithParam<RefusedSum> {};

TEST_P(ApiExactSumRefuses, AsAnInvalidArgument) {
    EXPECT_EQ(GetParam().call(), PREFIX4FREE_INVALID_ARGUMENT);
    EXPECT_NE(std::string(prefix4free_last_error()).find(GetParam().message), std::string::npos)
        << prefix4free_last_error();
}

INSTANTIATE_TEST_SUITE_P(Cases, ApiExactSumRefuses, testing::ValuesIn(refused_sums),
                         [](const testing::TestParamInfo<RefusedSum>& info) { return std::string(info.param.name); });

// --- Kernels and version ----------------------------------------------------

TEST(ApiKernels, TheTableIsWholeAndTheFastestIsTheKernelAutoCountsWith) {
    const std::size_t n = prefix4free_kernel_count();
    ASSERT_GE(n, 1u);
    EXPECT_STREQ(prefix4free_kernel_name(0), "portable");
    EXPECT_TRUE(prefix4free_kernel_runs_here(0));
    EXPECT_EQ(prefix4free_kernel_name(n), nullptr);
    EXPECT_EQ(prefix4free_kernel_needs(n), nullptr);
    EXPECT_FALSE(prefix4free_kernel_runs_here(n));
    bool listed_and_runs = false;
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_NE(prefix4free_kernel_name(i), nullptr);
        ASSERT_NE(prefix4free_kernel_needs(i), nullptr);
        if (prefix4free_kernel_runs_here(i) && std::string(prefix4free_kernel_name(i)) == prefix4free_fastest_kernel())
            listed_and_runs = true;
    }
    EXPECT_TRUE(listed_and_runs) << prefix4free_fastest_kernel();
    // The one choice: the kernel auto counts with (on a 128-bit SVE2
    // processor neon, whose blocks cost fewer instructions, not the last
    // kernel that runs), as the core's choice function picks it.
    EXPECT_STREQ(prefix4free_fastest_kernel(),
                 prefix4free::counter::kernel_name(prefix4free::counter::choose_kernel("auto").kernel));
    EXPECT_EQ(prefix4free::counter::choose_kernel("auto").kernel, prefix4free::counter::fastest_kernel());
}

TEST(ApiVersion, IsTheProjectsAndTheHeadersMajor) {
    EXPECT_STREQ(prefix4free_version(), PREFIX4FREE_VERSION);
    EXPECT_EQ(std::to_string(PREFIX4FREE_VERSION_MAJOR) + "." + std::to_string(PREFIX4FREE_VERSION_MINOR) + "." +
                  std::to_string(PREFIX4FREE_VERSION_PATCH),
              PREFIX4FREE_VERSION);
}

// --- The C++ header ---------------------------------------------------------

TEST(ApiCpp, CountsAndExactSumsAsTheCInterfaceGivesThem) {
    prefix4free::Options o;
    o.threads = 2;
    const prefix4free::Counts counts = prefix4free::count(24, o);
    ASSERT_EQ(counts.last_level, 24);
    ASSERT_EQ(counts.counts.size(), 25u);
    EXPECT_EQ(counts[1], 1u);
    for (int k = 2; k <= 24; ++k) EXPECT_EQ(counts[k], known_counts[k - 2]) << "level " << k;
    EXPECT_EQ(prefix4free::exact_sum(counts, 24), exact_sum_by_powers_of_five(24));
    EXPECT_EQ(prefix4free::version(), PREFIX4FREE_VERSION);
    EXPECT_EQ(prefix4free::kernels().size(), prefix4free_kernel_count());
    EXPECT_EQ(prefix4free::kernels().front().name, "portable");
}

TEST(ApiCpp, AFailureIsAnErrorCarryingItsStatus) {
    try {
        prefix4free::Options o;
        o.kernel = "frob";
        prefix4free::count(20, o);
        FAIL() << "no exception";
    } catch (const prefix4free::Error& e) {
        EXPECT_EQ(e.status(), PREFIX4FREE_UNKNOWN_KERNEL);
        EXPECT_NE(std::string(e.what()).find("frob"), std::string::npos) << e.what();
    }
}

TEST(ApiCpp, AProgressCallbackStopsTheCountOrThrowsThroughIt) {
    prefix4free::Options o;
    o.threads = 1;
    o.progress_seconds = 0.001;
    o.progress = [](std::uint64_t, std::uint64_t, double) { return true; };
    try {
        prefix4free::count(44, o);
        FAIL() << "no exception";
    } catch (const prefix4free::Error& e) {
        EXPECT_EQ(e.status(), PREFIX4FREE_STOPPED);
    }
    o.progress = [](std::uint64_t, std::uint64_t, double) -> bool { throw std::runtime_error("from the callback"); };
    EXPECT_THROW(
        try { prefix4free::count(44, o); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "from the callback");
            throw;
        },
        std::runtime_error);
}

// The stop rule and the threads as in C: true stops, false goes on; 0
// threads is every processor.
TEST(ApiCpp, FalseGoesOnTrueStopsAndZeroThreadsIsEveryProcessor) {
    prefix4free::Options o;
    o.threads = 1;  // tens of milliseconds: time for calls a millisecond apart
    o.progress_seconds = 0.001;
    int calls = 0;
    o.progress = [&calls](std::uint64_t, std::uint64_t, double) { return ++calls < 0; };
    EXPECT_EQ(prefix4free::count(known_last_level, o)[known_last_level], known_counts[known_last_level - 2]);
    EXPECT_GT(calls, 0);
    std::size_t tasks[2] = {0, 0};
    for (const unsigned threads : {0u, 1u}) {
        o.threads = threads;
        o.progress = [&tasks, threads](std::uint64_t, std::uint64_t, double) {
            tasks[threads] = tasks_of_this_process();
            return true;
        };
        EXPECT_THROW(prefix4free::count(44, o), prefix4free::Error);
    }
    EXPECT_EQ(tasks[0], tasks[1] + processors_of_this_process() - 1);
}

// A name with a NUL inside is no kernel's name, not the name before the NUL.
TEST(ApiCpp, AKernelNameWithANulIsRefused) {
    const std::string name("avx2\0junk", 9);
    prefix4free::Options o;
    o.kernel = std::string(prefix4free::fastest_kernel()) + std::string("\0", 1);
    for (const std::string& kernel : {name, o.kernel}) {
        o.kernel = kernel;
        try {
            prefix4free::count(20, o);
            ADD_FAILURE() << "counted with a kernel name holding a NUL";
        } catch (const prefix4free::Error& e) {
            EXPECT_EQ(e.status(), PREFIX4FREE_UNKNOWN_KERNEL);
            EXPECT_NE(std::string(e.what()).find("holds a NUL character"), std::string::npos) << e.what();
        }
        EXPECT_THROW(prefix4free::count_subtree(25, 3, kernel), prefix4free::Error);
    }
}

TEST(ApiCpp, SubtreesAndTheirCountAsTheCInterfaceGivesThem) {
    EXPECT_EQ(prefix4free::split_level(40), 24);
    EXPECT_EQ(prefix4free::subtree_count(40), std::uint64_t(1) << 17);
    const prefix4free::Counts c = prefix4free::count_subtree(25, 3, "portable");
    prefix4free_counts expected;
    ASSERT_EQ(prefix4free_count_subtree(25, 3, "portable", &expected), PREFIX4FREE_OK);
    for (int k = 0; k <= 25; ++k) EXPECT_EQ(c[k], expected.counts[k]) << "level " << k;
    EXPECT_THROW(prefix4free::count_subtree(25, 1u << 20), prefix4free::Error);
}

}  // namespace
