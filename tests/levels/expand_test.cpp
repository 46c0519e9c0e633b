// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/task_pool.hpp"
#include "levels/expand.hpp"
#include "levels/records.hpp"
#include "test_support.hpp"

using namespace prefix4free;
using namespace prefix4free::levels;

using namespace testing_support;

namespace {

// format_record returns the length it wrote, so append takes just those bytes and the buffer needs
// no closing NUL.
std::string level_text(const std::vector<long long>& values) {
    std::string s;
    char buf[record_max_bytes];
    for (long long v : values) s.append(buf, format_record(buf, v));
    return s;
}

// Both ends are included: range(4, 7) is 4, 5, 6, 7.
std::vector<long long> range(long long from, long long to) {
    std::vector<long long> v;
    for (long long i = from; i <= to; ++i) v.push_back(i);
    return v;
}

}  // namespace

// Each test builds levels in a scratch directory of its own.
class ExpandLevel : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so no level file is carried from one test to the
    // next.
    InScratchDir here;
    std::string prev() { return read_file("prev.txt"); }
};

TEST_F(ExpandLevel, FirstLevelsFromTheSeed) {
    write_file("prev.txt", level_text({1}));
    const std::vector<std::vector<long long>> levels = {
        {2, 3}, range(4, 7), range(8, 15), range(17, 31)};
    // levels[0] is level 2, hence the + 2. Each call reads the prev.txt that the call before it
    // left, so the levels must be built in order.
    for (std::size_t i = 0; i < levels.size(); ++i) {
        EXPECT_EQ(expand_level(int(i) + 2), Int128(levels[i].size()));
        EXPECT_EQ(prev(), level_text(levels[i])) << "level " << i + 2;
    }
    std::vector<long long> level6;
    // 16 is 2^4 and so missing from level 5, which takes both its children, 32 and 33, out of
    // level 6, though no fourth power divides 33 itself. 48 is 3 * 16 and fails on its own,
    // although its parent 24 is there. That leaves 32 - 3 = 29.
    for (long long v = 32; v < 64; ++v)
        if (v != 32 && v != 33 && v != 48) level6.push_back(v);
    EXPECT_EQ(expand_level(6), Int128(29));
    EXPECT_EQ(prev(), level_text(level6));
    EXPECT_EQ(::access("array.txt", F_OK), -1) << "array.txt is renamed away";
}

TEST_F(ExpandLevel, CountsAgreeWithBruteForce) {
    const std::vector<long long> counts = brute_force_counts(18);
    const long long published[] = {0, 1, 2, 4, 8, 15, 29, 55, 105, 201, 383, 733, 1401};
    // The brute-force counts are checked against known ones first, as they then serve as the
    // reference up to level 18.
    for (int k = 1; k <= 12; ++k) ASSERT_EQ(counts[std::size_t(k)], published[k]) << k;
    write_file("prev.txt", level_text({1}));
    for (int k = 2; k <= 18; ++k) EXPECT_EQ(expand_level(k), Int128(counts[std::size_t(k)])) << k;
    // Level 18's file: ascending, every value 18 bits wide, every prefix free.
    std::vector<long long> values = parse_level_file(prev());
    ASSERT_EQ((long long)values.size(), counts[18]);
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_TRUE(i == 0 || values[i - 1] < values[i]);
        // The shift leaves 1 just for values from 2^17 to 2^18 - 1, those with exactly 18 binary
        // digits.
        ASSERT_EQ(values[i] >> 17, 1);
        // Each shift drops the last binary digit, so the loop tests the value and all its prefixes
        // down to 1. A value like 33 would be caught at its prefix 16.
        for (long long p = values[i]; p > 0; p >>= 1) ASSERT_TRUE(literal_is_fourth_power_free(p));
    }
}

