// SPDX-License-Identifier: BSD-2-Clause
// The built program, run as a user runs it, each time in a fresh directory.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "levels/records.hpp"
#include "common/report.hpp"
#include "test_support.hpp"

using namespace prefix4free;
using namespace prefix4free::levels;

using namespace testing_support;

namespace {

const std::string binary = PREFIX4FREE_BINARY;
const std::string seed = "         1\n";

// Counts of levels 1..24 from two independent references: every k-bit
// integer tested prefix by prefix up to level 20, a tree walk beyond.
const std::vector<long long>& reference_counts() {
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
    ASSERT_EQ(r.signal, SIGKILL) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string expected = expected_report(24);
    EXPECT_EQ(report_prefix_through(r.out, 24), expected);
    // The numbers given for these levels, checked on their own.
    const long long published[] = {2, 4, 8, 15, 29, 55, 105, 201, 383, 733, 1401};
    for (int k = 2; k <= 12; ++k) EXPECT_EQ(reference_counts()[std::size_t(k)], published[k - 2]);
    EXPECT_EQ(reference_counts()[24], 3329828);
    EXPECT_NE(expected.find(" NUMBER    " + std::string(33, ' ') + "3329828\n SUM         8.3226457834243774     \n \n"),
              std::string::npos);

    // prev.txt holds level 24, or 25 when the kill came after that level's rename.
    const std::vector<long long> values = parse_level_file(read_file(dir / "prev.txt"));
    const int level = values.size() == 3329828 ? 24 : 25;
    if (level == 25) {
        ASSERT_EQ((long long)values.size(), tree_walk_counts(25)[25]);
    }
    EXPECT_EQ(read_file(dir / "prev.txt").size(), values.size() * 11);
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(values[i] >> (level - 1), 1) << values[i];
        ASSERT_TRUE(i == 0 || values[i - 1] < values[i]);
    }
}

// --levels N: the report ends at level N, the run ends by itself with
// status 0, and the directory keeps level N in prev.txt and no array.txt.
struct LastLevelCase {
    const char* name;
    std::vector<std::string> args;
    int last_level;
};

void PrintTo(const LastLevelCase& c, std::ostream* os) { *os << c.name; }

class LastLevel : public ::testing::TestWithParam<LastLevelCase> {};

TEST_P(LastLevel, StopsAfterItsReportWithThatLevelInPrevTxt) {
    const LastLevelCase& c = GetParam();
    ScratchDir dir;
    RunOptions opt;
    opt.dir = dir.path();
    opt.args = c.args;
    RunResult r = run_program(binary, opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected_report(c.last_level));
    EXPECT_EQ(::access((dir / "array.txt").c_str(), F_OK), -1);
    const std::string prev = read_file(dir / "prev.txt");
    const std::vector<long long> values = parse_level_file(prev);
    ASSERT_EQ((long long)values.size(), reference_counts()[std::size_t(c.last_level)]);
    EXPECT_EQ(prev.size(), values.size() * 11);
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(values[i] >> (c.last_level - 1), 1) << values[i];
        ASSERT_TRUE(i == 0 || values[i - 1] < values[i]);
    }
    // The lock file's second line says what prev.txt holds, for any tool to check.
    const std::string lock = read_file(dir / ".prefix4free.lock");
    EXPECT_EQ(lock.substr(lock.find('\n') + 1), "prev.txt level " + std::to_string(c.last_level) + " records " +
                                                    std::to_string(values.size()) + " bytes " +
                                                    std::to_string(prev.size()) + " crc32 " +
                                                    testing_support::crc32_of(prev) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LastLevel,
    ::testing::Values(LastLevelCase{"Twelve", {"--levels", "12"}, 12},
                      LastLevelCase{"TwelveWithEquals", {"--levels=12"}, 12},
                      LastLevelCase{"TheLeast", {"--levels", "2"}, 2},
                      LastLevelCase{"LeadingZero", {"--levels", "012"}, 12},
                      LastLevelCase{"Twenty", {"--levels", "20"}, 20},
                      LastLevelCase{"TwentyOnOneThread", {"--threads", "1", "--levels", "20"}, 20},
                      LastLevelCase{"TwentyOnThreeThreads", {"--levels=20", "--threads=3"}, 20}),
    [](const ::testing::TestParamInfo<LastLevelCase>& info) { return std::string(info.param.name); });

