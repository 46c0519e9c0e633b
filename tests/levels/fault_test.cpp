// SPDX-License-Identifier: BSD-2-Clause
// Faults injected into runs of the built program: full disks, file-size and
// memory limits, level files that cannot be opened, read or replaced, broken
// standard output, stale files, and stops by signal at any moment. Whatever
// happens, "prev.txt" must hold one complete level (checked byte for byte
// against levels built here from the definition), every report line must be
// true, and an error must say what failed where.

#include <gtest/gtest.h>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "levels/config.hpp"
#include "common/report.hpp"
#include "test_support.hpp"

using namespace prefix4free;
using namespace prefix4free::levels;

using namespace testing_support;

namespace {

const std::string binary = PREFIX4FREE_BINARY;
const std::string seed = "         1\n";
// Deep enough for a stop that comes a few levels late on a loaded machine.
constexpr int deepest_reference = 27;

// Level k from the definition alone: the children of level k - 1 that no m^4
// with m >= 2 divides, the multiples of every m^4 struck out of
// [2^(k-1), 2^k) as in a sieve. Shares nothing with the program's code.
const std::vector<std::uint32_t>& reference_level(int k) {
    static std::vector<std::vector<std::uint32_t>> levels = {{}, {1}};
    if (k < 1 || k > deepest_reference) throw std::out_of_range("no reference for level " + std::to_string(k));
    while (levels.size() <= std::size_t(k)) {
        const int j = int(levels.size());
        const std::uint64_t lo = std::uint64_t(1) << (j - 1), hi = std::uint64_t(1) << j;
        std::vector<bool> divisible(hi - lo, false);
        for (std::uint64_t m = 2; m * m * m * m < hi; ++m) {
            const std::uint64_t q = m * m * m * m;
            for (std::uint64_t v = (lo + q - 1) / q * q; v < hi; v += q) divisible[v - lo] = true;
        }
        std::vector<std::uint32_t> level;
        for (std::uint32_t n : levels[std::size_t(j - 1)])
            for (std::uint32_t c : {2 * n, 2 * n + 1})
                if (!divisible[c - lo]) level.push_back(c);
        levels.push_back(std::move(level));
    }
    return levels[std::size_t(k)];
}

long long reference_count(int k) { return (long long)reference_level(k).size(); }
unsigned long long level_bytes(int k) { return 11ULL * (unsigned long long)reference_count(k); }

// The file of level k as the format has it: each value right-justified in
// ten characters, then a line feed.
std::string reference_file(int k) {
    const std::vector<std::uint32_t>& values = reference_level(k);
    std::string text(values.size() * 11, ' ');
    char* line = text.data();
    for (std::uint32_t v : values) {
        char* d = line + 10;
        *d = '\n';
        do *--d = char('0' + v % 10);
        while ((v /= 10) != 0);
        line += 11;
    }
    return text;
}

// The file at path is the file of level k, byte for byte.
::testing::AssertionResult holds_level(const std::string& path, int k) {
    const std::string got = read_file(path);
    const std::string want = k == 1 ? seed : reference_file(k);
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure()
           << path << " is not level " << k << ": " << got.size() << " bytes against " << want.size()
           << ", first difference at byte " << at;
}

// The level a file holds, found among the given candidates; 0 if none.
int level_held(const std::string& path, std::initializer_list<int> candidates) {
    for (int k : candidates)
        if (k >= 1 && holds_level(path, k)) return k;
    return 0;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string report_of(int k, double& sum) {
    sum = add_level_to_sum(sum, k, reference_count(k));
    return format_report(k, reference_count(k), sum);
}

// The reports of levels 2..last, from the reference counts.
std::string expected_report(int last) {
    std::string text;
    double sum = 0.5;
    for (int k = 2; k <= last; ++k) text += report_of(k, sum);
    return text;
}

const std::size_t report_bytes = format_report(2, 2, 1.0).size();

// Standard output holds the true reports of levels 2..last and nothing else
// but perhaps the start of the next one.
::testing::AssertionResult reports_exactly(const std::string& out, int last) {
    const std::string want = expected_report(last);
    double sum = 0.5;
    std::string next;
    for (int k = 2; k <= last + 1; ++k) next = report_of(k, sum);
    if (out.compare(0, want.size(), want) == 0 && out.size() - want.size() < next.size() &&
        next.compare(0, out.size() - want.size(), out, want.size()) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "standard output is not the reports of levels 2 to " << last
                                         << ":\n" << out;
}

// One line on standard error naming the file, the reason and the level.
::testing::AssertionResult error_names(const std::string& err, const std::string& file, const std::string& reason,
                                       int level) {
    const std::string lvl = "level " + std::to_string(level);
    std::size_t at = err.find(lvl);
    const bool level_ok = at != std::string::npos &&
                          (at + lvl.size() == err.size() || !std::isdigit((unsigned char)err[at + lvl.size()]));
    if (err.rfind("prefix4free: ", 0) == 0 && err.find('\n') == err.size() - 1 &&
        err.find(file) != std::string::npos && err.find(reason) != std::string::npos && level_ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected one line naming " << file << ", \"" << reason << "\" and "
                                         << lvl << "; got: " << err;
}

// The same with the system's reason for errno value err_no.
::testing::AssertionResult error_names(const std::string& err, const std::string& file, int err_no, int level) {
    return error_names(err, file, std::string(std::strerror(err_no)), level);
}

// Holds the program after the rename of a level at least `level`, before its
// report: returns that level, which is complete in "prev.txt" and unreported.
int hold_after_rename(LiveRun& run, int level) {
    if (!run.wait_for_report(level - 1)) return 0;
    run.hold();
    if (!run.wait_until_held()) return 0;
    return run.reported() + 1 + int(run.held_back_bytes() / report_bytes);
}

// Reads to the end of a run that is to fail before it reports `level`; should
// it report that level all the same, it is killed there rather than let go on
// building ever larger levels.
RunResult finish_before_report(LiveRun& run, int level) {
    if (run.wait_for_report(level)) run.stop(SIGKILL);
    return run.finish();
}

class Fault : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string at(const std::string& name) const { return dir / name; }
    RunOptions options() const {
        RunOptions o;
        o.dir = dir.path();
        o.timeout_seconds = 300;
        return o;
    }
};

}  // namespace

// ------------------------------------------------------------ the references

TEST(Reference, AgreesWithTheTreeWalkAndTheKnownCounts) {
    const std::vector<long long> walk = tree_walk_counts(20);
    for (int k = 1; k <= 20; ++k) ASSERT_EQ(reference_count(k), walk[std::size_t(k)]) << k;
    EXPECT_EQ(reference_count(24), 3329828);
    EXPECT_EQ(reference_file(3), "         4\n         5\n         6\n         7\n");
}

// An uninterrupted run, held at the rename of level after level: each of its
// level files is the reference one.
TEST_F(Fault, UninterruptedRunLeavesEveryLevelAsTheReference) {
    LiveRun run(binary, options());
    std::vector<int> checked;
    for (int level = 2; level <= 24;) {
        const int held = hold_after_rename(run, level);
        ASSERT_GE(held, level) << run.err();
        ASSERT_TRUE(holds_level(at("prev.txt"), held));
        EXPECT_FALSE(exists(at("array.txt"))) << "after the rename of level " << held;
        checked.push_back(held);
        run.release();
        level = held + 1;
    }
    run.stop(SIGKILL);
    RunResult r = run.finish();
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(reports_exactly(r.out, run.reported()));
    EXPECT_GE(checked.size(), 10u) << "the run got ahead of the holds too often";
}

// ------------------------------------------------------------ disk full

// Fills the file system of dir to the last byte with a file of its own.
void fill_up(const std::string& dir) {
    const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot make the filler");
    static const char zeros[1 << 16] = {};
    for (std::size_t chunk : {sizeof zeros, std::size_t(4096), std::size_t(1)})
        while (::write(fd, zeros, chunk) == ssize_t(chunk)) {
        }
    ::close(fd);
}

// Two ways for a level's writes to start failing while the run is held
// between levels, neither through a device in the place of a level file: the
// file system fills up (ENOSPC; a tmpfs of the test's own, so root only), or
// the running program's file-size limit comes down below the next level
// (EFBIG; prlimit works on any process of one's own).
enum class Shortage { full_tmpfs, file_size_limit };

struct FullAfter {
    Shortage shortage;
    int level;  // held after the rename of this level; the next one fails
};

std::string full_after_label(const FullAfter& f) {
    return std::string(f.shortage == Shortage::full_tmpfs ? "FullTmpfs" : "FileSizeLimit") + "AfterLevel" +
           std::to_string(f.level);
}

void PrintTo(const FullAfter& f, std::ostream* os) { *os << full_after_label(f); }

std::vector<FullAfter> full_after_cases() {
    std::vector<FullAfter> cases;
    for (Shortage shortage : {Shortage::full_tmpfs, Shortage::file_size_limit})
        for (int level : {2, 11, 19, 23}) cases.push_back({shortage, level});
    return cases;
}

class DiskFull : public ::testing::TestWithParam<FullAfter> {};

// Room for level 23 beside level 22, with some to spare before it is filled.
constexpr unsigned long long held_tmpfs_bytes = 64ULL << 20;

TEST_P(DiskFull, DuringALevelKeepsThePreviousOne) {
    const FullAfter& f = GetParam();
    SmallFileSystem fs(held_tmpfs_bytes);
    ScratchDir plain;
    if (f.shortage == Shortage::full_tmpfs && !fs.mounted()) GTEST_SKIP() << fs.why();
    const std::string dir = f.shortage == Shortage::full_tmpfs ? fs.path() : plain.path();
    RunOptions opt;
    opt.dir = dir;
    opt.timeout_seconds = 300;
    LiveRun run(binary, opt);
    const int held = hold_after_rename(run, f.level);
    ASSERT_GE(held, f.level) << run.err();
    if (f.shortage == Shortage::full_tmpfs) {
        fill_up(dir);
    } else {
        const struct rlimit limit{rlim_t(level_bytes(held)), RLIM_INFINITY};
        ASSERT_EQ(::prlimit(run.pid(), RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
    }
    run.release();
    RunResult r = finish_before_report(run, held + 1);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(error_names(r.err, "array.txt", f.shortage == Shortage::full_tmpfs ? ENOSPC : EFBIG, held + 1));
    EXPECT_NE(r.err.find("(array.txt removed)"), std::string::npos) << r.err;
    EXPECT_TRUE(reports_exactly(r.out, held));
    EXPECT_EQ(run.reported(), held);
    EXPECT_TRUE(holds_level(dir + "/prev.txt", held));
    EXPECT_FALSE(exists(dir + "/array.txt"));
}

INSTANTIATE_TEST_SUITE_P(Shortages, DiskFull, ::testing::ValuesIn(full_after_cases()),
                         [](const ::testing::TestParamInfo<FullAfter>& info) { return full_after_label(info.param); });

// ------------------------------------------------------------ file-size limit

struct SizeLimit {
    const char* name;
    rlim_t (*bytes)();
};

void PrintTo(const SizeLimit& l, std::ostream* os) { *os << l.name; }

class FileSizeLimit : public Fault, public ::testing::WithParamInterface<SizeLimit> {};

// The first level too big for the limit fails with EFBIG in the middle of its
// file; the one before it stays.
TEST_P(FileSizeLimit, FailsTheFirstLevelThatDoesNotFit) {
    const rlim_t limit = GetParam().bytes();
    int failing = 2;
    while (level_bytes(failing) <= limit) ++failing;
    ASSERT_LE(failing, 24) << "limit too large for the references";
    RunOptions opt = options();
    opt.file_size = limit;
    LiveRun run(binary, opt);
    RunResult r = run.finish();
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(error_names(r.err, "array.txt", EFBIG, failing));
    EXPECT_TRUE(reports_exactly(r.out, failing - 1));
    EXPECT_EQ(run.reported(), failing - 1);
    EXPECT_TRUE(holds_level(at("prev.txt"), failing - 1));
    // The failed level got as far as the limit allowed, and no further.
    struct stat st;
    if (::stat(at("array.txt").c_str(), &st) == 0) {
        EXPECT_LE((unsigned long long)st.st_size, limit);
    }
}

constexpr rlim_t block = config::write_block_bytes;
constexpr rlim_t page = config::direct_io_alignment;

INSTANTIATE_TEST_SUITE_P(
    Limits, FileSizeLimit,
    ::testing::Values(SizeLimit{"JustTheSeed", [] { return rlim_t(11); }},
                      SizeLimit{"SeedAndAByte", [] { return rlim_t(12); }},
                      SizeLimit{"OnePage", [] { return page; }},
                      SizeLimit{"ExactlyLevel10", [] { return rlim_t(level_bytes(10)); }},
                      SizeLimit{"OneByteShortOfLevel15", [] { return rlim_t(level_bytes(15) - 1); }},
                      SizeLimit{"HalfOfLevel18", [] { return rlim_t(level_bytes(18) / 2); }},
                      SizeLimit{"OneWriteBlockLessOneByte", [] { return block - 1; }},
                      SizeLimit{"OneWriteBlock", [] { return block; }},
                      SizeLimit{"OneWriteBlockAndARecord", [] { return block + 11; }},
                      SizeLimit{"OneWriteBlockAndAPage", [] { return block + page; }},
                      SizeLimit{"TwoWriteBlocksAndAPageAndAByte", [] { return 2 * block + page + 1; }},
                      SizeLimit{"LastRecordOfLevel24", [] { return rlim_t(level_bytes(24) - 1); }}),
    [](const ::testing::TestParamInfo<SizeLimit>& info) { return std::string(info.param.name); });

// Below the seed's 11 bytes even level 1 cannot be written.
TEST_F(Fault, FileSizeLimitBelowTheSeed) {
    for (rlim_t limit : {rlim_t(0), rlim_t(10)}) {
        ScratchDir here;
        RunOptions opt = options();
        opt.dir = here.path();
        opt.file_size = limit;
        LiveRun run(binary, opt);
        RunResult r = run.finish();
        EXPECT_EQ(r.status, 2) << limit;
        EXPECT_TRUE(error_names(r.err, "prev.txt", EFBIG, 1)) << limit;
        EXPECT_EQ(r.out, "") << limit;
    }
}

// ------------------------------------------------------------ memory

class MemoryLimit : public Fault, public ::testing::WithParamInterface<rlim_t> {};

TEST_P(MemoryLimit, StopsWithTheAllocationMessageBeforeAnyReport) {
#ifdef PREFIX4FREE_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#endif
    RunOptions opt = options();
    opt.address_space = GetParam();
    LiveRun run(binary, opt);
    RunResult r = run.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "prefix4free: expand_level: Error allocating 16000000000 bytes: Cannot allocate memory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(holds_level(at("prev.txt"), 1));
}

// From well below the staging block to exactly its size (which cannot fit
// either, beside the program itself).
INSTANTIATE_TEST_SUITE_P(AddressSpace, MemoryLimit,
                         ::testing::Values(rlim_t(1) << 30, rlim_t(14) << 30, rlim_t(15999999999),
                                           rlim_t(16000000000)),
                         [](const ::testing::TestParamInfo<rlim_t>& info) {
                             return std::to_string(info.param) + "Bytes";
                         });

// Just above the staging block the shortage shows up elsewhere (thread
// stacks, buffers) and at any level: it must still end the run with status
// 1 and a message, the last reported level kept; a worker thread that
// cannot be started must not abort the run.
TEST_F(Fault, MemoryLimitJustAboveTheStagingBlock) {
#ifdef PREFIX4FREE_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#endif
    for (rlim_t extra_mib : {16, 106, 128, 256, 512, 1024}) {
        ScratchDir here;
        RunOptions opt = options();
        opt.dir = here.path();
        opt.address_space = rlim_t(16000000000) + (extra_mib << 20);
        LiveRun run(binary, opt);
        // Enough room for every level makes an endless run: stop it at 24.
        const bool stopped = run.wait_for_report(24);
        if (stopped) run.stop(SIGKILL);
        RunResult r = run.finish();
        if (stopped) continue;
        EXPECT_EQ(r.status, 1) << "+" << extra_mib << " MiB, signal " << r.signal;
        EXPECT_EQ(r.err.rfind("prefix4free: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(reports_exactly(r.out, run.reported()));
        EXPECT_TRUE(holds_level(here / "prev.txt", run.reported())) << "+" << extra_mib << " MiB";
    }
}

// ------------------------------------------------------------ level files that cannot be used

enum class Kept { prev_txt, kept_txt, prev_txt_and_array_txt_next };

struct FileFault {
    const char* name;
    const char* file;  // the file the message must name
    int err;           // the system's reason the message must give, or else
    Kept kept;         // where the last complete level must be found
    void (*tamper)(const ScratchDir&);
    const char* kind = nullptr;  // what stands where a regular file belongs
};

void PrintTo(const FileFault& f, std::ostream* os) { *os << f.name; }

void move_prev_away(const ScratchDir& d) {
    if (std::rename((d / "prev.txt").c_str(), (d / "kept.txt").c_str()) != 0) throw std::runtime_error("rename");
}

void move_prev_away_for_a_link(const ScratchDir& d, const char* target) {
    move_prev_away(d);
    if (::symlink(target, (d / "prev.txt").c_str()) != 0) throw std::runtime_error("symlink");
}

// A listening Unix socket at path, left there when the descriptor closes.
void make_socket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);
    if (!bound) throw std::runtime_error("cannot make a socket at " + path);
}

// Sets or clears the immutable attribute; false where it cannot be set.
// O_NONBLOCK: the path may be a FIFO that no one will open for writing.
bool set_immutable(const std::string& path, bool on) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

class UnusableFile : public Fault, public ::testing::WithParamInterface<FileFault> {
protected:
    void TearDown() override { set_immutable(at("prev.txt"), false); }
};

// The file is spoiled between the rename of a level and the start of the next.
TEST_P(UnusableFile, StopsTheNextLevelWithItsNameAndReason) {
    const FileFault& f = GetParam();
    LiveRun run(binary, options());
    const int held = hold_after_rename(run, 13);
    ASSERT_GE(held, 13) << run.err();
    f.tamper(dir);
    run.release();
    RunResult r = finish_before_report(run, held + 1);
    EXPECT_EQ(r.status, 2);
    if (f.kind) {
        EXPECT_TRUE(error_names(r.err, f.file, std::string(f.kind) + ", not a regular file", held + 1));
    } else {
        EXPECT_TRUE(error_names(r.err, f.file, f.err, held + 1));
    }
    EXPECT_TRUE(reports_exactly(r.out, held));
    EXPECT_EQ(run.reported(), held);
    switch (f.kept) {
    case Kept::prev_txt:
        EXPECT_TRUE(holds_level(at("prev.txt"), held));
        break;
    case Kept::kept_txt:
        EXPECT_TRUE(holds_level(at("kept.txt"), held));
        break;
    case Kept::prev_txt_and_array_txt_next:
        EXPECT_TRUE(holds_level(at("prev.txt"), held));
        EXPECT_TRUE(holds_level(at("array.txt"), held + 1));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableFile,
    ::testing::Values(
        FileFault{"ArrayTxtIsADirectory", "array.txt", EISDIR, Kept::prev_txt,
                  [](const ScratchDir& d) { ::mkdir((d / "array.txt").c_str(), 0755); }},
        FileFault{"ArrayTxtLinksIntoAMissingDirectory", "array.txt", 0, Kept::prev_txt,
                  [](const ScratchDir& d) { [[maybe_unused]] int rc = ::symlink("missing/array.txt", (d / "array.txt").c_str()); },
                  "a symbolic link that leads nowhere"},
        FileFault{"ArrayTxtIsASymlinkLoop", "array.txt", ELOOP, Kept::prev_txt,
                  [](const ScratchDir& d) { [[maybe_unused]] int rc = ::symlink("array.txt", (d / "array.txt").c_str()); }},
        FileFault{"PrevTxtIsADirectory", "prev.txt", EISDIR, Kept::kept_txt,
                  [](const ScratchDir& d) {
                      move_prev_away(d);
                      ::mkdir((d / "prev.txt").c_str(), 0755);
                  }},
        FileFault{"PrevTxtIsASymlinkLoop", "prev.txt", ELOOP, Kept::kept_txt,
                  [](const ScratchDir& d) {
                      move_prev_away(d);
                      [[maybe_unused]] int rc = ::symlink("prev.txt", (d / "prev.txt").c_str());
                  }},
        // Reading /proc/self/mem from its start fails: nothing is mapped at 0.
        FileFault{"PrevTxtFailsToRead", "prev.txt", EIO, Kept::kept_txt,
                  [](const ScratchDir& d) {
                      move_prev_away(d);
                      [[maybe_unused]] int rc = ::symlink("/proc/self/mem", (d / "prev.txt").c_str());
                  }},
        // An immutable prev.txt is read as usual but cannot be replaced: the
        // new level stays complete in array.txt.
        FileFault{"PrevTxtCannotBeReplaced", "prev.txt", EPERM, Kept::prev_txt_and_array_txt_next,
                  [](const ScratchDir& d) {
                      if (!set_immutable(d / "prev.txt", true)) throw std::runtime_error("no immutable attribute");
                  }},
        // Files that are no level file: read, they would pass for an empty
        // level, never end, or block for ever; written, they would swallow
        // the level, which the rename then put in the place of prev.txt.
        FileFault{"PrevTxtLinksToDevNull", "prev.txt", 0, Kept::kept_txt,
                  [](const ScratchDir& d) { move_prev_away_for_a_link(d, "/dev/null"); }, "a character device"},
        FileFault{"PrevTxtLinksToDevZero", "prev.txt", 0, Kept::kept_txt,
                  [](const ScratchDir& d) { move_prev_away_for_a_link(d, "/dev/zero"); }, "a character device"},
        FileFault{"PrevTxtIsAFifo", "prev.txt", 0, Kept::kept_txt,
                  [](const ScratchDir& d) {
                      move_prev_away(d);
                      if (::mkfifo((d / "prev.txt").c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
                  }, "a FIFO"},
        FileFault{"PrevTxtIsASocket", "prev.txt", 0, Kept::kept_txt,
                  [](const ScratchDir& d) {
                      move_prev_away(d);
                      make_socket(d / "prev.txt");
                  }, "a socket"},
        FileFault{"ArrayTxtLinksToDevNull", "array.txt", 0, Kept::prev_txt,
                  [](const ScratchDir& d) { [[maybe_unused]] int rc = ::symlink("/dev/null", (d / "array.txt").c_str()); },
                  "a character device"},
        FileFault{"ArrayTxtIsAFifo", "array.txt", 0, Kept::prev_txt,
                  [](const ScratchDir& d) {
                      if (::mkfifo((d / "array.txt").c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
                  }, "a FIFO"},
        FileFault{"ArrayTxtLinksToAFifo", "array.txt", 0, Kept::prev_txt,
                  [](const ScratchDir& d) {
                      if (::mkfifo((d / "fifo").c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
                      [[maybe_unused]] int rc = ::symlink("fifo", (d / "array.txt").c_str());
                  }, "a FIFO"}),
    [](const ::testing::TestParamInfo<FileFault>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ a level read back that is not the level

// prev.txt rewritten between the rename of a level and the start of the
// next, as another run or process might: still a regular file, but not the
// level that was reported.
struct Rewrite {
    const char* name;
    // The new contents, from the level's true file.
    std::string (*contents)(const std::string& level);
    // How the message must describe what was read, for a level of n records.
    std::string (*read)(long long n);
};

void PrintTo(const Rewrite& w, std::ostream* os) { *os << w.name; }

std::string records_read(long long n) { return std::to_string(n) + " records read"; }

class ReadBack : public Fault, public ::testing::WithParamInterface<Rewrite> {};

// The next level is not built from it: the run stops before another report,
// with one line naming the file and both counts; array.txt goes, and prev.txt
// is left as it was found.
TEST_P(ReadBack, OtherThanTheLevelReportedStopsTheRun) {
    const Rewrite& w = GetParam();
    LiveRun run(binary, options());
    const int held = hold_after_rename(run, 13);
    ASSERT_GE(held, 13) << run.err();
    const std::string rewritten = w.contents(reference_file(held));
    write_file(at("prev.txt"), rewritten);
    run.release();
    RunResult r = finish_before_report(run, held + 1);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "prefix4free: prev.txt: " + w.read(reference_count(held)) + " where level " +
                         std::to_string(held) + " has " + std::to_string(reference_count(held)) +
                         ", while building level " + std::to_string(held + 1) + " (array.txt removed)\n");
    EXPECT_TRUE(reports_exactly(r.out, held));
    EXPECT_EQ(run.reported(), held);
    EXPECT_EQ(read_file(at("prev.txt")), rewritten);
    EXPECT_FALSE(exists(at("array.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Rewrites, ReadBack,
    ::testing::Values(
        Rewrite{"Emptied", [](const std::string&) { return std::string(); }, [](long long) { return records_read(0); }},
        Rewrite{"CutToTheSeed", [](const std::string&) { return seed; }, [](long long) { return records_read(1); }},
        Rewrite{"LastRecordLost", [](const std::string& l) { return l.substr(0, l.size() - 11); },
                [](long long n) { return records_read(n - 1); }},
        Rewrite{"CutInHalf", [](const std::string& l) { return l.substr(0, l.size() / 22 * 11); },
                [](long long n) { return records_read(n / 2); }},
        Rewrite{"OneRecordMore", [](const std::string& l) { return l + "        17\n"; },
                [](long long n) { return records_read(n + 1); }},
        Rewrite{"TwiceOver", [](const std::string& l) { return l + l; },
                [](long long n) { return records_read(2 * n); }},
        Rewrite{"UnreadableRecordInTheMiddle",
                [](const std::string& l) { return l.substr(0, 110) + "**********\n" + l.substr(121); },
                [](long long) { return std::string("a line that is not a record after 10 records,"); }},
        Rewrite{"UnreadableLineAfterTheLastRecord", [](const std::string& l) { return l + "**********\n"; },
                [](long long n) { return "a line that is not a record after " + std::to_string(n) + " records,"; }}),
    [](const ::testing::TestParamInfo<Rewrite>& info) { return std::string(info.param.name); });

// prev.txt rewritten with as many records as the level has, but other
// bytes: the run must see that it is not the file it wrote.
struct SameCountRewrite {
    const char* name;
    // The new contents, from the file of level held.
    std::string (*contents)(const std::string& level, int held);
    // What the message says is wrong, between "prev.txt: " and ", while".
    std::string (*wrong)(const std::string& level, const std::string& rewritten, int held);
};

void PrintTo(const SameCountRewrite& w, std::ostream* os) { *os << w.name; }

std::string changed_crc(const std::string& level, const std::string& rewritten, int held) {
    return "changed since it was written as level " + std::to_string(held) + " (its CRC-32 is " +
           crc32_of(rewritten) + ", not " + crc32_of(level) + " as written)";
}

std::string changed_size(const std::string& level, const std::string& rewritten, int held) {
    return "changed since it was written as level " + std::to_string(held) + " (" +
           std::to_string(rewritten.size()) + " bytes where " + std::to_string(level.size()) + " were written)";
}

std::string out_of_range(int record, const std::string& value, int held) {
    return "record " + std::to_string(record) + " (" + value + ") is outside level " + std::to_string(held) +
           "'s range " + std::to_string(1LL << (held - 1)) + " to " + std::to_string((1LL << held) - 1);
}

// The value of the record at index i (from 0) of a level file.
std::string value_at(const std::string& level, std::size_t i) {
    const std::string field = level.substr(11 * i, 10);
    return field.substr(field.find_first_not_of(' '));
}

// Record i of a level file replaced by line (with its line feed).
std::string with_record(const std::string& level, std::size_t i, const std::string& line) {
    return level.substr(0, 11 * i) + line + level.substr(11 * i + 11);
}

std::string narrow(long long v) {
    char line[32];
    std::snprintf(line, sizeof line, "%10lld\n", v);
    return line;
}

class SameCountReadBack : public Fault, public ::testing::WithParamInterface<SameCountRewrite> {};

// The next level is not built from it: one line naming what differs, status
// 2, no report of another level, array.txt gone, prev.txt as it was found.
TEST_P(SameCountReadBack, StopsTheRunNamingWhatChanged) {
    const SameCountRewrite& w = GetParam();
    LiveRun run(binary, options());
    const int held = hold_after_rename(run, 13);
    ASSERT_GE(held, 13) << run.err();
    const std::string level = reference_file(held);
    const std::string rewritten = w.contents(level, held);
    ASSERT_EQ(std::count(rewritten.begin(), rewritten.end(), '\n'), reference_count(held)) << "not the same count";
    write_file(at("prev.txt"), rewritten);
    run.release();
    RunResult r = finish_before_report(run, held + 1);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "prefix4free: prev.txt: " + w.wrong(level, rewritten, held) + ", while building level " +
                         std::to_string(held + 1) + " (array.txt removed)\n");
    EXPECT_TRUE(reports_exactly(r.out, held));
    EXPECT_TRUE(read_file(at("prev.txt")) == rewritten);
    EXPECT_FALSE(exists(at("array.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Rewrites, SameCountReadBack,
    ::testing::Values(
        // A value in range and in order that is not of the level: only the
        // bytes tell.
        SameCountRewrite{"NonMember",
                         [](const std::string& l, int held) {
                             const std::vector<std::uint32_t>& v = reference_level(held);
                             for (std::size_t i = 0; i + 1 < v.size(); ++i)
                                 if (v[i] + 1 < v[i + 1]) return with_record(l, i, narrow(v[i] + 1));
                             return l;
                         },
                         changed_crc},
        SameCountRewrite{"PlusSignBeforeAValue",
                         [](const std::string& l, int) { return with_record(l, 7, "+" + l.substr(78, 10)); },
                         changed_crc},
        SameCountRewrite{"TextAfterAField",
                         [](const std::string& l, int) { return with_record(l, 3, l.substr(33, 10) + " x\n"); },
                         changed_size},
        SameCountRewrite{"PreviousLevelPadded",
                         [](const std::string& l, int held) {
                             const std::string before = reference_file(held - 1);
                             return before + l.substr(before.size());
                         },
                         [](const std::string&, const std::string& r, int held) {
                             return out_of_range(1, value_at(r, 0), held);
                         }},
        SameCountRewrite{"Duplicate",
                         [](const std::string& l, int) { return with_record(l, 5, l.substr(44, 11)); },
                         [](const std::string& l, const std::string&, int) {
                             return "record 6 (" + value_at(l, 4) + ") is not above the record before it (" +
                                    value_at(l, 4) + ")";
                         }},
        SameCountRewrite{"TimesAThousand",
                         [](const std::string& l, int held) {
                             std::string out;
                             for (std::uint32_t v : reference_level(held)) out += narrow(1000LL * v);
                             return out.size() == l.size() ? out : l;
                         },
                         [](const std::string&, const std::string& r, int held) {
                             return out_of_range(1, value_at(r, 0), held);
                         }},
        SameCountRewrite{"Zeros",
                         [](const std::string& l, int) {
                             std::string out;
                             for (std::size_t i = 0; i < l.size() / 11; ++i) out += narrow(0);
                             return out;
                         },
                         [](const std::string&, const std::string&, int held) { return out_of_range(1, "0", held); }},
        SameCountRewrite{"LastAboveTenToThe25",
                         [](const std::string& l, int) {
                             return l.substr(0, l.size() - 11) + "1" + std::string(25, '0') + "\n";
                         },
                         [](const std::string& l, const std::string&, int held) {
                             return out_of_range(int(l.size() / 11), "1" + std::string(25, '0'), held);
                         }},
        SameCountRewrite{"BlankRecord", [](const std::string& l, int) { return with_record(l, 2, std::string(10, ' ') + "\n"); },
                         [](const std::string&, const std::string&, int) { return std::string("record 3 is blank"); }},
        SameCountRewrite{"LastALineOf20MBOfBlanks",
                         [](const std::string& l, int) {
                             return l.substr(0, l.size() - 11) + std::string(20 << 20, ' ') + "\n";
                         },
                         [](const std::string& l, const std::string&, int) {
                             return "record " + std::to_string(l.size() / 11) + " is blank";
                         }}),
    [](const ::testing::TestParamInfo<SameCountRewrite>& info) { return std::string(info.param.name); });

// Spoiled before the run starts: the seed or the first level fails.
TEST_F(Fault, UnusableFilesAtTheStart) {
    {
        ScratchDir here;
        ASSERT_EQ(::symlink("prev.txt", (here / "prev.txt").c_str()), 0);
        RunOptions opt = options();
        opt.dir = here.path();
        RunResult r = LiveRun(binary, opt).finish();
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(error_names(r.err, "prev.txt", ELOOP, 1));
        EXPECT_EQ(r.out, "");
    }
    {
        ScratchDir here;
        ASSERT_EQ(::symlink("missing/array.txt", (here / "array.txt").c_str()), 0);
        RunOptions opt = options();
        opt.dir = here.path();
        RunResult r = LiveRun(binary, opt).finish();
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(error_names(r.err, "array.txt", "a symbolic link that leads nowhere, not a regular file", 2));
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(holds_level(here / "prev.txt", 1));
    }
}

// ------------------------------------------------------------ standard output

// With descriptor 1 closed, the level files take it over while they are open;
// the report must still find no standard output and go nowhere else.
TEST_F(Fault, ClosedStandardOutput) {
    RunOptions opt = options();
    opt.close_stdout = true;
    RunResult r = LiveRun(binary, opt).finish();
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::strerror(EBADF)), std::string::npos) << r.err;
    EXPECT_TRUE(holds_level(at("prev.txt"), 2));
    EXPECT_FALSE(exists(at("array.txt")));
}

// A failed report names the level it was for, as every other failure does.
TEST_F(Fault, FailedReportNamesItsLevel) {
    RunOptions opt = options();
    opt.stdout_path = "/dev/full";
    RunResult r = LiveRun(binary, opt).finish();
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(error_names(r.err, "standard output", ENOSPC, 2));
    EXPECT_TRUE(holds_level(at("prev.txt"), 2));
}

struct ClosedPipe {
    const char* name;
    int after_level;      // the pipe is closed at the report after this level's rename (1: from the start)
    bool ignore_sigpipe;  // inherited as ignored: the write fails with EPIPE instead
};

void PrintTo(const ClosedPipe& c, std::ostream* os) { *os << c.name; }

class ReportPipeClosed : public Fault, public ::testing::WithParamInterface<ClosedPipe> {};

TEST_P(ReportPipeClosed, LeavesTheLevelThatWasNotReported) {
    const ClosedPipe& c = GetParam();
    RunOptions opt = options();
    opt.ignore_sigpipe = c.ignore_sigpipe;
    LiveRun run(binary, opt);
    int unreported = 2;
    if (c.after_level > 1) {
        unreported = hold_after_rename(run, c.after_level);
        ASSERT_GE(unreported, c.after_level) << run.err();
    }
    run.close_report_pipe();
    RunResult r = run.finish();
    if (c.ignore_sigpipe) {
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::strerror(EPIPE)), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.signal, SIGPIPE) << r.err;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(reports_exactly(r.out, run.reported()));
    EXPECT_TRUE(holds_level(at("prev.txt"), unreported));
    EXPECT_FALSE(exists(at("array.txt")));
}

INSTANTIATE_TEST_SUITE_P(Pipes, ReportPipeClosed,
                         ::testing::Values(ClosedPipe{"FromTheStart", 1, false},
                                           ClosedPipe{"FromTheStartSigpipeIgnored", 1, true},
                                           ClosedPipe{"AtLevel16", 16, false},
                                           ClosedPipe{"AtLevel21SigpipeIgnored", 21, true}),
                         [](const ::testing::TestParamInfo<ClosedPipe>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ stops by signal

struct Stop {
    int index;
    int signal;
    int level;        // the level being built when the stop is meant to come
    bool at_rename;   // held between that level's rename and its report
    double fraction;  // else: how far into the level, by the time the one before took
};

// A few dozen stops from a fixed seed: the same stops on every run.
std::vector<Stop> planned_stops() {
    std::mt19937 rng(0x5eed4);
    std::vector<Stop> stops;
    for (int i = 0; i < 36; ++i) {
        Stop s;
        s.index = i;
        s.signal = i % 2 ? SIGKILL : SIGTERM;
        s.level = std::uniform_int_distribution<int>(18, 24)(rng);
        s.at_rename = std::uniform_int_distribution<int>(0, 3)(rng) == 0;
        s.fraction = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        stops.push_back(s);
    }
    return stops;
}

std::string stop_label(const Stop& s) {
    char name[80];
    if (s.at_rename)
        std::snprintf(name, sizeof name, "N%02d_%s_Level%d_AtRename", s.index, s.signal == SIGKILL ? "Kill" : "Term",
                      s.level);
    else
        std::snprintf(name, sizeof name, "N%02d_%s_Level%d_At%02dPercent", s.index,
                      s.signal == SIGKILL ? "Kill" : "Term", s.level, int(s.fraction * 100));
    return name;
}

std::string stop_name(const ::testing::TestParamInfo<Stop>& info) { return stop_label(info.param); }

void PrintTo(const Stop& s, std::ostream* os) { *os << stop_label(s); }

// Lets the run go on to about s.fraction of the way into level s.level;
// false when it ended before the level began.
bool run_into_level(LiveRun& run, const Stop& s) {
    if (!run.wait_for_report(s.level - 1)) return false;
    // Each level takes about twice as long as the one before.
    const auto previous = run.report_time(s.level - 1) - run.report_time(s.level - 2);
    run.pump_for(std::chrono::duration_cast<std::chrono::nanoseconds>(2 * s.fraction * previous));
    return true;
}

class StoppedRun : public Fault, public ::testing::WithParamInterface<Stop> {};

// After the stop, prev.txt is the last reported level, or the one after it
// when the stop fell between that level's rename and its report.
TEST_P(StoppedRun, LeavesTheLastReportedLevelOrTheOneAfter) {
    const Stop& s = GetParam();
    LiveRun run(binary, options());
    int renamed = 0;  // a level known to be renamed and unreported at the stop
    if (s.at_rename) {
        renamed = hold_after_rename(run, s.level);
        ASSERT_GE(renamed, s.level) << run.err();
    } else {
        ASSERT_TRUE(run_into_level(run, s)) << run.err();
    }
    run.stop(s.signal);
    RunResult r = run.finish();
    ASSERT_EQ(r.signal, s.signal) << "status " << r.status << ": " << r.err;
    EXPECT_EQ(r.err, "");
    const int reported = run.reported();
    EXPECT_TRUE(reports_exactly(r.out, reported));
    if (renamed) {
        EXPECT_EQ(reported, renamed - 1);
        EXPECT_TRUE(holds_level(at("prev.txt"), renamed));
    } else {
        const int held = level_held(at("prev.txt"), {reported, reported + 1});
        EXPECT_NE(held, 0) << "prev.txt is neither level " << reported << " nor " << reported + 1;
        std::printf("stop %d: planned in level %d, came after the report of level %d, prev.txt holds level %d\n",
                    s.index, s.level, reported, held);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeded, StoppedRun, ::testing::ValuesIn(planned_stops()), stop_name);

// ------------------------------------------------------------ stale files

struct Stale {
    const char* name;
    void (*make)(const ScratchDir&);
};

void PrintTo(const Stale& st, std::ostream* os) { *os << st.name; }

void sparse_file(const std::string& path, off_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("cannot make " + path);
    ::close(fd);
}

class StaleFiles : public Fault, public ::testing::WithParamInterface<Stale> {};

TEST_P(StaleFiles, AreReplacedFromTheSeedOn) {
    GetParam().make(dir);
    LiveRun run(binary, options());
    const int held = hold_after_rename(run, 12);
    ASSERT_GE(held, 12) << run.err();
    EXPECT_TRUE(holds_level(at("prev.txt"), held));
    run.stop(SIGKILL);
    RunResult r = run.finish();
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(reports_exactly(r.out, held - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Contents, StaleFiles,
    ::testing::Values(
        Stale{"BothEmpty",
              [](const ScratchDir& d) {
                  write_file(d / "prev.txt", "");
                  write_file(d / "array.txt", "");
              }},
        // Valid records, more of them than any level the run writes here.
        Stale{"DeeperLevels",
              [](const ScratchDir& d) {
                  write_file(d / "prev.txt", reference_file(20));
                  write_file(d / "array.txt", reference_file(21));
              }},
        Stale{"SparseGigabytes",
              [](const ScratchDir& d) {
                  sparse_file(d / "prev.txt", off_t(3) << 30);
                  sparse_file(d / "array.txt", off_t(5) << 30);
              }},
        Stale{"NulBytesAndNoFinalLineFeed",
              [](const ScratchDir& d) {
                  write_file(d / "prev.txt", std::string(1 << 20, '\0'));
                  write_file(d / "array.txt", "123456789012345678901234567890");
              }},
        Stale{"WideRecordsAndJunk",
              [](const ScratchDir& d) {
                  std::string wide;
                  for (int i = 0; i < 1000; ++i) wide += "99999999999" + std::to_string(i) + "\n";
                  write_file(d / "prev.txt", wide);
                  write_file(d / "array.txt", "**********\n" + std::string(100000, 'z'));
              }},
        Stale{"OneByteEach",
              [](const ScratchDir& d) {
                  write_file(d / "prev.txt", "-");
                  write_file(d / "array.txt", "\n");
              }}),
    [](const ::testing::TestParamInfo<Stale>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ a file system that fills up

struct FillingDisk {
    const char* name;
    unsigned long long bytes;
};

void PrintTo(const FillingDisk& d, std::ostream* os) { *os << d.name; }

class FullFileSystem : public ::testing::TestWithParam<FillingDisk> {};

// The run stops at the first level that does not fit beside the one before:
// that one stays whole in prev.txt, the partial array.txt is gone and its
// space is free again.
TEST_P(FullFileSystem, StopsTheRunAndGivesTheSpaceBack) {
    const FillingDisk& disk = GetParam();
    SmallFileSystem fs(disk.bytes);
    if (!fs.mounted()) GTEST_SKIP() << fs.why();
    RunOptions opt;
    opt.dir = fs.path();
    opt.timeout_seconds = 300;
    LiveRun run(binary, opt);
    RunResult r = run.finish();
    const int kept = run.reported();
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(error_names(r.err, "array.txt", ENOSPC, kept + 1));
    EXPECT_NE(r.err.find("(array.txt removed)"), std::string::npos) << r.err;
    EXPECT_TRUE(reports_exactly(r.out, kept));
    ASSERT_LT(kept, deepest_reference);
    EXPECT_TRUE(holds_level(fs / "prev.txt", kept));
    EXPECT_FALSE(exists(fs / "array.txt"));
    EXPECT_GT(level_bytes(kept) + level_bytes(kept + 1), fs.total_bytes()) << "level " << kept + 1 << " would fit";
    // Nothing is left but prev.txt (in whole pages) and the directory.
    const unsigned long long page = 4096;
    const unsigned long long prev_pages = (level_bytes(kept) + page - 1) / page * page;
    EXPECT_GE(fs.free_bytes() + prev_pages + 4 * page, fs.total_bytes())
        << fs.free_bytes() << " bytes free of " << fs.total_bytes();
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, FullFileSystem,
                         ::testing::Values(FillingDisk{"OneMebibyte", 1ULL << 20},
                                           FillingDisk{"FortyMebibytes", 40ULL << 20}),
                         [](const ::testing::TestParamInfo<FillingDisk>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ stops in the middle of a streaming level

// Kills from a fixed seed in the largest levels the references check in
// full, where many pieces are read, expanded and written at once.
std::vector<Stop> mid_stream_stops() {
    std::mt19937 rng(0x57ea4);
    std::vector<Stop> stops;
    for (int i = 0; i < 10; ++i) {
        Stop s;
        s.index = i;
        s.signal = SIGKILL;
        s.level = std::uniform_int_distribution<int>(22, 24)(rng);
        s.at_rename = false;
        // Short of the level's end: even a late stop leaves the reports
        // within the references.
        s.fraction = std::uniform_real_distribution<double>(0.05, 0.8)(rng);
        stops.push_back(s);
    }
    return stops;
}

class StoppedMidStream : public Fault, public ::testing::WithParamInterface<Stop> {};

// prev.txt is a whole level, and what array.txt holds is the start of the
// next one: records reach it in order and only whole.
TEST_P(StoppedMidStream, LeavesAWholeLevelAndTheStartOfTheNext) {
    const Stop& s = GetParam();
    LiveRun run(binary, options());
    ASSERT_TRUE(run_into_level(run, s)) << run.err();
    run.stop(s.signal);
    RunResult r = run.finish();
    ASSERT_EQ(r.signal, s.signal) << "status " << r.status << ": " << r.err;
    EXPECT_EQ(r.err, "");
    const int reported = run.reported();
    EXPECT_TRUE(reports_exactly(r.out, reported));
    const int held = level_held(at("prev.txt"), {reported, std::min(reported + 1, deepest_reference)});
    ASSERT_NE(held, 0) << "prev.txt is neither level " << reported << " nor " << reported + 1;
    if (exists(at("array.txt")) && held < deepest_reference) {
        const std::string partial = read_file(at("array.txt"));
        const std::string next = reference_file(held + 1);
        EXPECT_TRUE(partial.size() <= next.size() && next.compare(0, partial.size(), partial) == 0)
            << "array.txt (" << partial.size() << " bytes) is not the start of level " << held + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeded, StoppedMidStream, ::testing::ValuesIn(mid_stream_stops()), stop_name);