TEST_F(ExpandLevel, ParentWhoseChildrenBothFail) {
    // The children of 40 are 80 = 5 * 2^4 and 81 = 3^4, so neither is kept. Between 39 and 41 the
    // same parent must leave a gap without disturbing its neighbours' children.
    write_file("prev.txt", level_text({40}));
    EXPECT_EQ(expand_level(7), Int128(0));
    EXPECT_EQ(prev(), "");
    write_file("prev.txt", level_text({39, 40, 41}));
    EXPECT_EQ(expand_level(7), Int128(4));
    EXPECT_EQ(prev(), level_text({78, 79, 82, 83}));
}

TEST_F(ExpandLevel, EmptyLevelStaysEmptyAndStaleFilesAreReplaced) {
    write_file("prev.txt", "");
    // Far longer than the empty level to be written, so any of it left over would show up in
    // prev.txt after the rename.
    write_file("array.txt", std::string(100000, '7'));
    for (int k = 2; k < 5; ++k) {
        EXPECT_EQ(expand_level(k), Int128(0));
        EXPECT_EQ(prev(), "");
    }
}

TEST_F(ExpandLevel, MalformedRecordEndsTheLevelSilently) {
    write_file("prev.txt", level_text({20, 21}) + "**********\n" + level_text({22, 23}));
    // Only 20 and 21 are expanded. The records after the bad line, 22 and 23, are dropped with it,
    // and the count gives no sign of that.
    EXPECT_EQ(expand_level(6), Int128(4));
    EXPECT_EQ(prev(), level_text({40, 41, 42, 43}));
}

TEST_F(ExpandLevel, MissingPrevIsAnEmptyLevel) {
    EXPECT_EQ(expand_level(2), Int128(0));
    EXPECT_EQ(prev(), "");
}

TEST_F(ExpandLevel, WideAndNegativeValuesGoThrough) {
    // Children of the widest 34-bit value, and of values from a foreign file.
    write_file("prev.txt", "17179869183\n        -3\n");
    // 17179869183 is 2^34 - 1, and its children have 11 digits, one more than the padded field
    // holds, so their lines grow. For -3 the same 2n and 2n + 1 give -6 and -5.
    EXPECT_EQ(expand_level(35), Int128(4));
    EXPECT_EQ(prev(), "34359738366\n34359738367\n        -6\n        -5\n");
    // Reads back the wide and negative records just written; all eight children of the four values
    // pass.
    EXPECT_EQ(expand_level(36), Int128(8));
}

TEST_F(ExpandLevel, BatchBoundariesGiveTheSameFile) {
    // Level 12 has 1401 values: batches of exactly that size, one less and
    // one more, and tiny ones, all write the same level file.
    write_file("prev.txt", level_text({1}));
    for (int k = 2; k <= 11; ++k) expand_level(k);
    // Kept in memory because each expansion replaces prev.txt, and every capacity below has to
    // start from the same parents.
    const std::string level11 = prev();
    ASSERT_EQ(expand_level(12), Int128(1401));
    const std::string level12 = prev();
    for (std::size_t capacity : {1, 2, 3, 700, 1400, 1401, 1402, 2802}) {
        write_file("prev.txt", level11);
        EXPECT_EQ(expand_level(12, capacity), Int128(1401)) << capacity;
        EXPECT_EQ(prev(), level12) << capacity;
    }
}

TEST_F(ExpandLevel, ParentsOutOfOrderOrFarApartAreTestedOneByOne) {
    // Not what the program writes, but every parent still gets its children.
    const std::vector<long long> parents = {1000, 40, 999, 7, 7, 1LL << 40, 3, (1LL << 61) + 1};
    write_file("prev.txt", level_text(parents));
    std::vector<long long> expected;
    for (long long n : parents)
        for (long long c : {2 * n, 2 * n + 1})
            if (literal_is_fourth_power_free(c)) expected.push_back(c);
    // The parents are not the 8-digit binary values level 9 would have; the level number must not
    // filter them out.
    EXPECT_EQ(expand_level(9), Int128(expected.size()));
    EXPECT_EQ(prev(), level_text(expected));
}

