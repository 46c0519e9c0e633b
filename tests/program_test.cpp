// SPDX-License-Identifier: BSD-2-Clause
// The built program, run as a user runs it, each time in a fresh directory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "levels/records.hpp"
#include "common/report.hpp"
#include "test_support.hpp"

using namespace prefix4free;
using namespace prefix4free::levels;

using namespace testing_support;

namespace {

// Starts the built program in scratch directories and judges it from outside, by its output, its
// exit status or signal and the level files it leaves. Expected reports are made from counts
// worked out here by two independent methods, then compared with as much of the output as is
// certain to be complete. Runs that are meant to succeed are stopped after a chosen level; the
// failure cases set up a bad file, link, limit or device first and expect the program to stop by
// itself with a message.
const std::string binary = PREFIX4FREE_BINARY;
// Level 1 as a file, its one value being 1. The failure tests expect prev.txt to hold exactly this
// when level 2 could not be finished.
const std::string seed = "         1\n";

// Counts of levels 1..24 from two independent references: every k-bit
// integer tested prefix by prefix up to level 20, a tree walk beyond.
const std::vector<long long>& reference_counts() {
    // Computed on the first call and kept, as the walks are costly and several tests need them.
    // The vectors are indexed by level, so counts[24] belongs to level 24.
    static const std::vector<long long> counts = [] {
        std::vector<long long> brute = brute_force_counts(20);
        std::vector<long long> walk = tree_walk_counts(24);
        for (int k = 1; k <= 20; ++k)
            if (brute[std::size_t(k)] != walk[std::size_t(k)]) throw std::runtime_error("references disagree");
        return walk;
    }();
    return counts;
}

std::string expected_report(int last_level) {
    std::string text;
    // Level 2 is the first to be reported, and the sum stands at 0.5 before it. Levels are added
    // in ascending order because the rounding of a double depends on the order. The adding and
    // formatting are the program's own functions, so this text tests counts and output but not
    // those two.
    double sum = 0.5;
    for (int k = 2; k <= last_level; ++k) {
        const long long n = reference_counts()[std::size_t(k)];
        sum = add_level_to_sum(sum, k, n);
        text += format_report(k, n, sum);
    }
    return text;
}

std::string report_prefix_through(const std::string& out, int level) {
    // Each level's report is 51 + 1 + 51 + 1 + 36 + 1 + 1 + 1 bytes.
    return out.substr(0, std::min(out.size(), std::size_t(level - 1) * 143));
}

}  // namespace

TEST(Program, ReportThroughLevel24AndTheLevelFileItLeaves) {
    ScratchDir dir;
    RunOptions opt;
    opt.dir = dir.path();
    opt.stop_after_level = 24;
    RunResult r = run_program(binary, opt);
    // The run must have been ended by the kill; an exit of its own would mean that it failed or
    // stopped early.
    ASSERT_EQ(r.signal, SIGKILL) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string expected = expected_report(24);
    EXPECT_EQ(report_prefix_through(r.out, 24), expected);
    // The numbers given for these levels, checked on their own.
    const long long published[] = {2, 4, 8, 15, 29, 55, 105, 201, 383, 733, 1401};
    for (int k = 2; k <= 12; ++k) EXPECT_EQ(reference_counts()[std::size_t(k)], published[k - 2]);
    EXPECT_EQ(reference_counts()[24], 3329828);
    // Literal text, which does not rest on format_report: 33 blanks and seven digits make a number
    // column of 40.
    EXPECT_NE(expected.find(" NUMBER    " + std::string(33, ' ') + "3329828\n SUM         8.3226457834243774     \n \n"),
              std::string::npos);

    // prev.txt holds level 24, or 25 when the kill came after that level's rename.
    const std::vector<long long> values = parse_level_file(read_file(dir / "prev.txt"));
    // Any size other than level 24's is taken to be level 25, and the assertion below then
    // requires the exact count of that level.
    const int level = values.size() == 3329828 ? 24 : 25;
    if (level == 25) {
        ASSERT_EQ((long long)values.size(), tree_walk_counts(25)[25]);
    }
    // Even 25-bit values have at most eight digits, so each record is ten columns and a line feed.
    EXPECT_EQ(read_file(dir / "prev.txt").size(), values.size() * 11);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Shifting by level - 1 leaves 1 just when the top bit of a level-bit number is set: for
        // level 24 the values lie from 2^23 to 2^24 - 1.
        ASSERT_EQ(values[i] >> (level - 1), 1) << values[i];
        // Strictly ascending order also rules out duplicates.
        ASSERT_TRUE(i == 0 || values[i - 1] < values[i]);
    }
}

TEST(Program, StaleLevelFilesAreReplaced) {
    ScratchDir dir;
    // Far longer than the early levels, so leftovers would show if the file were overwritten
    // without being cut; the first line of array.txt below is one the parser refuses.
    write_file(dir / "prev.txt", std::string(3000000, '9') + "\n");
    write_file(dir / "array.txt", "**********\n" + std::string(100000, 'z'));
    RunOptions opt;
    opt.dir = dir.path();
    opt.stop_after_level = 8;
    RunResult r = run_program(binary, opt);
    EXPECT_EQ(report_prefix_through(r.out, 8), expected_report(8));
}