// The level the brief run leaves is the one published: 1401 records.
TEST(Program, LevelsTwelveLeavesThePublished1401Records) {
    ScratchDir dir;
    RunOptions opt;
    opt.dir = dir.path();
    opt.args = {"--levels", "12"};
    RunResult r = run_program(binary, opt);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string last = " ITERATION " + std::string(38, ' ') + "12\n NUMBER    " + std::string(36, ' ') + "1401\n";
    ASSERT_GE(r.out.size(), 143u);
    EXPECT_EQ(r.out.substr(r.out.size() - 143, last.size()), last) << r.out;
    EXPECT_EQ(parse_level_file(read_file(dir / "prev.txt")).size(), 1401u);
}

TEST(Program, StaleLevelFilesAreReplaced) {
    ScratchDir dir;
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
    opt.stdout_path = "/dev/full";
    RunResult r = run_program(binary, opt);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
}

// ------------------------------------------------------------ links

namespace {

enum class LinkKind { symbolic, hard };

struct LinkCase {
    const char* name;
    const char* file;  // the level file that stands as a link at the start
    LinkKind kind;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LevelFileLink : public ::testing::TestWithParam<LinkCase> {};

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

// A symbolic link to a missing file stops the run, saying so (not "No such
// file or directory" for a name that is there), and the run makes no file
// behind it.
TEST_P(DanglingLink, StopsAndMakesNoFileBehindIt) {
    ScratchDir outside, dir;
    const std::string target = outside / "missing.txt";
    ASSERT_EQ(::symlink(target.c_str(), (dir / GetParam()).c_str()), 0);
    RunOptions opt;
    opt.dir = dir.path();
    opt.stop_after_level = 8;
    opt.timeout_seconds = 60;
    RunResult r = run_program(binary, opt);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(std::string("prefix4free: ") + GetParam() + ": cannot open for writing", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(": a symbolic link that leads nowhere, not a regular file\n"), std::string::npos) << r.err;
    EXPECT_EQ(::access(target.c_str(), F_OK), -1) << "a file was made behind the link";
}

INSTANTIATE_TEST_SUITE_P(Links, DanglingLink, ::testing::Values("prev.txt", "array.txt"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param[0] == 'p' ? "PrevTxt" : "ArrayTxt");
                         });

// ------------------------------------------------------------ files that are no level file

namespace {

// The directory as the program names it: its absolute path, links resolved.
std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? resolved : path;
}

bool make_fifo(const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

bool make_socket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);
    return bound;
}

struct NotRegular {
    const char* name;
    const char* file;                         // the level file in question
    bool (*make)(const std::string& path);    // puts it at path; false where it cannot be made here
    const char* kind;
};

void PrintTo(const NotRegular& c, std::ostream* os) { *os << c.name; }

class NotARegularFile : public ::testing::TestWithParam<NotRegular> {};

}  // namespace