TEST_F(ExpandLevel, LongRunOfParentsMatchesTheLiteralTest) {
    // Enough parents to span many parsing pieces, sieved in windows.
    std::vector<long long> parents, expected;
    const long long first = (1LL << 40) + 12345;
    // The first parent leaves remainder 1 on division by 3, so the steps alternate between 2 and
    // 1. The parents are thus ascending and dense but with regular gaps, about 300000 numbers from
    // first to last.
    for (long long n = first; parents.size() < 200000; n += 1 + n % 3) parents.push_back(n);
    for (long long n : parents)
        for (long long c : {2 * n, 2 * n + 1})
            if (is_fourth_power_free(c)) expected.push_back(c);
    // The expected children come from the quicker is_fourth_power_free, so it is compared with the
    // literal test at the two ends of the range.
    for (long long c : {2 * parents[0], 2 * parents.back() + 1})
        ASSERT_EQ(is_fourth_power_free(c), literal_is_fourth_power_free(c));
    write_file("prev.txt", level_text(parents));
    EXPECT_EQ(expand_level(42), Int128(expected.size()));
    EXPECT_EQ(prev(), level_text(expected));
}

TEST_F(ExpandLevel, BatchBoundariesInWideRecordsGiveTheSameFile) {
    // Records of 11 and 12 bytes side by side: a full batch may end
    // anywhere inside a piece's text.
    std::vector<long long> parents, children;
    // The children of this run pass from 9999999999 to 10000000000, where a record grows from 11
    // to 12 bytes. The next run does the same at 100000000000, from 12 to 13.
    for (long long n = 4999999990LL; n < 5000000010LL; ++n) parents.push_back(n);
    for (long long n = 49999999990LL; n < 50000000010LL; ++n) parents.push_back(n);
    for (long long n : parents)
        for (long long c : {2 * n, 2 * n + 1})
            if (literal_is_fourth_power_free(c)) children.push_back(c);
    const std::string expected = level_text(children);
    // The sizes next to children.size() make the last batch hold one record, fill exactly, or stay
    // one short of full.
    for (std::size_t capacity : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7), children.size() / 2,
                                 children.size() - 1, children.size(), children.size() + 1}) {
        write_file("prev.txt", level_text(parents));
        EXPECT_EQ(expand_level(40, capacity), Int128(children.size())) << capacity;
        EXPECT_EQ(prev(), expected) << capacity;
    }
}

TEST_F(ExpandLevel, WorkspaceKeptAcrossLevelsGivesTheSameLevels) {
    // One workspace for many levels, as a run uses it; the same files as a
    // fresh workspace for each level.
    const std::vector<long long> counts = tree_walk_counts(21);
    write_file("prev.txt", level_text({1}));
    LevelWorkspace workspace;
    std::string level20;
    for (int k = 2; k <= 21; ++k) {
        ASSERT_EQ(expand_level(workspace, k), Int128(counts[std::size_t(k)])) << k;
        // Saved now, since the next pass replaces it; level 21 is later rebuilt from it without
        // the kept workspace.
        if (k == 20) level20 = prev();
    }
    const std::string level21 = prev();
    write_file("prev.txt", level20);
    EXPECT_EQ(expand_level(21), Int128(counts[21]));
    EXPECT_EQ(prev(), level21);
}

// The workers a workspace is given expand every level, one or many; 0 is
// one per processor, as the program's default.
TEST_F(ExpandLevel, WorkerThreadsGiveTheSameLevels) {
    const std::vector<long long> counts = tree_walk_counts(18);
    std::string expected;
    for (const unsigned threads : {1u, 3u, 0u}) {
        // Every thread count starts again from the seed, as the round before left level 18 in
        // prev.txt.
        write_file("prev.txt", level_text({1}));
        LevelWorkspace workspace(threads);
        for (int k = 2; k <= 18; ++k) ASSERT_EQ(expand_level(workspace, k), Int128(counts[std::size_t(k)])) << k;
        EXPECT_EQ(workspace.worker_threads(), threads ? threads : available_processors());
        // The single-threaded round comes first and sets the file that the rounds with 3 and 0
        // must match byte for byte. In that first round only the counts are a real check.
        if (expected.empty()) expected = prev();
        EXPECT_EQ(prev(), expected) << threads;
    }
}
