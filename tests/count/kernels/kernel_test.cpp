// SPDX-License-Identifier: BSD-2-Clause
// prefix4free-count's kernels: each one this processor runs against the
// portable kernel, a brute-force reference and the known counts, whole and
// in shards; the sieves of odd values and of the last levels' odd
// progressions (and each kernel's build of its loops) against the literal
// predicate. A kernel the processor cannot run is skipped, saying so.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#if defined(__aarch64__)
#include <sys/auxv.h>
#include <sys/prctl.h>
#endif

#include "count/kernels/kernel.hpp"
#include "count/kernels/sieve.hpp"
#include "count/count_levels.hpp"
#include "count/subtrees.hpp"
#include "common/fourth_power.hpp"
#include "count_support.hpp"
#include "test_support.hpp"

using namespace prefix4free;
using namespace prefix4free::counter;

using testing_support::trial_division_counts;

namespace {

constexpr std::uint64_t two63 = std::uint64_t(1) << 63;

using count_support::known_counts;

using count_support::count_with;

bool literal(std::uint64_t v) { return is_fourth_power_free(Int128(v)); }

class KernelTest : public testing::TestWithParam<Kernel> {
protected:
    void SetUp() override {
        if (!kernel_runs_here(GetParam()))
            GTEST_SKIP() << "this processor cannot run the " << kernel_name(GetParam()) << " kernel (it runs "
                         << kernels_here_text() << ")";
    }
    Kernel kernel() const { return GetParam(); }
};

// Splits at and near the scalar top of the block kernels (1, 2 or 3 levels
// below the split), last levels just below and past it, many threads.
TEST_P(KernelTest, MatchesBruteForceForEverySplitAndThreadCount) {
    static const std::vector<std::uint64_t> reference = trial_division_counts(20);
    struct Case {
        int last_level, split_level;
        unsigned threads;
    };
    const Case cases[] = {
        {2, 7, 1},   {7, 7, 1},   {8, 7, 1},   {9, 7, 2},   {10, 7, 1},  {11, 7, 3},   {12, 8, 1},
        {13, 10, 4}, {14, 10, 2}, {20, 7, 1},  {20, 7, 4},  {20, 12, 5}, {20, 17, 2},  {20, 18, 1},
        {20, 19, 2}, {20, 20, 1}, {20, 24, 3}, {19, 14, 64},
        // The last levels counted from the blocks above them: none, one,
        // two ... levels below the first whole block of each kernel.
        {11, 10, 1}, {12, 10, 1}, {15, 10, 1}, {16, 10, 2}, {17, 10, 1}, {18, 11, 3},
    };
    for (const Case& c : cases) {
        const LevelCounts got = count_with(kernel(), c.last_level, c.split_level, c.threads);
        for (int level = 0; level <= config::max_level; ++level) {
            const std::uint64_t want = level >= 2 && level <= c.last_level ? reference[std::size_t(level)] : 0;
            ASSERT_EQ(got[std::size_t(level)], want)
                << "level " << level << " of a count to " << c.last_level << ", split " << c.split_level << ", "
                << c.threads << " threads";
        }
    }
}

TEST_P(KernelTest, MatchesThePortableKernelAndTheKnownCountsToLevel34) {
    const LevelCounts got = count_with(kernel(), 34, default_split_level(34), 4);
    const LevelCounts portable = count_with(reference_kernel, 34, default_split_level(34), 4);
    EXPECT_EQ(got, portable);
    for (int level = 2; level <= 34; ++level)
        EXPECT_EQ(got[std::size_t(level)], known_counts[level - 2]) << "level " << level;
}

// Sieve windows of other lengths than the default leave every count as it
// was: the last levels' windows share one allocation at a fixed stride, so
// a longer window must not run into the next one's.
TEST_P(KernelTest, OtherWindowLengthsGiveThePortableCounts) {
    const struct {
        const char* name;
        std::uint64_t words;
    } windows[] = {
        {"a few blocks", 24},
        {"the second pass's", config::check_window_words},
        {"twice the default, longer than the last levels' stride", 2 * config::window_words},
    };
    const int last = 32, split = default_split_level(last);
    const LevelCounts want = count_with(reference_kernel, last, split, 4);
    for (const auto& window : windows) {
        CountJob job;
        job.last_level = last;
        job.split_level = split;
        job.threads = 4;
        job.kernel = kernel();
        job.window_words = window.words;
        EXPECT_EQ(count_levels(job), want) << "windows of " << window.words << " words: " << window.name;
    }
}

// Every subtree alone, so that a fault confined to some subtrees (a window
// edge, a stale carried multiple) cannot hide in a total; also backwards,
// which makes every sieve start over.
TEST_P(KernelTest, EverySubtreeMatchesThePortableKernel) {
    const int split = 12, last = 24;
    const UpperLevels top = walk_upper_levels(split, last);
    const std::uint64_t first = subtree_count(split);  // the first word of the split level
    const auto forward = make_subtree_walker(kernel(), split, last), backward = make_subtree_walker(kernel(), split, last),
               portable = make_subtree_walker(reference_kernel, split, last);
    std::vector<LevelCounts> want(top.roots.size());
    for (std::uint64_t i = 0; i < top.roots.size(); ++i) {
        want[i] = {};
        portable->walk(first + i, top.roots[i], want[i]);
    }
    for (std::uint64_t i = 0; i < top.roots.size(); ++i) {
        LevelCounts got{};
        forward->walk(first + i, top.roots[i], got);
        ASSERT_EQ(got, want[i]) << "subtree " << i;
    }
    for (std::uint64_t i = top.roots.size(); i-- > 0;) {
        LevelCounts got{};
        backward->walk(first + i, top.roots[i], got);
        ASSERT_EQ(got, want[i]) << "subtree " << i << ", walked backwards";
    }
}

// The values a walker writes below each subtree: the last level's members
// there by the definition, ascending, and nothing written past them. The
// last level's blocks (or none: the split level itself, or its words
// alone) under every block width, to depths where a count has its tail.
struct ValuesCase {
    const char* name;
    int split_level, last_level;
};
void PrintTo(const ValuesCase& c, std::ostream* os) { *os << c.name; }

const ValuesCase values_cases[] = {
    {"TheSplitLevelItself", 12, 12},  {"OneLevelDown", 12, 13},      {"TwoLevelsDown", 12, 14},
    {"ThreeLevelsDown", 12, 15},      {"FourLevelsDown", 12, 16},     {"FiveLevelsDown", 12, 17},
    {"SixLevelsDown", 12, 18},        {"SevenLevelsDown", 12, 19},    {"EightLevelsDown", 10, 18},
    {"TenLevelsDown", 12, 22},        {"FromTheFirstWordsLevel", 7, 16},
    {"NineteenLevelsDown", 8, 27},
    {"TwentyLevelsDown", 7, 27},
};

// Members below 2^n by the definition: every prefix free of fourth powers,
// the fourth powers' multiples struck out (m^4 for every m from 2).
const std::vector<bool>& members_below(int n) {
    static std::vector<bool> member;
    if (member.size() < (std::uint64_t(1) << n)) {
        const std::uint64_t end = std::uint64_t(1) << n;
        std::vector<bool> free(end, true);
        for (std::uint64_t m = 2; m * m * m * m < end; ++m)
            for (std::uint64_t v = m * m * m * m; v < end; v += m * m * m * m) free[v] = false;
        member.assign(end, false);
        member[1] = true;
        for (std::uint64_t v = 2; v < end; ++v) member[v] = member[v / 2] && free[v];
    }
    return member;
}

class KernelValues : public testing::TestWithParam<std::tuple<Kernel, ValuesCase>> {};

TEST_P(KernelValues, AreTheLastLevelsMembersBelowEachSubtree) {
    const auto [kernel, c] = GetParam();
    if (!kernel_runs_here(kernel))
        GTEST_SKIP() << "this processor cannot run the " << kernel_name(kernel) << " kernel";
    const std::vector<bool>& member = members_below(c.last_level);
    const UpperLevels top = walk_upper_levels(c.split_level, c.last_level);
    const std::uint64_t first = subtree_count(c.split_level);
    const auto walker =
        make_subtree_walker(kernel, c.split_level, c.last_level, config::window_words, WalkerUse::values);
    const int down = c.last_level - c.split_level;
    // Past the values, room for any writer's whole stores: to stay as it is.
    constexpr std::uint64_t untouched = 0xDEADBEEFDEADBEEF;
    constexpr std::size_t margin = 128;
    for (std::uint64_t i = 0; i < top.roots.size(); ++i) {
        const std::uint64_t w = first + i;
        std::vector<std::uint64_t> want;
        for (std::uint64_t v = (64 * w) << down; v < (64 * (w + 1)) << down; ++v)
            if (member[v]) want.push_back(v);
        std::vector<std::uint64_t> got(want.size() + margin, untouched);
        const std::uint64_t* const got_end = walker->write_values(w, top.roots[i], got.data());
        ASSERT_EQ(std::size_t(got_end - got.data()), want.size()) << "subtree " << i;
        ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << "subtree " << i;
        ASSERT_TRUE(std::all_of(got.begin() + std::ptrdiff_t(want.size()), got.end(),
                                [](std::uint64_t x) { return x == untouched; }))
            << "written past the values of subtree " << i;
    }
}

std::string values_case_name(const testing::TestParamInfo<std::tuple<Kernel, ValuesCase>>& info) {
    return std::string(kernel_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelValues,
                         testing::Combine(testing::ValuesIn(all_kernels()), testing::ValuesIn(values_cases)),
                         values_case_name);

TEST_P(KernelTest, ShardsAddUpToThePortableWhole) {
    const int last = 30, split = default_split_level(last);
    const LevelCounts whole = count_with(reference_kernel, last, split, 4);
    for (std::uint64_t shards : {2, 7}) {
        LevelCounts sum{};
        for (std::uint64_t s = 0; s < shards; ++s) {
            const LevelCounts part = count_with(kernel(), last, split, 3, s, shards);
            for (std::size_t d = 0; d < sum.size(); ++d) sum[d] += part[d];
        }
        EXPECT_EQ(sum, whole) << shards << " shards";
    }
}

// The kernel's build of the sieve loops on odd values, in windows of every
// kind of length, and on all values near fourth-power multiples up to 2^63.
TEST_P(KernelTest, SieveLoopsAgreeWithThePredicate) {
    const SieveLoops& loops = kernel_build_of(kernel()).sieve_loops;
    for (std::uint64_t words : {1, 3, 81, 650, 4096}) {
        LevelSieve sieve(std::uint64_t(1) << 20, words, SieveValues::odd, loops);
        for (std::uint64_t v = 1; v < (std::uint64_t(1) << 20); v += 2)
            ASSERT_EQ(sieve.is_free(v), literal(v)) << "odd value " << v << ", window of " << words << " words";
    }
    std::vector<std::uint64_t> values;
    for (std::uint64_t p : {7, 11, 13, 97, 1021, 30011, 55103}) {
        const std::uint64_t q = p * p * p * p;
        for (std::uint64_t k : {std::uint64_t(1), std::uint64_t(2), std::uint64_t(3), (two63 - 1) / q})
            for (std::uint64_t d : {0, 1, 2}) {
                if (k > (two63 - 1) / q) continue;
                if (k * q > d) values.push_back(k * q - d);
                if (k * q + d < two63) values.push_back(k * q + d);
            }
    }
    values.push_back(two63 - 1);
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    for (SieveValues kind : {SieveValues::all, SieveValues::odd}) {
        LevelSieve sieve(two63, 2, kind, loops);
        for (std::uint64_t v : values) {
            if (kind == SieveValues::odd && v % 2 == 0) continue;
            ASSERT_EQ(sieve.is_free(v), literal(v)) << "value " << v << (kind == SieveValues::odd ? ", odd sieve" : "");
        }
    }
}

// The sieves of odd progressions 2^s j + r that the last levels read, whole
// or with the pattern left to the reader (and 7^4 too, as the families that
// fold it leave it), in windows of every kind of length, against the
// literal predicate; and near fourth-power multiples up to 2^63.
TEST_P(KernelTest, ProgressionSievesAgreeWithThePredicate) {
    const SieveLoops& loops = kernel_build_of(kernel()).sieve_loops;
    struct Case {
        const char* name;
        SieveFill fill;
    };
    for (const Case& c : {Case{"whole", SieveFill::whole}, Case{"marks only", SieveFill::marks_only},
                          Case{"marks from 11", SieveFill::marks_from_11}})
        for (int shift = 1; shift <= max_progression_shift; ++shift)
            for (std::uint64_t r = 1; r < (std::uint64_t(1) << shift); r += 2) {
                const SieveProgression values{shift, r};
                auto describe = [&](std::uint64_t v, std::uint64_t words) {
                    return "value " + std::to_string(v) + " = 2^" + std::to_string(shift) + " j + " +
                           std::to_string(r) + ", window of " + std::to_string(words) + " words, " + c.name;
                };
                // 1250 and 6250: windows whose pattern of 625 stays in
                // place, shorter and longer than the tail's.
                for (std::uint64_t words : {1, 3, 81, 650, 1250, 6250}) {
                    LevelSieve sieve(std::uint64_t(1) << 21, words, values, loops, c.fill, words % 3);
                    for (std::uint64_t v = r; v < (std::uint64_t(1) << 21); v += std::uint64_t(1) << shift)
                        ASSERT_EQ(sieve.is_free(v), literal(v)) << describe(v, words);
                }
                if (c.fill != SieveFill::whole) {
                    // In the caller's storage, its cells from a word that is
                    // not a multiple of their length.
                    std::vector<std::uint64_t> storage(1250);
                    LevelSieve sieve(std::uint64_t(1) << 21, storage.size(), values, loops, c.fill, storage.data(), 1003);
                    for (std::uint64_t v = r; v < (std::uint64_t(1) << 21); v += std::uint64_t(1) << shift)
                        ASSERT_EQ(sieve.is_free(v), literal(v)) << describe(v, storage.size()) << ", cells from word 1003";
                }
                LevelSieve sieve(two63, 2, values, loops, c.fill);
                for (std::uint64_t p : {7, 11, 13, 97, 1021, 30011, 55103}) {
                    // (7: the fold's table at words near 2^57, where 64 w
                    // is near 2^63.)
                    const std::uint64_t q = p * p * p * p;
                    // The first few multiples and the last below 2^63 in the progression.
                    std::vector<std::uint64_t> values_near;
                    for (std::uint64_t k = 1; k <= 16 && k <= (two63 - 1) / q; ++k) values_near.push_back(k * q);
                    for (std::uint64_t k = (two63 - 1) / q; k > 0 && k + 16 > (two63 - 1) / q; --k)
                        values_near.push_back(k * q);
                    std::sort(values_near.begin(), values_near.end());
                    for (std::uint64_t m : values_near)
                        for (std::uint64_t d = 0; d < (std::uint64_t(1) << shift); ++d) {
                            const std::uint64_t v = m + d;
                            if (v >= two63 || v % (std::uint64_t(1) << shift) != r) continue;
                            ASSERT_EQ(sieve.is_free(v), literal(v)) << describe(v, 2);
                        }
                }
            }
}

// A window that starts one bit past the multiple of q that the window before
// it carried over: the carried multiple is stale, if only by one bit.
TEST_P(KernelTest, SieveWindowsStartingJustPastACarriedMultiple) {
    const SieveLoops& loops = kernel_build_of(kernel()).sieve_loops;
    for (SieveValues kind : {SieveValues::all, SieveValues::odd}) {
        const bool odd = kind == SieveValues::odd;
        auto value_of = [odd](std::uint64_t bit) { return odd ? 2 * bit + 1 : bit; };
        for (std::uint64_t p : {7, 11, 13, 17}) {
            const std::uint64_t q = p * p * p * p;
            std::uint64_t x = odd ? (q - 1) / 2 + q : 2 * q;  // a multiple's bit, past the first
            while (x % 64 != 63) x += q;
            LevelSieve sieve(std::uint64_t(1) << 40, 2, kind, loops);
            ASSERT_FALSE(sieve.is_free(value_of(x - q)));
            for (std::uint64_t bit = x + 1; bit < x + 1 + 128; ++bit)
                ASSERT_EQ(sieve.is_free(value_of(bit)), literal(value_of(bit)))
                    << "value " << value_of(bit) << ", q " << q << (odd ? ", odd sieve" : "");
        }
    }
}

// Runs of words that do not fit what is left of a window start a new window
// at the run, overlapping the old one: the multiples in the overlap must be
// marked again, though the old window had carried past them.
TEST_P(KernelTest, SieveRunsStraddlingAWindowEnd) {
    const SieveLoops& loops = kernel_build_of(kernel()).sieve_loops;
    for (SieveValues kind : {SieveValues::all, SieveValues::odd}) {
        const bool odd = kind == SieveValues::odd;
        for (std::uint64_t window : {std::uint64_t(13), std::uint64_t(3001)}) {
            const std::uint64_t first = std::uint64_t(1) << 30;  // a word far enough out for every small prime
            LevelSieve sieve(std::uint64_t(1) << 40, window, kind, loops);
            for (std::uint64_t w = first; w < first + 4 * window; w += 8) {
                const std::uint64_t* bits = sieve.words(w, 8);
                for (std::uint64_t b = 0; b < 8 * 64; ++b) {
                    const std::uint64_t bit = 64 * w + b;
                    const std::uint64_t v = odd ? 2 * bit + 1 : bit;
                    ASSERT_EQ(((bits[b / 64] >> (b % 64)) & 1) != 0, literal(v))
                        << "value " << v << ", window of " << window << " words" << (odd ? ", odd sieve" : "");
                }
            }
        }
    }
}

// A window that holds the pattern of 625 in place, read again after
// windows elsewhere in its cell: each new window undoes the marks of the
// one before, and the words it puts back must be the pattern at their own
// phase, in a first cell that starts before word 0 too (cells from an
// origin past the words read, as the last levels' sieves of a shallow walk
// have them). Short windows (the limit), back and forth, as a walker kept
// from one walk to the next reads them.
TEST_P(KernelTest, MarkedWindowsReadAgainAfterOthersInTheirCell) {
    const SieveLoops& loops = kernel_build_of(kernel()).sieve_loops;
    const struct {
        const char* name;
        std::uint64_t cell_words, origin;
    } cells[] = {
        {"cells from word 0", 1250, 0},
        {"a first cell from before word 0", 1250, 1003},
        {"the last levels' cells", config::tail_window_words, config::window_words % config::tail_window_words},
        {"the second pass's last levels' cells", config::tail_window_words,
         config::check_window_words % config::tail_window_words},
    };
    constexpr std::uint64_t value_end = std::uint64_t(1) << 21;
    for (const auto& c : cells)
        for (const SieveFill fill : {SieveFill::marks_only, SieveFill::marks_from_11})
            for (int shift = 1; shift <= max_progression_shift; ++shift)
                for (std::uint64_t r = 1; r < (std::uint64_t(1) << shift); r += 2) {
                    std::vector<std::uint64_t> storage(c.cell_words);
                    LevelSieve sieve(value_end, storage.size(), {shift, r}, loops, fill, storage.data(), c.origin);
                    const std::uint64_t words = (value_end >> shift) / 64, run = 300;
                    // Runs of words: one, one below it, the first again,
                    // one past it and the first once more.
                    for (const std::uint64_t tenths : {6, 1, 6, 9, 6}) {
                        const std::uint64_t first = words * tenths / 10, end = std::min(first + run, words);
                        sieve.limit_to(end);
                        for (std::uint64_t j = 64 * first; j < 64 * end; ++j) {
                            const std::uint64_t v = (j << shift) + r;
                            ASSERT_EQ(sieve.is_free(v), literal(v))
                                << "value " << v << " = 2^" << shift << " j + " << r << ", words from " << first
                                << ", " << c.name << (fill == SieveFill::marks_only ? "" : ", 7^4 to the reader");
                        }
                    }
                }
}

std::string kernel_case_name(const testing::TestParamInfo<Kernel>& info) { return kernel_name(info.param); }

INSTANTIATE_TEST_SUITE_P(Kernels, KernelTest, testing::ValuesIn(all_kernels()), kernel_case_name);

TEST(KernelChoice, AutoIsTheFastestThisProcessorRuns) {
    const std::vector<Kernel> here = kernels_here();
    ASSERT_FALSE(here.empty());
    EXPECT_EQ(here.front(), reference_kernel);
    EXPECT_EQ(kernel_named("auto"), fastest_kernel());
    EXPECT_EQ(fastest_kernel(), cheapest_kernel(here, sve_vector_words_here()));
#if defined(__x86_64__)
    // x86-64's kernels cost fewer instructions the more they need.
    EXPECT_EQ(fastest_kernel(), here.back());
#endif
    for (Kernel k : all_kernels()) {
        EXPECT_EQ(kernel_named(kernel_name(k)), k);
        EXPECT_EQ(std::find(here.begin(), here.end(), k) != here.end(), kernel_runs_here(k)) << kernel_name(k);
    }
    for (const char* name : {"", "Portable", "avx", "auto ", "sse2"}) EXPECT_FALSE(kernel_named(name)) << name;
}

#if defined(__aarch64__)
namespace {
// The SVE vector length as the kernel reports it to this process, asked
// here rather than through the program's own reading of it; 0 where the
// kernel has none to report.
unsigned sve_vector_bits() {
    const int vl = ::prctl(PR_SVE_GET_VL);
    return vl < 0 ? 0U : unsigned(vl & PR_SVE_VL_LEN_MASK) * 8U;
}
}  // namespace

// Read from the processor's capabilities apart from the table: an aarch64
// without SVE (cortex-a72) gets neon, and so does one whose vector length
// is not a power of 2 (384, 640, 768, 1536 or 1920 bits), which the SVE
// kernels do not take, and one of 128 bits, where neon's blocks cost fewer
// instructions than either SVE kernel's; from 256 bits one with SVE2 gets
// sve2, one with SVE alone sve.
TEST(KernelChoice, AutoOnAarch64FollowsTheProcessorsCapabilities) {
    const bool sve = (getauxval(AT_HWCAP) & HWCAP_SVE) != 0;
    const unsigned bits = sve ? sve_vector_bits() : 0U;
    const char* want = !sve || !std::has_single_bit(bits) || bits == 128 ? "neon"
                       : (getauxval(AT_HWCAP2) & HWCAP2_SVE2) != 0    ? "sve2"
                                                                       : "sve";
    EXPECT_STREQ(kernel_name(fastest_kernel()), want) << "SVE vector length " << bits << " bits";
}
#endif

// auto's pick by instructions per 64 values, for processors that run the
// kernels named (a case whose kernels this build lacks is skipped): on
// x86-64 the order of the table; on aarch64 neon wherever SVE's vectors are
// 128 bits, the SVE kernels from 256.
struct ChoiceCase {
    const char* name;
    std::vector<const char*> runnable;
    unsigned vector_words;
    const char* want;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

const ChoiceCase choice_cases[] = {
    {"X86Baseline", {"portable"}, 0, "portable"},
    {"X86Bmi2", {"portable", "bmi2"}, 0, "bmi2"},
    {"X86Avx2", {"portable", "bmi2", "avx2"}, 0, "avx2"},
    {"X86Avx512", {"portable", "bmi2", "avx2", "avx512"}, 0, "avx512"},
    {"X86Avx512Gfni", {"portable", "bmi2", "avx2", "avx512", "avx512gfni"}, 0, "avx512gfni"},
    {"Aarch64WithoutSve", {"portable", "neon"}, 0, "neon"},
    {"Sve128", {"portable", "neon", "sve"}, 2, "neon"},
    {"Sve2At128", {"portable", "neon", "sve", "sve2"}, 2, "neon"},
    {"Sve256", {"portable", "neon", "sve"}, 4, "sve"},
    {"Sve2At256", {"portable", "neon", "sve", "sve2"}, 4, "sve2"},
    {"Sve512", {"portable", "neon", "sve"}, 8, "sve"},
    {"Sve2At512", {"portable", "neon", "sve", "sve2"}, 8, "sve2"},
    {"Sve2At2048", {"portable", "neon", "sve", "sve2"}, 32, "sve2"},
};

class KernelChoiceByInstructions : public testing::TestWithParam<ChoiceCase> {};

TEST_P(KernelChoiceByInstructions, PicksTheFewestInstructionsPer64Values) {
    const ChoiceCase& c = GetParam();
    std::vector<Kernel> runnable;
    for (const char* name : c.runnable) {
        const std::optional<Kernel> k = kernel_named(name);
        if (!k) GTEST_SKIP() << "no " << name << " kernel in this build";
        runnable.push_back(*k);
    }
    EXPECT_STREQ(kernel_name(cheapest_kernel(runnable, c.vector_words)), c.want);
    // Whatever the order in which the kernels are listed.
    std::vector<Kernel> reversed(runnable.rbegin(), runnable.rend());
    EXPECT_STREQ(kernel_name(cheapest_kernel(reversed, c.vector_words)), c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, KernelChoiceByInstructions, testing::ValuesIn(choice_cases),
                         [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// Every kernel has its instructions measured at every vector length the
// SVE walks take, and the cheaper per 64 values the longer the vector.
TEST(KernelTable, EveryKernelHasItsInstructionsMeasured) {
    for (Kernel k : all_kernels())
        for (unsigned words = 2; words <= 32; words *= 2) {
            const double now = instructions_per_64_values(k, words);
            EXPECT_GT(now, 0) << kernel_name(k) << " at " << words << " words";
            if (words > 2) {
                EXPECT_LE(now, instructions_per_64_values(k, words / 2)) << kernel_name(k);
            }
        }
}

// The rows of the table: names that --kernel, test names and scripts can
// carry (one word of lower-case letters and digits, not "auto"), each once,
// each saying what it needs; the first runs on every processor.
TEST(KernelTable, EveryRowHasANameOfItsOwnAndSaysWhatItNeeds) {
    const std::vector<Kernel> all = all_kernels();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), reference_kernel);
    EXPECT_TRUE(kernel_runs_here(reference_kernel));
    std::vector<std::string> names;
    for (Kernel k : all) {
        const std::string name = kernel_name(k);
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << name;
        EXPECT_NE(name, "auto");
        EXPECT_NE(kernel_needs(k), "") << name;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a name stands twice";
}

// The fast paths each kernel is known to have: one that loses its
// primitives (a misspelt flag or member does not compile, but a flag set to
// false does) fails here, and so does a new kernel until it is entered.
TEST(KernelTable, EachKernelKeepsItsFastPaths) {
    struct Expected {
        const char* kernel;
        FastPaths paths;
    };
    const Expected expected[] = {
        {"portable", {false, false, false}}, {"bmi2", {true, false, false}}, {"avx2", {true, true, true}},
        {"avx512", {true, true, true}},      {"avx512gfni", {true, true, true}}, {"neon", {true, true, false}},
        {"sve", {false, true, false}},       {"sve2", {false, true, false}},
    };
    for (Kernel k : all_kernels()) {
        const Expected* e = std::find_if(std::begin(expected), std::end(expected),
                                         [&](const Expected& x) { return std::string(x.kernel) == kernel_name(k); });
        ASSERT_NE(e, std::end(expected)) << "no fast paths expected for kernel " << kernel_name(k);
        const FastPaths got = kernel_build_of(k).fast_paths;
        EXPECT_EQ(got.counts_last_levels, e->paths.counts_last_levels) << kernel_name(k) << ": the last levels";
        EXPECT_EQ(got.checks_primes_in_groups, e->paths.checks_primes_in_groups) << kernel_name(k) << ": prime groups";
        EXPECT_EQ(got.folds_2401, e->paths.folds_2401) << kernel_name(k) << ": the fold of 2401";
    }
}

// Each kernel needs all that the ones before it need: else a processor
// could run a later kernel but not an earlier one, and the table's order
// (that of --list-kernels, and auto's on a tie) would say nothing.
TEST(KernelTable, EachKernelNeedsAllThatTheOnesBeforeItNeed) {
    const std::vector<Kernel> all = all_kernels();
    EXPECT_TRUE(kernel_build_of(all.front()).needs.empty()) << kernel_name(all.front()) << " needs something";
    for (std::size_t i = 1; i < all.size(); ++i) {
        const FeatureSet before = kernel_build_of(all[i - 1]).needs, now = kernel_build_of(all[i]).needs;
        EXPECT_TRUE(now.contains(before) && !(now == before))
            << kernel_name(all[i]) << " needs " << kernel_needs(all[i]) << "; " << kernel_name(all[i - 1])
            << " before it needs " << kernel_needs(all[i - 1]);
    }
}

// What a target attribute's string asks for, as the kernels write theirs.
TEST(KernelFeatures, TargetStringsReadAsTheFeaturesTheyName) {
    static_assert(target_features("") == FeatureSet());
    static_assert(target_features("popcnt,bmi2") == (FeatureSet(Feature::popcnt) | Feature::bmi2));
    static_assert(target_features("avx2,prefer-vector-width=512") == FeatureSet(Feature::avx2));
    static_assert(target_features("+simd+sve2+sve2-bitperm") ==
                  (FeatureSet(Feature::simd) | Feature::sve2 | Feature::sve2_bitperm));
    EXPECT_EQ(features_text(FeatureSet()), "any 64-bit processor");
    EXPECT_EQ(features_text(target_features("popcnt,bmi2,avx2")), "POPCNT, BMI2 and AVX2");
    EXPECT_EQ(features_text(target_features("bmi2")), "BMI2");
    EXPECT_EQ(features_text(target_features("avx512f,gfni")), "AVX-512 F and GFNI");
    // A feature of another architecture is never here.
#if defined(__x86_64__)
    EXPECT_FALSE(features_here(Feature::sve));
#else
    EXPECT_FALSE(features_here(Feature::avx2));
#endif
    EXPECT_TRUE(features_here(FeatureSet()));
}

}  // namespace

// Readable test names for the kernel parameter.
namespace prefix4free::counter {
void PrintTo(Kernel kernel, std::ostream* os) { *os << kernel_name(kernel); }
}  // namespace prefix4free::counter