// A device, FIFO or socket in the place of a level file, there before the
// run: read, it would pass for an empty level or never end; written, it
// would take the level and give back nothing, or block. The run stops at
// once with status 2 and leaves what it found as it was.
TEST_P(NotARegularFile, IsRefusedAtTheStart) {
    const NotRegular& c = GetParam();
    ScratchDir dir;
    const std::string path = dir / c.file;
    if (!c.make(path)) GTEST_SKIP() << "cannot make " << c.kind << " here";
    struct stat before;
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    RunOptions opt;
    opt.dir = dir.path();
    opt.stop_after_level = 8;
    opt.timeout_seconds = 30;
    RunResult r = run_program(binary, opt);
    const bool seeding = std::string(c.file) == "prev.txt";
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "prefix4free: " + std::string(c.file) + ": cannot open for writing while " +
                         (seeding ? "seeding level 1: " : "building level 2: ") + c.kind + ", not a regular file\n");
    struct stat after;
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "what stood at " << c.file << " was replaced";
    if (!seeding) {
        EXPECT_EQ(read_file(dir / "prev.txt"), seed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotARegularFile,
    ::testing::Values(
        NotRegular{"PrevTxtLinksToDevNull", "prev.txt",
                   [](const std::string& p) { return ::symlink("/dev/null", p.c_str()) == 0; }, "a character device"},
        NotRegular{"PrevTxtLinksToDevZero", "prev.txt",
                   [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }, "a character device"},
        NotRegular{"PrevTxtIsACharacterDevice", "prev.txt",
                   [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0644, ::makedev(1, 3)) == 0; },
                   "a character device"},
        NotRegular{"PrevTxtIsAFifo", "prev.txt", make_fifo, "a FIFO"},
        NotRegular{"ArrayTxtLinksToDevNull", "array.txt",
                   [](const std::string& p) { return ::symlink("/dev/null", p.c_str()) == 0; }, "a character device"},
        NotRegular{"ArrayTxtLinksToDevFull", "array.txt",
                   [](const std::string& p) { return ::symlink("/dev/full", p.c_str()) == 0; }, "a character device"},
        NotRegular{"ArrayTxtIsAFifo", "array.txt", make_fifo, "a FIFO"},
        NotRegular{"ArrayTxtIsASocket", "array.txt", make_socket, "a socket"}),
    [](const ::testing::TestParamInfo<NotRegular>& info) { return std::string(info.param.name); });

namespace {

struct HeldOpen {
    const char* name;
    const char* file;
};

void PrintTo(const HeldOpen& c, std::ostream* os) { *os << c.name; }

class LevelFileHeldOpen : public ::testing::TestWithParam<HeldOpen> {};

}  // namespace

// A stale level file that another process has open (reading it, as a run
// in that directory would be) is never emptied or rewritten in place: the
// run puts a new file under the name, and the reader still has the old one.
TEST_P(LevelFileHeldOpen, KeepsItsContentsForTheReader) {
    ScratchDir dir;
    const std::string path = dir / GetParam().file;
    std::string stale;
    for (int v = 100; v < 1000; ++v) stale += "       " + std::to_string(v) + "\n";
    write_file(path, stale);
    const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    RunOptions opt;
    opt.dir = dir.path();
    opt.stop_after_level = 8;
    RunResult r = run_program(binary, opt);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(report_prefix_through(r.out, 8), expected_report(8));
    std::string seen(stale.size() + 1, '\0');
    const ssize_t n = ::pread(reader, seen.data(), seen.size(), 0);
    seen.resize(n > 0 ? std::size_t(n) : 0);
    EXPECT_EQ(seen, stale) << "the file open for reading was rewritten";
    struct stat st;
    ASSERT_EQ(::fstat(reader, &st), 0);
    EXPECT_EQ(st.st_nlink, 0u) << "the old file still has its name";
    ::close(reader);
}