TEST(Program, UnopenableLevelFilesStopWithStatusTwo) {
    for (const char* name : {"prev.txt", "array.txt"}) {
        ScratchDir dir;
        ASSERT_EQ(::mkdir((dir / name).c_str(), 0755), 0);
        RunOptions opt;
        opt.dir = dir.path();
        RunResult r = run_program(binary, opt);
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(r.out, "") << name;
        // rfind with position 0 matches at the very start or not at all, so this tests the prefix.
        EXPECT_EQ(r.err.rfind("prefix4free: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Is a directory"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(Program, MemoryLimitStopsWithTheAllocationMessage) {
#ifdef PREFIX4FREE_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#endif
    ScratchDir dir;
    RunOptions opt;
    opt.dir = dir.path();
    // 8 GiB is 8589934592 bytes, less than the single allocation of 16000000000 named in the
    // message. The cast comes first because 8 << 30 does not fit in an int.
    opt.address_space = rlim_t(8) << 30;
    RunResult r = run_program(binary, opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "prefix4free: expand_level: Error allocating 16000000000 bytes: Cannot allocate memory\n");
    EXPECT_EQ(read_file(dir / "prev.txt"), seed);
}

TEST(Program, ReportOnAFullDeviceStopsWithStatusTwo) {
    ScratchDir dir;
    RunOptions opt;
    opt.dir = dir.path();
    // Writes to /dev/full fail with the error for a full disk, which needs no real full disk.
    opt.stdout_path = "/dev/full";
    RunResult r = run_program(binary, opt);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
}

TEST(Program, LevelFileOnAFullDeviceKeepsThePreviousLevel) {
    ScratchDir dir;
    ASSERT_EQ(::symlink("/dev/full", (dir / "array.txt").c_str()), 0);
    RunOptions opt;
    opt.dir = dir.path();
    RunResult r = run_program(binary, opt);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "prefix4free: array.txt: write error while building level 2: No space left on device "
              "(array.txt removed)\n");
    EXPECT_EQ(read_file(dir / "prev.txt"), seed);
    // access follows links and /dev/full exists, so a failure here means that the link itself is
    // gone.
    EXPECT_EQ(::access((dir / "array.txt").c_str(), F_OK), -1) << "the partial level is removed";
}

// ------------------------------------------------------------ links

namespace {

enum class LinkKind { symbolic, hard };

struct LinkCase {
    const char* name;
    const char* file;  // the level file that stands as a link at the start
    LinkKind kind;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LinkCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LevelFileLink : public ::testing::TestWithParam<LinkCase> {};

// Uses lstat because stat would follow the link and describe its target. A missing file gives
// false, so a level file that is not there passes the checks below.
bool is_symlink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// A level file that is a link to a file elsewhere: the run replaces the link
// with a file of its own, reports as always, and the file behind the link
// keeps its bytes and its single name.
TEST_P(LevelFileLink, LeavesTheFileBehindItAlone) {
    ScratchDir outside, dir;
    const std::string precious = outside / "precious.txt";
    const std::string contents = "precious\n         7\n";
    write_file(precious, contents);
    const std::string link = dir / GetParam().file;
    if (GetParam().kind == LinkKind::symbolic) {
        ASSERT_EQ(::symlink(precious.c_str(), link.c_str()), 0);
    } else {
        // A hard link needs both directories on the same file system.
        ASSERT_EQ(::link(precious.c_str(), link.c_str()), 0);
    }
    RunOptions opt;
    opt.dir = dir.path();
    opt.stop_after_level = 8;
    RunResult r = run_program(binary, opt);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(report_prefix_through(r.out, 8), expected_report(8));
    EXPECT_EQ(read_file(precious), contents);
    struct stat st;
    ASSERT_EQ(::lstat(precious.c_str(), &st), 0);
    // With the hard link in place the count starts at 2. It falls to 1 when the run drops that
    // name, whereas writing through it would leave 2 and change the contents.
    EXPECT_EQ(st.st_nlink, 1u) << "the level file still shares the outside file";
    EXPECT_FALSE(is_symlink(dir / "prev.txt"));
    EXPECT_FALSE(is_symlink(dir / "array.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Links, LevelFileLink,
    ::testing::Values(LinkCase{"SymlinkPrevTxt", "prev.txt", LinkKind::symbolic},
                      LinkCase{"SymlinkArrayTxt", "array.txt", LinkKind::symbolic},
                      LinkCase{"HardLinkPrevTxt", "prev.txt", LinkKind::hard},
                      LinkCase{"HardLinkArrayTxt", "array.txt", LinkKind::hard}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

namespace {

class DanglingLink : public ::testing::TestWithParam<const char*> {};

}  // namespace

// A symbolic link to a missing file stops the run with the system's reason,
// and the run makes no file behind it.
TEST_P(DanglingLink, StopsAndMakesNoFileBehindIt) {
    ScratchDir outside, dir;
    const std::string target = outside / "missing.txt";
    ASSERT_EQ(::symlink(target.c_str(), (dir / GetParam()).c_str()), 0);
    RunOptions opt;
    opt.dir = dir.path();
    opt.stop_after_level = 8;
    // Bounds the run should the program carry on instead of stopping at the link.
    opt.timeout_seconds = 60;
    RunResult r = run_program(binary, opt);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(std::string("prefix4free: ") + GetParam() + ": cannot open for writing", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
    EXPECT_EQ(::access(target.c_str(), F_OK), -1) << "a file was made behind the link";
}

INSTANTIATE_TEST_SUITE_P(Links, DanglingLink, ::testing::Values("prev.txt", "array.txt"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names may hold no full stop, so the file names cannot be used
                             // as they are; the first letter tells the two apart.
                             return std::string(info.param[0] == 'p' ? "PrevTxt" : "ArrayTxt");
                         });
