// SPDX-License-Identifier: BSD-2-Clause
// The level counts a question takes through the C interface and the C++
// header: used past the known levels, checked first (an invalid argument
// naming the level), and options of 1.1's size, which end before them,
// still taken as having none.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "count/known_counts.hpp"
#include "prefix4free/prefix4free.h"
#include "prefix4free/prefix4free.hpp"

namespace {

using prefix4free::counter::known_count;
using prefix4free::counter::known_last_level;

// The known counts, then made-up ones growing as the true ones do.
std::vector<std::uint64_t> plausible_counts(int last) {
    // The index is the level: level 0 holds nothing and level 1 one member, so the vector ends
    // with last + 1 entries, 61 of them for a last of 60.
    std::vector<std::uint64_t> counts{0, 1};
    // The factor 1.9112 stays under 2 because a level holding more than twice the one before it is
    // refused; the cast drops the fraction, which can't push a count over that limit.
    for (int k = 2; k <= last; ++k)
        counts.push_back(k <= known_last_level ? known_count(k) : std::uint64_t(double(counts.back()) * 1.9112));
    return counts;
}

std::uint64_t sum_of(const std::vector<std::uint64_t>& counts) {
    std::uint64_t n = 0;
    for (std::uint64_t c : counts) n += c;
    return n;
}

TEST(ApiLevelCounts, UpTo2To60IsTheSumOfTheCountsGiven) {
    const std::vector<std::uint64_t> counts = plausible_counts(60);
    prefix4free_options o;
    prefix4free_default_options(&o);
    EXPECT_EQ(o.level_counts, nullptr);
    EXPECT_EQ(o.level_counts_last, 0);
    o.level_counts = counts.data();
    // This is the index of the last level, not the length of the array.
    o.level_counts_last = 60;
    std::uint64_t n = 0;
    // Level k covers 2^(k-1) to 2^k - 1, so this limit is the last value of level 60 and the
    // answer must be every given count added up.
    ASSERT_EQ(prefix4free_count_up_to((std::uint64_t(1) << 60) - 1, &o, &n), PREFIX4FREE_OK) << prefix4free_last_error();
    EXPECT_EQ(n, sum_of(counts));
}

TEST(ApiLevelCounts, TheHeadersOptionsCarryThem) {
    prefix4free::Options o;
    o.level_counts = plausible_counts(58);
    // From 2^56 to 2^58 - 1 are exactly levels 57 and 58, so two whole counts must come back.
    EXPECT_EQ(prefix4free::count_range(std::uint64_t(1) << 56, (std::uint64_t(1) << 58) - 1, o),
              o.level_counts[57] + o.level_counts[58]);
    // 65 entries make the last level 64, one past the highest that is taken.
    o.level_counts.assign(65, 0);
    try {
        prefix4free::count_up_to(100, o);
        ADD_FAILURE() << "level counts past level 63 were taken";
    } catch (const prefix4free::Error& e) {
        EXPECT_EQ(e.status(), PREFIX4FREE_INVALID_ARGUMENT);
    }
}

// Options of 1.1's size end where level_counts begins: whatever lies past
// them in the caller's memory is not read.
TEST(ApiLevelCounts, OptionsOfTheSizeBeforeThemHaveNone) {
    prefix4free_options o;
    prefix4free_default_options(&o);
    // The size tells the library where the caller's struct ends. The two fields set below it would
    // be refused if read, since 1000 is outside 0 to 63, so an OK shows they were ignored.
    o.size = offsetof(prefix4free_options, level_counts);
    const std::uint64_t garbage = 12345;
    o.level_counts = &garbage;
    o.level_counts_last = 1000;
    std::uint64_t n = 0;
    ASSERT_EQ(prefix4free_count_up_to(100, &o, &n), PREFIX4FREE_OK) << prefix4free_last_error();
    EXPECT_EQ(n, 88u);
}

// One refusal: the counts passed, the last level claimed for them, and a piece of text the error
// message must contain.
struct RefusedCounts {
    const char* name;
    std::vector<std::uint64_t> counts;
    int last;  // -2: the counts' own last level
    // Passes NULL in place of the counts, while the last level is still sent.
    bool null;
    const char* message;
};

void PrintTo(const RefusedCounts& c, std::ostream* os) { *os << c.name; }

// Changes one level of otherwise acceptable counts, so a refusal can be blamed on that level
// alone; the level must lie in 0 to 60.
std::vector<std::uint64_t> with(int level, std::uint64_t count) {
    std::vector<std::uint64_t> counts = plausible_counts(60);
    counts[std::size_t(level)] = count;
    return counts;
}

// Must stay above the table below, whose initialisers read c[58] and c[13]: within one source file
// such objects are built in order of definition.
const std::vector<std::uint64_t> c = plausible_counts(60);

const RefusedCounts refused[] = {
    {"MoreThanTwiceTheLevelBefore", with(59, 2 * c[58] + 1), -2, false,
     "level_counts: level 59 holds"},
    {"AKnownLevelChanged", with(13, c[13] + 1), -2, false, "level_counts: level 13 holds 2679, but its known count is 2678"},
    {"LevelZero", with(0, 1), -2, false, "level_counts: level 0 holds 1"},
    {"LastPast63", c, 64, false, "level_counts_last 64 is outside 0 to 63"},
    {"LastNegative", c, -1, false, "level_counts_last -1 is outside 0 to 63"},
    {"NullWithALastLevel", c, 5, true, "level_counts is NULL, but level_counts_last is 5"},
};

class ApiLevelCountsRefused : public testing::TestWithParam<RefusedCounts> {};

TEST_P(ApiLevelCountsRefused, AsAnInvalidArgumentNamingWhy) {
    const RefusedCounts& r = GetParam();
    prefix4free_options o;
    prefix4free_default_options(&o);
    o.level_counts = r.null ? nullptr : r.counts.data();
    // -2 stands for the counts' own end, 61 entries giving 60; -1 can't serve as the marker
    // because it is itself a refused case.
    o.level_counts_last = r.last == -2 ? int(r.counts.size()) - 1 : r.last;
    // Both start at 99 so that the zeros expected below can come only from the refused calls.
    std::uint64_t n = 99, v = 99;
    EXPECT_EQ(prefix4free_count_up_to(1000, &o, &n), PREFIX4FREE_INVALID_ARGUMENT);
    EXPECT_NE(std::string(prefix4free_last_error()).find(r.message), std::string::npos) << prefix4free_last_error();
    EXPECT_EQ(n, 0u);
    // The n-th takes the same options and must refuse them too, even for an n as small as 5.
    EXPECT_EQ(prefix4free_nth(5, &o, &v), PREFIX4FREE_INVALID_ARGUMENT);
    EXPECT_EQ(v, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ApiLevelCountsRefused, testing::ValuesIn(refused),
                         [](const testing::TestParamInfo<RefusedCounts>& info) { return std::string(info.param.name); });

}  // namespace