INSTANTIATE_TEST_SUITE_P(Files, LevelFileHeldOpen,
                         ::testing::Values(HeldOpen{"PrevTxt", "prev.txt"}, HeldOpen{"ArrayTxt", "array.txt"}),
                         [](const ::testing::TestParamInfo<HeldOpen>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ one run per directory

namespace {

const std::string lock_name = ".prefix4free.lock";

std::string held_message(const std::string& dir, pid_t pid) {
    return "prefix4free: " + real_path(dir) + ": another prefix4free run (PID " + std::to_string(pid) +
           ") holds this directory (.prefix4free.lock); wait for it to end, or run elsewhere\n";
}

}  // namespace

// The second run exits at once and touches no level file: the first, held
// between two levels meanwhile, goes on to report every level right.
TEST(OneRunPerDirectory, SecondRunIsRefusedAndTheFirstGoesOn) {
    ScratchDir dir;
    RunOptions opt;
    opt.dir = dir.path();
    opt.timeout_seconds = 120;
    LiveRun first(binary, opt);
    ASSERT_TRUE(first.wait_for_report(10)) << first.err();
    first.hold();
    ASSERT_TRUE(first.wait_until_held()) << first.err();
    const std::string prev = read_file(dir / "prev.txt");
    RunOptions again = opt;
    again.stop_after_level = 3;
    again.timeout_seconds = 30;
    RunResult second = run_program(binary, again);
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, held_message(dir.path(), first.pid()));
    EXPECT_EQ(read_file(dir / "prev.txt"), prev);
    EXPECT_EQ(::access((dir / "array.txt").c_str(), F_OK), -1);
    first.release();
    ASSERT_TRUE(first.wait_for_report(16)) << first.err();
    first.stop(SIGKILL);
    RunResult r = first.finish();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(report_prefix_through(r.out, 16), expected_report(16));
}

namespace {

struct LeftLock {
    const char* name;
    void (*leave)(const ScratchDir& dir);  // what an earlier run or anyone left there
};

void PrintTo(const LeftLock& c, std::ostream* os) { *os << c.name; }

class LeftLockFile : public ::testing::TestWithParam<LeftLock> {};

}  // namespace

// A lock file that no run holds does not hold the directory, whatever it
// says: the lock dies with its run, even by SIGKILL. The new run records
// its own PID.
TEST_P(LeftLockFile, DoesNotHoldTheDirectory) {
    ScratchDir dir;
    GetParam().leave(dir);
    RunOptions opt;
    opt.dir = dir.path();
    opt.timeout_seconds = 60;
    LiveRun run(binary, opt);
    ASSERT_TRUE(run.wait_for_report(8)) << run.err();
    const std::string lock = read_file(dir / lock_name);
    EXPECT_EQ(lock.substr(0, lock.find('\n') + 1), std::to_string(run.pid()) + "\n");
    EXPECT_EQ(lock.find("\nprev.txt level "), lock.find('\n')) << lock;
    run.stop(SIGKILL);
    RunResult r = run.finish();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(report_prefix_through(r.out, 8), expected_report(8));
}

INSTANTIATE_TEST_SUITE_P(
    Locks, LeftLockFile,
    ::testing::Values(LeftLock{"ByAKilledRun",
                               [](const ScratchDir& d) {
                                   RunOptions opt;
                                   opt.dir = d.path();
                                   opt.stop_after_level = 3;
                                   run_program(binary, opt);
                               }},
                      LeftLock{"NamingALiveProcess", [](const ScratchDir& d) { write_file(d / lock_name, "1\n"); }},
                      LeftLock{"Empty", [](const ScratchDir& d) { write_file(d / lock_name, ""); }},
                      LeftLock{"Junk", [](const ScratchDir& d) { write_file(d / lock_name, std::string(100, 'x')); }}),
    [](const ::testing::TestParamInfo<LeftLock>& info) { return std::string(info.param.name); });

namespace {

struct BadLock {
    const char* name;
    bool (*make)(const std::string& path);
    const char* reason;
};

void PrintTo(const BadLock& c, std::ostream* os) { *os << c.name; }

class UnusableLockFile : public ::testing::TestWithParam<BadLock> {};

}  // namespace

// A lock file that cannot be locked stops the run before any level file is
// made: without the lock, nothing keeps a second run out.
TEST_P(UnusableLockFile, StopsTheRunBeforeAnyLevelFile) {
    const BadLock& c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(c.make(dir / lock_name));
    RunOptions opt;
    opt.dir = dir.path();
    opt.stop_after_level = 3;
    opt.timeout_seconds = 30;
    RunResult r = run_program(binary, opt);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "prefix4free: " + real_path(dir.path()) + ": cannot lock the directory for this run: " +
                         lock_name + ": " + c.reason + "\n");
    EXPECT_EQ(::access((dir / "prev.txt").c_str(), F_OK), -1);
    EXPECT_EQ(::access((dir / "array.txt").c_str(), F_OK), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, UnusableLockFile,
    ::testing::Values(BadLock{"ADirectory", [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; },
                              "Is a directory"},
                      BadLock{"AFifo", make_fifo, "not a regular file"},
                      BadLock{"ASymbolicLink",
                              [](const std::string& p) { return ::symlink("elsewhere.lock", p.c_str()) == 0; },
                              "a symbolic link, not a regular file"}),
    [](const ::testing::TestParamInfo<BadLock>& info) { return std::string(info.param.name); });
