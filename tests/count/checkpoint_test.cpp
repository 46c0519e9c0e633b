// SPDX-License-Identifier: BSD-2-Clause
// prefix4free-count's checkpoints, stops by signal and --double-check: the
// built program killed at random moments and resumed until it finishes must
// print what an uninterrupted run prints; damaged or foreign checkpoints are
// never used; the second pass of --double-check counts the same values.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdint>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "count/checkpoint.hpp"
#include "count/digest.hpp"
#include "count_app/double_check.hpp"
#include "count/kernels/kernel.hpp"
#include "count/key_value_text.hpp"
#include "count_app/output.hpp"
#include "count/partial_result.hpp"
#include "count/count_levels.hpp"
#include "count/subtrees.hpp"
#include "common/failure.hpp"
#include "count_support.hpp"
#include "test_support.hpp"

using namespace prefix4free;
using namespace prefix4free::counter;
using namespace prefix4free::count_app;

using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

namespace {

const std::string count_binary = PREFIX4FREE_COUNT_BINARY;

struct Outcome {
    int status = -1;  // exit status, -1 when ended by a signal
    int signal = 0;
    std::string out, err;
};

// One run of the counter in dir. Standard error goes to a pipe, or to a
// pseudo-terminal when on_terminal is set.
class Counter {
public:
    Counter(const std::string& dir, const std::vector<std::string>& args, bool on_terminal = false) {
        int out[2], err[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::string terminal_name;
        if (on_terminal) {
            err[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (err[0] < 0 || ::grantpt(err[0]) != 0 || ::unlockpt(err[0]) != 0)
                throw std::runtime_error("no pseudo-terminal");
            terminal_name = ::ptsname(err[0]);
        } else if (::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        std::vector<char*> argv{const_cast<char*>(count_binary.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            int e = on_terminal ? ::open(terminal_name.c_str(), O_RDWR | O_NOCTTY) : err[1];
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            ::dup2(out[1], 1);
            ::dup2(e, 2);
            ::alarm(120);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (!on_terminal) ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        terminal_ = on_terminal;
    }
    ~Counter() {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            finish();
        }
    }
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

    // Waits up to span for the program to end by itself; true if it did.
    bool ends_within(std::chrono::microseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        for (;;) {
            pump(0);
            siginfo_t info{};
            if (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
                return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    // Waits until standard error holds text; false if the program ended first.
    bool wait_for_err(const std::string& text) {
        while (err_text_.find(text) == std::string::npos)
            if (ends_within(std::chrono::milliseconds(5))) return err_text_.find(text) != std::string::npos;
        return true;
    }
    // Waits until the program has its handler for sig in place.
    bool wait_until_catching(int sig) {
        for (;;) {
            std::istringstream status(read_file("/proc/" + std::to_string(pid_) + "/status"));
            for (std::string line; std::getline(status, line);)
                if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1)
                    return true;
            if (ends_within(std::chrono::milliseconds(1))) return false;
        }
    }
    void signal(int sig) { ::kill(pid_, sig); }

    Outcome finish() {
        int st = 0;
        // Read while waiting: a partial result is larger than a pipe holds.
        for (;;) {
            const pid_t got = ::waitpid(pid_, &st, WNOHANG);
            if (got == pid_ || (got < 0 && errno != EINTR)) break;
            if (!pump(10)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        reaped_ = true;
        // A terminal stays open after the child ends: drain what is there.
        while (pump(terminal_ ? 0 : -1)) {
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
        out_ = err_ = -1;
        Outcome r;
        r.out = out_text_;
        r.err = err_text_;
        if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
        if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
        return r;
    }

private:
    // Reads what has come; false once both streams are closed or, with
    // wait_ms 0, nothing is there.
    bool pump(int wait_ms) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        std::string* into[2] = {&out_text_, &err_text_};
        int* fd[2] = {&out_, &err_};
        if (out_ < 0 && err_ < 0) return false;
        int n = ::poll(fds, 2, wait_ms);
        if (n <= 0) return n < 0 && errno == EINTR;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                into[i]->append(buf, std::size_t(got));
            } else {
                ::close(*fd[i]);
                *fd[i] = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool terminal_ = false;
    bool reaped_ = false;
    std::string out_text_, err_text_;
};

Outcome run_counter(const std::string& dir, const std::vector<std::string>& args) {
    return Counter(dir, args).finish();
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// What an uninterrupted run of args prints, and with what status.
Outcome plain_run(const std::vector<std::string>& args) {
    ScratchDir dir;
    return run_counter(dir.path(), args);
}

bool is_one_line_message(const std::string& err) {
    return err.rfind("prefix4free-count: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// ------------------------------------------------------------ kill and resume

// Which file is at path and when it was last written; empty when none.
std::string stamp(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "";
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_size);
}

// The shorter wall time of two uninterrupted runs of args.
std::chrono::microseconds quickest_run(const std::vector<std::string>& args) {
    auto best = std::chrono::microseconds::max();
    for (int i = 0; i < 2; ++i) {
        ScratchDir dir;
        const auto start = std::chrono::steady_clock::now();
        run_counter(dir.path(), args);
        best = std::min(best, std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - start));
    }
    return best;
}

struct KillCase {
    std::string name;
    std::vector<std::string> job;  // the count's options, without threads
    unsigned seed;
};

std::ostream& operator<<(std::ostream& os, const KillCase& c) { return os << c.name; }

class KillAndResume : public ::testing::TestWithParam<KillCase> {};

// Killed with SIGKILL after a random time, again and again, each time
// resumed with a random thread count, until a run gets to the end; saves
// come every few milliseconds, so many kills land inside one.
TEST_P(KillAndResume, ReportIsByteIdenticalToAnUninterruptedRun) {
    const KillCase& c = GetParam();
    const Outcome whole = plain_run(c.job);
    ASSERT_EQ(whole.status, 0) << whole.err;
    // The first few kills must come before even the quickest resumed run
    // (on the most threads) could get to the end, on this machine: six of
    // them together within that run's time, whatever the kernel's speed.
    constexpr int most_threads = 8;
    const auto quickest = quickest_run(with(c.job, {"--threads", std::to_string(most_threads)}));
    const int early_us = std::max(200, int(quickest.count() / 8));
    ScratchDir dir;
    const std::vector<std::string> args = with(c.job, {"--checkpoint", "ck", "--checkpoint-every", "0.003"});
    std::mt19937 random(c.seed);
    int kills = 0, kills_in_a_save = 0;
    // Kills come within longest_us; when one leaves the checkpoint as it
    // was (a slow disk makes a save take long), the next may come later.
    const int usual_longest_us = std::max(50000, int(quickest.count() / 2));
    int longest_us = usual_longest_us;
    constexpr int early_kills = 6;
    Outcome last;
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 300) << "no end after " << kills << " kills";
        const std::string before = read_file(dir / "ck");
        const std::string new_before = stamp(dir / "ck.new");
        const std::string threads = std::to_string(std::uniform_int_distribution<int>(1, most_threads)(random));
        Counter run(dir.path(), with(args, {"--threads", threads}));
        const int until_us = attempt < early_kills ? early_us : longest_us;
        const int from_us = std::min(1000, until_us / 2);
        const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(from_us, until_us)(random));
        if (run.ends_within(delay)) {
            last = run.finish();
            break;
        }
        run.signal(SIGKILL);
        const Outcome killed = run.finish();
        // Killed while writing a partial result larger than a pipe holds:
        // its count is saved whole, and the next run prints all of it.
        const bool cut_short = killed.signal == SIGKILL && !killed.out.empty() && killed.out.size() < whole.out.size();
        // It got to the end just before the kill, or printed its report
        // and was killed on its way out: either way the report is whole.
        if (!cut_short && (killed.signal == 0 || !killed.out.empty())) {
            last = killed;
            if (killed.signal == SIGKILL) last.status = 0;
            break;
        }
        ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
        if (!cut_short) {
            ASSERT_EQ(killed.out, "");
        }
        ++kills;
        // A new save written and not yet renamed, or the old one moved away.
        const std::string new_after = stamp(dir / "ck.new");
        if ((!new_after.empty() && new_after != new_before) || !exists(dir / "ck")) ++kills_in_a_save;
        const int slowest_us = std::max(4000000, usual_longest_us);
        longest_us = read_file(dir / "ck") == before ? std::min(2 * longest_us, slowest_us) : usual_longest_us;
    }
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(count_support::without_shared_kernel_note(last.err), "");
    EXPECT_TRUE(last.out == whole.out) << "the resumed report differs";
    EXPECT_GE(kills, early_kills - 1) << "too few kills to tell";
    RecordProperty("kills", kills);
    RecordProperty("kills_in_a_save", kills_in_a_save);
    std::cout << "[ killed   ] " << kills << " times (" << kills_in_a_save
              << " inside a save), then the report was byte-identical\n";
    // The checkpoint of a finished count answers at once with the same.
    const Outcome again = run_counter(dir.path(), with(args, {"--threads", "1"}));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(again.out == whole.out);
}

INSTANTIATE_TEST_SUITE_P(
    Count, KillAndResume,
    ::testing::Values(KillCase{"Level38", {"--levels", "38"}, 1},
                      KillCase{"Level40Shard1Of3", {"--levels", "40", "--shard", "1/3"}, 2},
                      KillCase{"Level36DoubleChecked", {"--levels", "36", "--double-check"}, 3}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; });

// ------------------------------------------------------------ stop by signal

struct StopCase {
    std::string name;
    int signal;
    bool checkpoint;
    bool terminal;
};

std::ostream& operator<<(std::ostream& os, const StopCase& c) { return os << c.name; }

class StopBySignal : public ::testing::TestWithParam<StopCase> {};

// Stopped once the count is well under way: it ends by the same signal
// after one line on standard error, having saved what was finished, and on
// a terminal with its status line cleared.
TEST_P(StopBySignal, SavesSaysSoAndEndsByTheSignal) {
    const StopCase& c = GetParam();
    // Long enough on one thread with the fastest kernel to be stopped half-way.
    const std::vector<std::string> job = {"--levels", "40"};
    ScratchDir dir;
    std::vector<std::string> args = with(job, {"--threads", "1"});
    if (c.checkpoint) args = with(args, {"--checkpoint", "ck", "--checkpoint-every", "0.01"});
    Counter run(dir.path(), args, c.terminal);
    ASSERT_TRUE(run.wait_until_catching(c.signal)) << "ended before the signal";
    if (c.terminal) {
        ASSERT_TRUE(run.wait_for_err(" nodes/s")) << "no status line";
    }
    // Under way: something finished, or at least a moment of counting.
    while (c.checkpoint && read_file(dir / "ck").find("\ndone ") == std::string::npos) {
        ASSERT_FALSE(run.ends_within(std::chrono::milliseconds(1))) << "ended before the signal";
    }
    ASSERT_FALSE(run.ends_within(std::chrono::milliseconds(100))) << "ended before the signal";
    run.signal(c.signal);
    const Outcome stopped = run.finish();
    EXPECT_EQ(stopped.signal, c.signal) << stopped.err;
    EXPECT_EQ(stopped.out, "");
    std::string err = stopped.err;
    if (c.terminal) {
        // The terminal ends lines with a carriage return too.
        for (std::size_t at; (at = err.find("\r\n")) != std::string::npos;) err.erase(at, 1);
        // The status line, then blanks over it (and over an echoed ^C)
        // between carriage returns, then the message.
        const std::size_t end = err.rfind("\r");
        ASSERT_NE(end, std::string::npos) << err;
        const std::size_t begin = err.rfind('\r', end - 1);
        ASSERT_NE(begin, std::string::npos) << err;
        EXPECT_EQ(err.find_first_not_of(' ', begin + 1), end) << "status line not erased";
        err = err.substr(end + 1);
    }
    const std::string name = c.signal == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_TRUE(is_one_line_message(err)) << err;
    EXPECT_NE(err.find("stopped by " + name), std::string::npos) << err;
    if (!c.checkpoint) {
        EXPECT_NE(err.find("nothing saved"), std::string::npos) << err;
        return;
    }
    EXPECT_NE(err.find("saved ck ("), std::string::npos) << err;
    EXPECT_NE(read_file(dir / "ck").find("\ndone 0 "), std::string::npos) << "nothing finished was saved";
    // Resumed with another thread count (each option may be given once).
    const Outcome resumed = run_counter(dir.path(), with(job, {"--threads", "8", "--checkpoint", "ck"}));
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(resumed.out == plain_run(job).out);
}

INSTANTIATE_TEST_SUITE_P(Count, StopBySignal,
                         ::testing::Values(StopCase{"TermWithCheckpoint", SIGTERM, true, false},
                                           StopCase{"IntWithCheckpointOnATerminal", SIGINT, true, true},
                                           StopCase{"IntWithoutCheckpointOnATerminal", SIGINT, false, true},
                                           StopCase{"TermWithoutCheckpoint", SIGTERM, false, false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// ------------------------------------------------------------ damaged and foreign checkpoints

const std::vector<std::string> small_job = {"--levels", "30", "--threads", "2"};

CountJob small_count() {
    CountJob job;
    job.last_level = 30;
    job.split_level = default_split_level(30);
    job.threads = 2;
    return job;
}

// The first half of small_job's subtrees finished, their counts from the
// walker itself.
FinishedSubtrees half_done() { return count_support::first_half_done(small_count()); }

// A checkpoint of small_job with the first half of its subtrees finished,
// plus extra on the last level.
std::string half_done_checkpoint(std::uint64_t extra = 0) {
    FinishedSubtrees f = half_done();
    f.counts[30] += extra;
    return format_checkpoint(make_plan(small_count()), f);
}

// The finished half is taken from the checkpoint, not counted again: what
// the checkpoint says shows in the report.
TEST(CountCheckpoint, HalfDoneCheckpointIsResumedNotCountedAgain) {
    ScratchDir dir;
    write_file(dir / "ck", half_done_checkpoint(1000));
    const Outcome r = run_counter(dir.path(), with(small_job, {"--checkpoint", "ck"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    LevelCounts want = count_levels(small_count());
    want[30] += 1000;
    EXPECT_TRUE(r.out == report_text(want, 30));
    EXPECT_NE(read_file(dir / "ck.prev"), "") << "the save before was not kept";
    EXPECT_NE(read_file(dir / "ck").find("runs 1\ndone 0 " + std::to_string(make_plan(small_count()).subtrees().size()) + "\n"),
              std::string::npos)
        << read_file(dir / "ck");
}

TEST(CountCheckpoint, CheckpointOfAnotherJobIsRefusedNamingWhatDiffers) {
    struct Case {
        std::vector<std::string> other;
        std::string differs;
    };
    const Case cases[] = {
        {{"--levels", "31"}, "last level 30, not 31"},
        {{"--levels", "30", "--shard", "1/2"}, "shard 0/1, not 1/2"},
        {{"--levels", "45"}, "split level 16, not 24"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_file(dir / "ck", half_done_checkpoint());
        const std::string before = read_file(dir / "ck");
        const std::string new_before = stamp(dir / "ck.new");
        const Outcome r = run_counter(dir.path(), with(c.other, {"--checkpoint", "ck"}));
        EXPECT_EQ(r.status, 2) << c.differs;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
        EXPECT_EQ(r.err.rfind("prefix4free-count: ck: checkpoint of another count", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.differs), std::string::npos) << r.err;
        EXPECT_EQ(read_file(dir / "ck"), before) << "refused, yet changed";
    }
}

struct Damage {
    std::string name;
    std::string (*damage)(std::string);
    std::string reason;  // in the message
};

std::ostream& operator<<(std::ostream& os, const Damage& d) { return os << d.name; }

const Damage damages[] = {
    {"CutShort", [](std::string s) { return s.substr(0, s.size() / 2); }, "cut short"},
    {"CutInTheChecksum", [](std::string s) { return s.substr(0, s.size() - 5); }, "cut short"},
    {"FlippedByteInACount",
     [](std::string s) {
         s[s.find("count 30 ") + 10] ^= 1;
         return s;
     },
     "checksum does not match"},
    {"FlippedByteInTheChecksum",
     [](std::string s) {
         s[s.size() - 3] ^= 1;
         return s;
     },
     "checksum does not match"},
    {"Empty", [](std::string) { return std::string(); }, "empty"},
};

class DamagedCheckpoint : public ::testing::TestWithParam<Damage> {};

// With no sound save beside it, a damaged checkpoint stops the program
// before it counts, and is left as it was.
TEST_P(DamagedCheckpoint, AloneIsRefusedAndLeftAsItWas) {
    ScratchDir dir;
    const std::string damaged = GetParam().damage(half_done_checkpoint());
    write_file(dir / "ck", damaged);
    const Outcome r = run_counter(dir.path(), with(small_job, {"--checkpoint", "ck"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
    EXPECT_EQ(r.err.rfind("prefix4free-count: ck: damaged checkpoint (", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / "ck"), damaged);
    EXPECT_FALSE(exists(dir / "ck.prev"));
}

// With a sound previous save, the program says it passes over the damaged
// one and resumes from the previous.
TEST_P(DamagedCheckpoint, WithASoundPreviousSaveResumesFromThatOne) {
    ScratchDir dir;
    const std::string sound = half_done_checkpoint();
    write_file(dir / "ck", GetParam().damage(sound));
    write_file(dir / "ck.prev", sound);
    const Outcome r = run_counter(dir.path(), with(small_job, {"--checkpoint", "ck"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
    EXPECT_NE(r.err.find("ck: damaged checkpoint ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("resuming from ck.prev"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out == plain_run(small_job).out);
    // The sound save stayed until a sounder one replaced the damaged file.
    EXPECT_NE(read_file(dir / "ck.prev").find("checkpoint"), std::string::npos);
}

TEST_P(DamagedCheckpoint, AsThePreviousSaveBesideAMissingOneIsRefused) {
    ScratchDir dir;
    write_file(dir / "ck.prev", GetParam().damage(half_done_checkpoint()));
    const Outcome r = run_counter(dir.path(), with(small_job, {"--checkpoint", "ck"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
    EXPECT_NE(r.err.find("ck.prev: damaged checkpoint ("), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir / "ck"));
}

INSTANTIATE_TEST_SUITE_P(Count, DamagedCheckpoint, ::testing::ValuesIn(damages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

TEST(CountCheckpoint, BothSavesDamagedIsRefusedNamingBoth) {
    ScratchDir dir;
    const std::string sound = half_done_checkpoint();
    write_file(dir / "ck", sound.substr(0, 20));
    write_file(dir / "ck.prev", sound.substr(0, 30));
    const Outcome r = run_counter(dir.path(), with(small_job, {"--checkpoint", "ck"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
    EXPECT_NE(r.err.find("ck: damaged"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("so is ck.prev"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / "ck"), sound.substr(0, 20));
}

// The previous save alone (a kill between the two renames of a save) is
// resumed from without a word.
TEST(CountCheckpoint, PreviousSaveAloneIsResumedFrom) {
    ScratchDir dir;
    write_file(dir / "ck.prev", half_done_checkpoint());
    write_file(dir / "ck.new", "half a save");
    const Outcome r = run_counter(dir.path(), with(small_job, {"--checkpoint", "ck"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == plain_run(small_job).out);
}

TEST(CountCheckpoint, UnwritablePlaceIsRefusedBeforeCounting) {
    ScratchDir dir;
    write_file(dir / "file", "");
    ::mkdir((dir / "locked").c_str(), 0500);
    std::vector<std::string> places = {"no-such-dir/ck", "file/ck"};
    // Root writes into a directory without write permission all the same.
    if (::access((dir / "locked").c_str(), W_OK) != 0) places.push_back("locked/ck");
    for (const std::string& place : places) {
        const Outcome r = run_counter(dir.path(), {"--levels", "40", "--checkpoint", place});
        EXPECT_EQ(r.status, 2) << place;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
        EXPECT_NE(r.err.find(place + ": cannot save the checkpoint: cannot create " + place + ".new: "),
                  std::string::npos)
            << r.err;
    }
}

TEST(CountCheckpoint, UnreadableCheckpointIsRefused) {
    ScratchDir dir;
    ::mkdir((dir / "ck").c_str(), 0700);
    const Outcome r = run_counter(dir.path(), with(small_job, {"--checkpoint", "ck"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
    EXPECT_NE(r.err.find("ck: cannot read the checkpoint"), std::string::npos) << r.err;
}

TEST(CountCheckpoint, BadCheckpointOptionsAreRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"--checkpoint"},
        {"--checkpoint="},
        {"--checkpoint-every", "1"},
        {"--checkpoint", "ck", "--checkpoint-every", "0"},
        {"--checkpoint", "ck", "--checkpoint-every", "-1"},
        {"--checkpoint", "ck", "--checkpoint-every", "1e3"},
        {"--checkpoint", "ck", "--checkpoint-every", "inf"},
        {"--checkpoint", "ck", "--checkpoint-every", "."},
        {"--checkpoint", "ck", "--checkpoint-every", "1.2.3"},
        {"--checkpoint", "ck", "--merge", "x"},
        {"--double-check=yes"},
        {"--double-check", "--merge", "x"},
    };
    for (const auto& args : cases) {
        const Outcome r = plain_run(args);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
    }
}

// ------------------------------------------------------------ double check

LevelCounts counted(const CountJob& job) { return count_levels(job); }

// The second pass counts the same values of the same shard as the first,
// from other roots, down to the smallest counts.
TEST(CountDoubleCheck, SecondPassCountsTheSameAsTheFirst) {
    for (int last : {2, 7, 8, 9, 12, 20, 21, 22, 24}) {
        for (std::uint64_t shards : {1, 3}) {
            for (std::uint64_t shard = 0; shard < shards; ++shard) {
                CountJob job;
                job.last_level = last;
                job.split_level = default_split_level(last);
                job.shard = shard;
                job.shards = shards;
                job.threads = 3;
                const CountJob check = checking_plan(make_plan(job)).job();
                EXPECT_EQ(check.split_level, job.split_level + 1);
                EXPECT_NE(check.window_words, job.window_words);
                if (kernels_here().size() > 1) {
                    EXPECT_NE(check.kernel, job.kernel);
                }
                EXPECT_EQ(counted(check), counted(job)) << "level " << last << ", shard " << shard << " of " << shards;
                EXPECT_EQ(disagreement(counted(check), counted(job), last), "");
            }
        }
    }
}

TEST(CountDoubleCheck, DisagreementNamesTheFirstLevelThatDiffers) {
    LevelCounts a{}, b{};
    a[5] = 7;
    b[5] = 8;
    a[9] = 1;
    EXPECT_EQ(disagreement(a, b, 9), "the two passes disagree on 2 levels, first on level 5: 7 against 8");
    EXPECT_EQ(disagreement(a, b, 4), "");
}

TEST(CountDoubleCheck, ReportsWhatAPlainCountReports) {
    for (const auto& job : std::vector<std::vector<std::string>>{{"--levels", "28"},
                                                                 {"--levels", "27", "--shard", "2/5"},
                                                                 {"--levels", "12"}}) {
        const Outcome plain = plain_run(job);
        const Outcome checked = plain_run(with(job, {"--double-check"}));
        EXPECT_EQ(checked.status, 0) << checked.err;
        EXPECT_EQ(count_support::without_shared_kernel_note(checked.err), "");
        // A partial result says that it was double-checked, and nothing else differs.
        std::string expected = plain.out;
        if (const std::size_t at = expected.find("\ndouble-checked 0\n"); at != std::string::npos) {
            expected.replace(at, 18, "\ndouble-checked 1\n");
            const std::size_t sum = expected.rfind(checksum_word);
            expected = expected.substr(0, sum) + checksum_line(expected.substr(0, sum));
        }
        EXPECT_TRUE(checked.out == expected) << job[1];
    }
}

// The kernels a JSON output names under key, as its one-line list.
std::string json_list(const std::string& json, const std::string& key) {
    const std::size_t at = json.find("\"" + key + "\": [");
    if (at == std::string::npos) return "";
    const std::size_t open = json.find('[', at);
    return json.substr(open, json.find(']', open) + 1 - open);
}

// A first pass counted (to its end, or half by one kernel and the rest by
// another) and then double-checked with the default kernel: the check pass
// counts with none of the kernels the first pass's checkpoint records, or
// says on standard error that no other kernel runs here.
TEST(CountDoubleCheck, CheckPassAvoidsEveryKernelTheFirstPassRecorded) {
    const std::vector<Kernel> here = kernels_here();
    const std::string fastest = kernel_name(fastest_kernel());
    struct FirstPass {
        std::string name;
        std::vector<std::string> kernels;  // run one after the other, the first stopped half way
    };
    std::vector<FirstPass> cases;
    for (Kernel k : here) cases.push_back({kernel_name(k), {kernel_name(k)}});
    if (here.size() >= 2)
        cases.push_back({"ResumedByAnother", {kernel_name(here[0]), kernel_name(here[1])}});
    for (const FirstPass& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        if (c.kernels.size() == 1) {
            ASSERT_EQ(run_counter(dir.path(), with(small_job, {"--kernel", c.kernels[0], "--checkpoint", "ck"})).status, 0);
        } else {
            CountJob job = small_count();
            const FinishedSubtrees half = count_support::first_half_done(job);
            CountedBy by;
            by.add(c.kernels[0]);
            write_file(dir / "ck", format_checkpoint(make_plan(job), half, by));
            ASSERT_EQ(run_counter(dir.path(), with(small_job, {"--kernel", c.kernels[1], "--checkpoint", "ck"})).status, 0);
        }
        const Outcome r = run_counter(dir.path(), with(small_job, {"--checkpoint", "ck", "--double-check", "--format", "json"}));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string first = json_list(r.out, "kernels"), check = json_list(r.out, "check_kernels");
        std::vector<std::string> used = c.kernels;
        used.push_back(fastest);
        std::size_t free_kernels = 0;
        for (Kernel k : here) free_kernels += std::find(used.begin(), used.end(), kernel_name(k)) == used.end();
        for (const std::string& k : c.kernels) EXPECT_NE(first.find("\"" + k + "\""), std::string::npos) << first;
        if (free_kernels > 0) {
            for (const std::string& k : used) EXPECT_EQ(check.find("\"" + k + "\""), std::string::npos) << check;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find("--double-check: no kernel that counted none of the first pass runs here"),
                      std::string::npos)
                << r.err;
            EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
        }
    }
}

// A second pass that finds other counts: here a finished checkpoint of the
// second pass with one count off by one, as a faulty machine might leave.
TEST(CountDoubleCheck, DisagreementExitsWithStatus3AndBothResults) {
    ScratchDir dir;
    CountJob job;
    job.last_level = 30;
    job.split_level = default_split_level(30);
    const Plan check = checking_plan(make_plan(job));
    const std::vector<std::uint64_t> mine = check.subtrees();
    FinishedSubtrees f;
    f.done.assign(mine.size(), 1);
    f.counts = counted(check.job());
    for (int d = 0; d <= check.dealt_level(); ++d) f.counts[std::size_t(d)] = 0;  // counted apart by shard 0
    ++f.counts[27];
    write_file(dir / "ck.check", format_checkpoint(check, f));
    const Outcome r = run_counter(dir.path(), with(small_job, {"--checkpoint", "ck", "--double-check"}));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("first pass (split 16, kernel "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("):\nprefix4free-count partial " + std::to_string(config::shard_format_version) + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("second pass (split 17, shards dealt at 16, kernel "), std::string::npos) << r.err;
    const std::string level27 = "count 27 " + std::to_string(counted(job)[27]);
    EXPECT_NE(r.err.find(level27 + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("count 27 " + std::to_string(counted(job)[27] + 1) + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("prefix4free-count: --double-check: the two passes disagree on 1 level, first on level 27"),
              std::string::npos)
        << r.err;
}

// ------------------------------------------------------------ saves that fail or meet links

struct SaveFault {
    std::string name;
    // Breaks the next save in dir; false when a save under way was in the
    // way (its new file stood where the directory goes), to be tried again.
    bool (*make)(const std::string& dir);
};

std::ostream& operator<<(std::ostream& os, const SaveFault& f) { return os << f.name; }

const SaveFault save_faults[] = {
    {"DirectoryAtNew", [](const std::string& dir) { return ::mkdir((dir + "/ck.new").c_str(), 0700) == 0; }},
    {"NonEmptyDirectoryAtNew",
     [](const std::string& dir) {
         if (::mkdir((dir + "/ck.new").c_str(), 0700) != 0) return false;
         write_file(dir + "/ck.new/x", "x");
         return true;
     }},
    {"ReadOnlyDirectory", [](const std::string& dir) { return ::chmod(dir.c_str(), 0500) == 0; }},
};

class FailingSave : public ::testing::TestWithParam<SaveFault> {};

// A periodic save that fails mid-run ends the count with one line and
// status 2, the workers stopped in order, the last sound save kept.
TEST_P(FailingSave, MidRunEndsWithAMessageAndKeepsTheLastSave) {
    ScratchDir dir;
    const std::string place = dir / "d";
    ::mkdir(place.c_str(), 0700);
    if (GetParam().name == "ReadOnlyDirectory" && ::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only directory";
    Counter run(dir.path(), {"--levels", "40", "--kernel", "portable", "--threads", "2", "--checkpoint", "d/ck",
                             "--checkpoint-every", "0.01"});
    while (read_file(place + "/ck").find("\ndone ") == std::string::npos)
        ASSERT_FALSE(run.ends_within(std::chrono::milliseconds(1))) << "ended before the fault";
    while (!GetParam().make(place))
        ASSERT_FALSE(run.ends_within(std::chrono::microseconds(100))) << "ended before the fault";
    const Outcome r = run.finish();
    ::chmod(place.c_str(), 0700);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
    EXPECT_NE(r.err.find("d/ck: cannot save the checkpoint: "), std::string::npos) << r.err;
    CountJob job;
    job.last_level = 40;
    job.split_level = default_split_level(40);
    const Checkpoint kept(place + "/ck", make_plan(job));  // throws when no sound save is there
    EXPECT_GT(kept.resumed().done_count(), 0u);
}

// A count that finished is printed even when its last save fails: the
// report on standard output, then one line that the checkpoint was not
// updated, and status 2; the save before it stays.
TEST_P(FailingSave, AtTheEndStillPrintsTheCount) {
    ScratchDir dir;
    const std::string place = dir / "d";
    ::mkdir(place.c_str(), 0700);
    if (GetParam().name == "ReadOnlyDirectory" && ::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only directory";
    const std::vector<std::string> job = {"--levels", "36", "--kernel", "portable", "--threads", "2"};
    // No save between the first, before any counting, and the last.
    Counter run(dir.path(), with(job, {"--checkpoint", "d/ck", "--checkpoint-every", "1000000000"}));
    while (!exists(place + "/ck")) ASSERT_FALSE(run.ends_within(std::chrono::microseconds(100))) << "ended early";
    ASSERT_TRUE(GetParam().make(place));
    const Outcome r = run.finish();
    ::chmod(place.c_str(), 0700);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(r.out == plain_run(job).out) << "the report was not printed whole";
    EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
    EXPECT_EQ(r.err.rfind("prefix4free-count: d/ck: cannot save the checkpoint: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("the checkpoint was not updated"), std::string::npos) << r.err;
    CountJob counted;
    counted.last_level = 36;
    counted.split_level = default_split_level(36);
    EXPECT_EQ(Checkpoint(place + "/ck", make_plan(counted)).resumed().done_count(), 0u) << "not the save before the last";
}

INSTANTIATE_TEST_SUITE_P(Count, FailingSave, ::testing::ValuesIn(save_faults),
                         [](const ::testing::TestParamInfo<SaveFault>& info) { return info.param.name; });

struct SavesOfBothPasses {
    std::string name;
    // Makes the check pass's first save fail too (a directory at its new
    // file), after the first pass's last save failed.
    bool check_pass_cannot_start;
};

std::ostream& operator<<(std::ostream& os, const SavesOfBothPasses& c) { return os << c.name; }

class FailedLastSaveOfTheFirstPass : public ::testing::TestWithParam<SavesOfBothPasses> {};

// Under a file-size limit that a start save fits and a finished one does
// not, the first pass of --double-check cannot save its end. Its counts are
// then never lost to the check pass: that one counts on through failed
// saves of its own, the report is printed, every failed save is named on
// one line (status 2), and no part of a save is left to fill the disk.
TEST_P(FailedLastSaveOfTheFirstPass, TheCheckedCountIsPrintedAndBothFailuresTold) {
    ScratchDir dir;
    if (GetParam().check_pass_cannot_start) {
        ::mkdir((dir / "ck.check.new").c_str(), 0700);
        write_file(dir / "ck.check.new/x", "x");
    }
    const std::vector<std::string> job = {"--levels", "30", "--threads", "2"};
    Outcome r;
    {
        testing_support::FileSizeLimitHere limit(4096);
        r = run_counter(dir.path(), with(job, {"--checkpoint", "ck", "--double-check"}));
    }
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(r.out == plain_run(job).out) << "the report was not printed whole";
    // Told as the check pass starts, then once more with the other failure.
    std::string err = count_support::without_shared_kernel_note(r.err);
    const std::string first = "prefix4free-count: ck: cannot save the checkpoint: write error on ck.new: File too large";
    EXPECT_EQ(err.rfind(first + "; the first pass finished, but only in memory: the check pass counts on\n", 0), 0u)
        << err;
    err.erase(0, err.find('\n') + 1);
    EXPECT_TRUE(is_one_line_message(err)) << err;
    EXPECT_EQ(err.rfind(first + "; ck.check: cannot save the checkpoint: ", 0), 0u) << err;
    EXPECT_NE(err.find(GetParam().check_pass_cannot_start ? "cannot remove the stale ck.check.new: Is a directory"
                                                          : "write error on ck.check.new: File too large"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("the count finished and is printed"), std::string::npos) << err;
    EXPECT_FALSE(exists(dir / "ck.new")) << "a part of a save was left";
    if (!GetParam().check_pass_cannot_start) {
        EXPECT_FALSE(exists(dir / "ck.check.new")) << "a part of a save was left";
    }
}

INSTANTIATE_TEST_SUITE_P(Count, FailedLastSaveOfTheFirstPass,
                         ::testing::Values(SavesOfBothPasses{"CheckPassSavesFailAtTheEnd", false},
                                           SavesOfBothPasses{"CheckPassCannotSaveAtAll", true}),
                         [](const ::testing::TestParamInfo<SavesOfBothPasses>& info) { return info.param.name; });

// The case as it was met: on a 1 MB tmpfs a count to level 40 cannot save
// its finished passes, whose saves are larger. The first pass's part of a
// save goes at once, so the check pass can start; both passes' failures are
// told, the report is printed, and the disk is left as it was before the
// count (the start saves only).
TEST(CountDoubleCheck, OnASmallDiskTheFinishedPassesAreNotLost) {
    testing_support::SmallFileSystem fs(1 << 20);
    if (!fs.mounted()) GTEST_SKIP() << fs.why();
    const std::vector<std::string> job = {"--levels", "40", "--threads", "4"};
    const Outcome r = run_counter(fs.path(), with(job, {"--checkpoint", "ck", "--double-check"}));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(r.out == plain_run(job).out) << "the report was not printed whole";
    EXPECT_NE(r.err.find("ck: cannot save the checkpoint: write error on ck.new: No space left on device; "
                         "ck.check: cannot save the checkpoint: write error on ck.check.new: No space left on device; "
                         "the count finished and is printed"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(fs / "ck.new"));
    EXPECT_FALSE(exists(fs / "ck.check.new"));
    EXPECT_GT(fs.free_bytes(), fs.total_bytes() / 2) << "a part of a save holds the space";
}

struct LinkCase {
    std::string name;
    std::string at;  // the stale file, in j/
    bool symbolic;
};

std::ostream& operator<<(std::ostream& os, const LinkCase& c) { return os << c.name; }

class LinkAtNewFile : public ::testing::TestWithParam<LinkCase> {};

// A link left where a save writes its new file is replaced, never written
// through: the file behind it stays as it was.
TEST_P(LinkAtNewFile, IsReplacedNotWrittenThrough) {
    const LinkCase& c = GetParam();
    ScratchDir dir;
    write_file(dir / "p.txt", "precious\n");
    ::mkdir((dir / "j").c_str(), 0700);
    const std::string link = dir / ("j/" + c.at);
    ASSERT_EQ(c.symbolic ? ::symlink("../p.txt", link.c_str()) : ::link((dir / "p.txt").c_str(), link.c_str()), 0);
    const Outcome r = run_counter(dir.path(), {"--levels", "20", "--checkpoint", "j/ck", "--double-check"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_support::without_shared_kernel_note(r.err), "");
    EXPECT_EQ(read_file(dir / "p.txt"), "precious\n");
    EXPECT_NE(read_file(dir / "j/ck").find("prefix4free-count checkpoint"), std::string::npos);
    EXPECT_NE(read_file(dir / "j/ck.check").find("prefix4free-count checkpoint"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Count, LinkAtNewFile,
                         ::testing::Values(LinkCase{"SymbolicAtNew", "ck.new", true},
                                           LinkCase{"HardAtNew", "ck.new", false},
                                           LinkCase{"SymbolicAtCheckNew", "ck.check.new", true},
                                           LinkCase{"HardAtCheckNew", "ck.check.new", false}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

// ------------------------------------------------------------ two runs on one checkpoint

struct SecondRun {
    std::string name;
    std::vector<std::string> args;  // of the second run, beside a first on ck
    std::string held;               // what it says after "holds checkpoint "
    std::string link_to = "";       // made a hard link "hl" to, once it exists
};

std::ostream& operator<<(std::ostream& os, const SecondRun& c) { return os << c.name; }

class TwoRunsOnOneCheckpoint : public ::testing::TestWithParam<SecondRun> {};

// A second run on a checkpoint that a first one is saving to stops at
// once, saying so, and leaves the first run's saves alone.
TEST_P(TwoRunsOnOneCheckpoint, TheSecondIsRefusedAtOnce) {
    ScratchDir dir;
    ASSERT_EQ(::symlink("ck", (dir / "cklink").c_str()), 0);
    ::mkdir((dir / "d").c_str(), 0700);
    ASSERT_EQ(::symlink("../cklink", (dir / "d/linked").c_str()), 0);
    Counter first(dir.path(), {"--levels", "44", "--kernel", "portable", "--threads", "1", "--checkpoint", "ck",
                               "--double-check", "--checkpoint-every", "0.01"});
    while (!exists(dir / "ck")) ASSERT_FALSE(first.ends_within(std::chrono::milliseconds(1))) << "ended early";
    if (!GetParam().link_to.empty()) {
        // Another name of a file that the saves then rename on: ck.prev
        // appears with the second save.
        while (::link((dir / GetParam().link_to).c_str(), (dir / "hl").c_str()) != 0)
            ASSERT_FALSE(first.ends_within(std::chrono::milliseconds(1))) << "ended early";
        // Saves go on meanwhile: the link's file is no longer the newest.
        ASSERT_FALSE(first.ends_within(std::chrono::milliseconds(100))) << "ended early";
    }
    Counter second(dir.path(), GetParam().args);
    if (!second.ends_within(std::chrono::seconds(20))) {
        ADD_FAILURE() << "the second run counts along";
        return;
    }
    const Outcome r = second.finish();
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "prefix4free-count: another prefix4free-count holds checkpoint " + GetParam().held + "\n");
    EXPECT_FALSE(first.ends_within(std::chrono::milliseconds(50))) << "the first run was disturbed";
    first.signal(SIGKILL);
    first.finish();
    // The first run's lock ends with it.
    const Outcome after = run_counter(dir.path(), {"--levels", "20", "--checkpoint", "other"});
    EXPECT_EQ(after.status, 0) << after.err;
}

INSTANTIATE_TEST_SUITE_P(
    Count, TwoRunsOnOneCheckpoint,
    ::testing::Values(SecondRun{"SameCommand",
                                {"--levels", "44", "--kernel", "portable", "--threads", "1", "--checkpoint", "ck",
                                 "--double-check"},
                                "ck"},
                      SecondRun{"AnotherCount", {"--levels", "30", "--checkpoint", "ck"}, "ck"},
                      SecondRun{"OnTheSecondPassOnly", {"--levels", "44", "--checkpoint", "ck.check"}, "ck.check"},
                      SecondRun{"ThroughASymbolicLink", {"--levels", "44", "--checkpoint", "cklink"}, "cklink"},
                      SecondRun{"ThroughTwoLinks", {"--levels", "44", "--checkpoint", "d/linked"}, "d/linked"},
                      SecondRun{"ThroughADirectoryAndDots", {"--levels", "44", "--checkpoint", "d/../ck"}, "d/../ck"},
                      SecondRun{"ThroughAHardLink",
                                {"--levels", "44", "--kernel", "portable", "--threads", "1", "--checkpoint", "hl",
                                 "--double-check"},
                                "hl (its file hl, under another name)", "ck"},
                      SecondRun{"ThroughAHardLinkToThePreviousSave",
                                {"--levels", "44", "--kernel", "portable", "--threads", "1", "--checkpoint", "hl",
                                 "--double-check"},
                                "hl (its file hl, under another name)", "ck.prev"}),
    [](const ::testing::TestParamInfo<SecondRun>& info) { return info.param.name; });

// A checkpoint named by a symbolic link is the file the link leads to: that
// one is resumed, saved (the link stays a link) and locked.
TEST(CountCheckpoint, SymbolicLinkNamesTheCheckpointItLeadsTo) {
    ScratchDir dir;
    ::mkdir((dir / "d").c_str(), 0700);
    write_file(dir / "d/ck", half_done_checkpoint(1000));
    ASSERT_EQ(::symlink("d/ck", (dir / "cklink").c_str()), 0);
    const Outcome r = run_counter(dir.path(), with(small_job, {"--checkpoint", "cklink"}));
    EXPECT_EQ(r.status, 0) << r.err;
    LevelCounts want = count_levels(small_count());
    want[30] += 1000;
    EXPECT_TRUE(r.out == report_text(want, 30)) << "the half done was not resumed";
    struct stat st;
    ASSERT_EQ(::lstat((dir / "cklink").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "a save replaced the link";
    EXPECT_TRUE(exists(dir / "d/ck.lock"));
    EXPECT_TRUE(exists(dir / "d/ck.prev"));
    EXPECT_FALSE(exists(dir / "cklink.lock"));
    EXPECT_FALSE(exists(dir / "cklink.prev"));
    CountJob job = small_count();
    EXPECT_TRUE(Checkpoint(dir / "d/ck", make_plan(job)).complete());
}

// Once the first run has ended, its lock file is no obstacle.
TEST(CountCheckpoint, LockLeftByAnEndedRunIsTakenOver) {
    ScratchDir dir;
    const Outcome first = run_counter(dir.path(), with(small_job, {"--checkpoint", "ck"}));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(exists(dir / "ck.lock"));
    const Outcome again = run_counter(dir.path(), with(small_job, {"--checkpoint", "ck"}));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_TRUE(again.out == first.out);
}

// ------------------------------------------------------------ the second pass's checkpoint, read first

struct BadCheckFile {
    std::string name;
    void (*make)(const ScratchDir& dir);  // puts something unusable at ck.check
    std::string reason;                   // in the message
};

std::ostream& operator<<(std::ostream& os, const BadCheckFile& c) { return os << c.name; }

class BadSecondPassCheckpoint : public ::testing::TestWithParam<BadCheckFile> {};

// --double-check reads FILE.check before its first pass: one that cannot be
// used stops the count before any work, not after the whole first pass.
TEST_P(BadSecondPassCheckpoint, IsRefusedBeforeTheFirstPass) {
    ScratchDir dir;
    GetParam().make(dir);
    const Outcome r = run_counter(dir.path(), with(small_job, {"--checkpoint", "ck", "--double-check"}));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
    EXPECT_EQ(r.err.rfind("prefix4free-count: ck.check", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir / "ck")) << "the first pass ran";
}

INSTANTIATE_TEST_SUITE_P(
    Count, BadSecondPassCheckpoint,
    ::testing::Values(
        BadCheckFile{"SymbolicLinkToATextFile",
                     [](const ScratchDir& dir) {
                         write_file(dir / "notes.txt", "some notes\n");
                         ::symlink("notes.txt", (dir / "ck.check").c_str());
                     },
                     "damaged checkpoint"},
        BadCheckFile{"CheckpointOfTheFirstPass",
                     [](const ScratchDir& dir) { write_file(dir / "ck.check", half_done_checkpoint()); },
                     "checkpoint of another count"},
        BadCheckFile{"Directory", [](const ScratchDir& dir) { ::mkdir((dir / "ck.check").c_str(), 0700); },
                     "cannot read the checkpoint"}),
    [](const ::testing::TestParamInfo<BadCheckFile>& info) { return info.param.name; });

// ------------------------------------------------------------ counts that cannot be true

struct ImplausibleSave {
    std::string name;
    void (*change)(FinishedSubtrees& finished);
};

std::ostream& operator<<(std::ostream& os, const ImplausibleSave& c) { return os << c.name; }

class ImplausibleCheckpoint : public ::testing::TestWithParam<ImplausibleSave> {};

// A checkpoint whose checksum is right but whose counts cannot be true (one
// that would wrap, above a level's values, above twice the level before, at
// a level shard 0 counts apart, or more than its finished subtrees can
// hold) is refused, not resumed.
TEST_P(ImplausibleCheckpoint, IsRefusedNotResumed) {
    ScratchDir dir;
    FinishedSubtrees f = half_done();
    GetParam().change(f);
    write_file(dir / "ck", format_checkpoint(make_plan(small_count()), f));
    const Outcome r = run_counter(dir.path(), with(small_job, {"--checkpoint", "ck"}));
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
    EXPECT_EQ(r.err.rfind("prefix4free-count: ck: damaged checkpoint (", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("cannot be true"), std::string::npos) << r.err;
}

// small_job splits at 16: its first counted level below the split, 17, is
// checked against no level above it but the subtrees' 64 x 2 values each.
INSTANTIATE_TEST_SUITE_P(
    Count, ImplausibleCheckpoint,
    ::testing::Values(ImplausibleSave{"WouldWrap", [](FinishedSubtrees& f) { f.counts[30] = ~std::uint64_t(0); }},
                      ImplausibleSave{"AboveTheLevelsValues",
                                      [](FinishedSubtrees& f) { f.counts[30] = (1ull << 29) + 1; }},
                      ImplausibleSave{"AboveTwiceTheLevelBefore",
                                      [](FinishedSubtrees& f) { f.counts[30] = 2 * f.counts[29] + 1; }},
                      ImplausibleSave{"AtALevelCountedApart", [](FinishedSubtrees& f) { f.counts[10] = 1; }},
                      ImplausibleSave{"CountsWithNoSubtreeFinished",
                                      [](FinishedSubtrees& f) { f.done.assign(f.done.size(), 0); }},
                      ImplausibleSave{"AboveWhatTheFinishedSubtreesHold",
                                      [](FinishedSubtrees& f) { f.counts[17] = f.done_count() * 64 * 2 + 1; }}),
    [](const ::testing::TestParamInfo<ImplausibleSave>& info) { return info.param.name; });

struct PartChange {
    std::string name;
    std::string from, to;  // the line of the part of shard 1 of 2 to level 26 that starts with from, and its new text
    bool checksum_recomputed;
    int line;            // named in the message
    std::string reason;  // in the message
};

std::ostream& operator<<(std::ostream& os, const PartChange& c) { return os << c.name; }

// The part's text with from replaced by to, its checksum line recomputed
// when asked, as a forger would.
std::string changed_part(const std::string& part, const PartChange& c) {
    std::string text = part;
    const std::size_t at = text.find(c.from);
    if (at == std::string::npos) throw std::runtime_error("no '" + c.from + "' in the part");
    const std::size_t end = text.find('\n', at) + 1;
    text.replace(at, end - at, c.to.empty() ? "" : c.to + "\n");
    if (c.checksum_recomputed) {
        const std::size_t sum = text.rfind(checksum_word);
        text = text.substr(0, sum) + checksum_line(text.substr(0, sum));
    }
    return text;
}

class ChangedPart : public ::testing::TestWithParam<PartChange> {};

TEST_P(ChangedPart, IsRefusedByMergeNamingTheFileAndLine) {
    const PartChange& c = GetParam();
    ScratchDir dir;
    std::vector<std::string> merge = {"--merge"};
    for (int s : {0, 1}) {
        const Outcome part = plain_run({"--levels", "26", "--shard", std::to_string(s) + "/2"});
        ASSERT_EQ(part.status, 0) << part.err;
        const std::string name = "part-" + std::to_string(s);
        write_file(dir / name, s == 1 ? changed_part(part.out, c) : part.out);
        merge.push_back(name);
    }
    const Outcome r = run_counter(dir.path(), merge);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
    EXPECT_EQ(r.err.rfind("prefix4free-count: part-1: line " + std::to_string(c.line) + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
}

// Shard 1 of 2 of a count to 26 splits at 12: levels 2 to 12 are shard 0's.
// Level k is on line k + 4 (after the kernels on line 5), then the checks'
// four lines and the 12 subtrees' totals, "end" on 47, the checksum on 48.
INSTANTIATE_TEST_SUITE_P(
    Count, ChangedPart,
    ::testing::Values(
        PartChange{"CountSetToOne", "count 26 ", "count 26 1", false, 48, "checksum does not match"},
        PartChange{"LevelCountZeroed", "count 13 ", "count 13 0", false, 48, "checksum does not match"},
        PartChange{"ChecksumDropped", "checksum ", "", false, 48, "without its checksum line"},
        PartChange{"Largest63BitCount", "count 26 ", "count 26 9223372036854775807", true, 30, "above 2^25"},
        PartChange{"AboveTwiceTheLevelBefore", "count 20 ", "count 20 524288", true, 24,
                   "above twice the count of level 19"},
        PartChange{"ALevelOfShard0", "count 12 ", "count 12 5", true, 16, "not counted here"},
        PartChange{"LastLevelZeroed", "count 26 ", "count 26 0", true, 30,
                   "count 26 0 cannot be true: below the count of level 25 less that of level 22"},
        PartChange{"VersionOneWithoutChecksum", "prefix4free-count partial", "prefix4free-count partial 1", false,
                   1, "count this shard again"}),
    [](const ::testing::TestParamInfo<PartChange>& info) { return info.param.name; });

// count(k) >= count(k-1) - count(k-4) holds for every known count, and a
// count one below it is named, with both levels.
TEST(CountMerge, LowerBoundHoldsForTheKnownCountsAndNamesOneBelowIt) {
    LevelCounts counts{};
    int last = 1;
    for (std::uint64_t c : count_support::known_counts) counts[std::size_t(++last)] = c;
    EXPECT_EQ(below_lower_bound(counts, 2, last).level, 0);
    for (int k : {5, 6, 20, last}) {
        LevelCounts low = counts;
        low[std::size_t(k)] = counts[std::size_t(k - 1)] - (k == 5 ? 1 : counts[std::size_t(k - 4)]) - 1;
        const ImplausibleCount bad = below_lower_bound(low, 2, last);
        EXPECT_EQ(bad.level, k);
        EXPECT_NE(bad.why.find("below the count of level " + std::to_string(k - 1) + " less that of level " +
                               std::to_string(k - 4)),
                  std::string::npos)
            << bad.why;
        low[std::size_t(k)] += 1;
        EXPECT_EQ(below_lower_bound(low, 2, k).level, 0) << "the bound itself refused at level " << k;
    }
}

TEST(CountMerge, MergedCountsThatCannotBeTrueAreNamed) {
    LevelCounts counts{};
    counts[2] = 2;
    counts[3] = 4;
    counts[4] = 7;
    EXPECT_EQ(implausible_count(counts, 4, 0, 3).why, "");
    struct Case {
        int level;
        std::uint64_t count;
        int zero_through;
        std::string reason;
    };
    const Case cases[] = {
        {2, 3, 0, "count 2 3 cannot be true: above 2^1"},
        {4, 9, 0, "count 4 9 cannot be true: above 2^3"},
        {4, ~std::uint64_t(0), 0, "above 2^3"},
        {3, 1, 3, "count 2 2 cannot be true: level 2 is not counted here"},
    };
    for (const Case& c : cases) {
        LevelCounts changed = counts;
        changed[std::size_t(c.level)] = c.count;
        EXPECT_NE(implausible_count(changed, 4, c.zero_through, 3).why.find(c.reason), std::string::npos)
            << implausible_count(changed, 4, c.zero_through, 3).why;
    }
    counts[4] = 5;
    counts[3] = 2;
    EXPECT_EQ(implausible_count(counts, 4, 0, 3).why, "count 4 5 cannot be true: above twice the count of level 3");
    EXPECT_EQ(implausible_count(counts, 4, 0, 5).why, "") << "the rule of twice starts where asked";
}

// ------------------------------------------------------------ signals and special files

// SIGHUP, as from a closed ssh session, stops the count as SIGTERM does:
// what is finished saved, ended by the signal.
TEST(CountStop, HangupSavesAndEndsLikeTerminate) {
    ScratchDir dir;
    Counter run(dir.path(), {"--levels", "40", "--threads", "1", "--checkpoint", "ck", "--checkpoint-every", "0.01"});
    ASSERT_TRUE(run.wait_until_catching(SIGHUP)) << "ended before the signal";
    while (read_file(dir / "ck").find("\ndone ") == std::string::npos)
        ASSERT_FALSE(run.ends_within(std::chrono::milliseconds(1))) << "ended before the signal";
    run.signal(SIGHUP);
    const Outcome r = run.finish();
    EXPECT_EQ(r.signal, SIGHUP) << r.err;
    EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
    EXPECT_NE(r.err.find("stopped by SIGHUP: saved ck ("), std::string::npos) << r.err;
}

struct SpecialFile {
    std::string name;
    std::vector<std::string> args;  // run in a directory holding fifo and dev
    std::string reason;
};

std::ostream& operator<<(std::ostream& os, const SpecialFile& c) { return os << c.name; }

class SpecialFileInput : public ::testing::TestWithParam<SpecialFile> {};

// What the counter reads must be a regular file: a FIFO would block it
// forever (and a device never end), so it is refused at once.
TEST_P(SpecialFileInput, IsRefusedWithoutBlocking) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "ck.prev").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir / "dev").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fl.lock").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("elsewhere", (dir / "sl.lock").c_str()), 0);
    ::mkdir((dir / "dl.lock").c_str(), 0700);
    Counter run(dir.path(), GetParam().args);
    if (!run.ends_within(std::chrono::seconds(20))) {
        ADD_FAILURE() << "blocked";
        return;
    }
    const Outcome r = run.finish();
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
    EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Count, SpecialFileInput,
    ::testing::Values(
        SpecialFile{"FifoCheckpoint", {"--levels", "20", "--checkpoint", "fifo"}, "fifo: cannot read the checkpoint: not a regular file"},
        SpecialFile{"FifoPreviousSave", {"--levels", "20", "--checkpoint", "ck"}, "ck.prev: cannot read the checkpoint: not a regular file"},
        SpecialFile{"DeviceCheckpoint", {"--levels", "20", "--checkpoint", "dev"}, "dev: cannot read the checkpoint: not a regular file"},
        SpecialFile{"FifoLock", {"--levels", "20", "--checkpoint", "fl"}, "fl: cannot lock the checkpoint: fl.lock: not a regular file"},
        SpecialFile{"SymbolicLinkLock", {"--levels", "20", "--checkpoint", "sl"}, "sl: cannot lock the checkpoint: sl.lock: a symbolic link, not a regular file"},
        SpecialFile{"DirectoryLock", {"--levels", "20", "--checkpoint", "dl"}, "dl: cannot lock the checkpoint: dl.lock: "},
        SpecialFile{"FifoPart", {"--merge", "fifo"}, "fifo: not a regular file"},
        SpecialFile{"DevicePart", {"--merge", "dev"}, "dev: not a regular file"}),
    [](const ::testing::TestParamInfo<SpecialFile>& info) { return info.param.name; });

// A checkpoint name that cannot be one is refused before its lock is made:
// nothing is left beside a FIFO, a directory or a device, not even beside
// /dev/null (where root could make one).
TEST(CountCheckpoint, RefusedNameLeavesNoLockBesideIt) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "dir").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("/dev/null", (dir / "null").c_str()), 0);
    const bool null_lock_before = exists("/dev/null.lock");
    for (const char* name : {"fifo", "dir", "null", "/dev/null"}) {
        const Outcome r = run_counter(dir.path(), {"--levels", "20", "--checkpoint", name});
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(r.err, std::string("prefix4free-count: ") + name + ": cannot read the checkpoint: not a regular file\n");
        EXPECT_FALSE(exists(dir / (std::string(name) + ".lock"))) << name;
    }
    EXPECT_EQ(exists("/dev/null.lock"), null_lock_before);
}

// Every value the message gives as a bound is taken back as it is printed;
// exponents and the like stay refused.
TEST(CountCheckpoint, CheckpointEveryTakesTheRangeItsMessageGives) {
    const Outcome refused = plain_run({"--checkpoint", "ck", "--checkpoint-every", "0"});
    ASSERT_EQ(refused.status, 2);
    const std::string from = "seconds from ", to = " to ";
    const std::size_t a = refused.err.find(from);
    ASSERT_NE(a, std::string::npos) << refused.err;
    const std::size_t b = refused.err.find(to, a);
    const std::string low = refused.err.substr(a + from.size(), b - a - from.size());
    const std::string high = refused.err.substr(b + to.size(), refused.err.size() - 1 - b - to.size());
    struct Case {
        std::string seconds;
        int status;
    };
    const Case cases[] = {
        {low, 0}, {high, 0}, {"60", 0}, {"0.5", 0}, {"1000000000.0", 0},
        {"1000000001", 2}, {"0.0009", 2}, {"0.000999999999999999999999999", 2}, {"00.001000", 0},
        {"1000000000.0000000000000000001", 2}, {"0999999999.99999999999999999999", 0}, {"1e9", 2}, {"1E3", 2}, {"0x10", 2}, {"+5", 2}, {"nan", 2}, {"", 2},
    };
    for (const Case& c : cases) {
        const Outcome r = plain_run({"--levels", "12", "--checkpoint", "ck", "--checkpoint-every", c.seconds});
        EXPECT_EQ(r.status, c.status) << "'" << c.seconds << "': " << r.err;
    }
}

// ------------------------------------------------------------ what a new user sees

TEST(CountProgram, UnknownOptionPointsAtHelp) {
    const Outcome r = plain_run({"--levles", "20"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
    EXPECT_NE(r.err.find("'--levles'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
}

// On a terminal the status line says which pass of --double-check runs and,
// on a resumed run, how much the earlier run did.
TEST(CountProgram, StatusLineNamesThePassAndTheResume) {
    ScratchDir dir;
    Counter run(dir.path(), {"--levels", "34", "--threads", "1", "--kernel", "portable", "--double-check"}, true);
    EXPECT_TRUE(run.wait_for_err("pass 1 of 2: subtrees ")) << "no first pass named";
    run.signal(SIGKILL);
    run.finish();
    // Ten subtrees told done (with no counts: the run is stopped anyway) of
    // a count long enough to show its status line.
    CountJob job;
    job.last_level = 36;
    job.split_level = default_split_level(36);
    FinishedSubtrees f;
    f.done.assign(make_plan(job).subtrees().size(), 0);
    for (int k = 0; k < 10; ++k) f.done[std::size_t(k)] = 1;
    write_file(dir / "ck36", format_checkpoint(make_plan(job), f));
    const std::string done = "10 of " + std::to_string(f.done.size());
    Counter resumed(dir.path(), {"--levels", "36", "--threads", "1", "--kernel", "portable", "--checkpoint", "ck36"},
                    true);
    EXPECT_TRUE(resumed.wait_for_err("resumed with " + done + " subtrees done; subtrees ")) << "no resume told";
}

// ------------------------------------------------------------ sample checks and verified parts

// The text with its checksum line made again, as a forger would.
std::string resummed(const std::string& text) {
    const std::size_t sum = text.rfind(checksum_word);
    return text.substr(0, sum) + checksum_line(text.substr(0, sum));
}

// The text with delta added to the last number of the first line that
// starts with prefix.
std::string with_added(const std::string& text, const std::string& prefix, std::uint64_t delta) {
    const std::size_t at = text.find("\n" + prefix) + 1;
    if (at == 0) throw std::runtime_error("no line '" + prefix + "'");
    const std::size_t end = text.find('\n', at);
    const std::size_t number = text.rfind(' ', end) + 1;
    const std::uint64_t value = std::stoull(text.substr(number, end - number));
    return text.substr(0, number) + std::to_string(value + delta) + text.substr(end);
}

// The same for the number before the last: a subtree's total, before its
// digest.
std::string with_total_added(const std::string& text, const std::string& prefix, std::uint64_t delta) {
    const std::size_t at = text.find("\n" + prefix) + 1;
    if (at == 0) throw std::runtime_error("no line '" + prefix + "'");
    const std::size_t last = text.rfind(' ', text.find('\n', at));
    const std::size_t number = text.rfind(' ', last - 1) + 1;
    const std::uint64_t value = std::stoull(text.substr(number, last - number));
    return text.substr(0, number) + std::to_string(value + delta) + text.substr(last);
}

// A count moved between levels 25 and 26, as a forger keeps every total.
std::string with_count_moved(const std::string& text) {
    return with_added(with_added(text, "count 25 ", 1), "count 26 ", std::uint64_t(-1));
}

// The same move inside the first subtree with nodes below its root, its
// digest made to match, so that every sum agrees and only a recount of it
// can tell.
std::string with_subtree_forged(const std::string& text) {
    std::string moved = with_count_moved(text);
    for (std::size_t at = moved.find("\nsubtree "); at != std::string::npos; at = moved.find("\nsubtree ", at + 1)) {
        const std::size_t end = moved.find('\n', at + 1);
        std::istringstream line(moved.substr(at + 1, end - at - 1));
        std::string word;
        std::uint64_t number = 0, total = 0, digest = 0;
        line >> word >> number >> total >> digest;
        if (total == 0) continue;
        const std::size_t last = moved.rfind(' ', end) + 1;
        return moved.substr(0, last) + std::to_string(digest + level_weight(25) - level_weight(26)) + moved.substr(end);
    }
    throw std::runtime_error("no subtree with nodes below its root");
}

// A partial result as the format before the subtrees' totals wrote it.
std::string as_format_3(const std::string& part) {
    std::string body = part.substr(0, part.rfind(checksum_word));
    const std::size_t records = body.find("\nprogram ") + 1;
    body.erase(records, body.rfind("end\n") - records);
    body.replace(0, body.find('\n'), "prefix4free-count partial 3");
    return body + checksum_line(body);
}

// A partial result as format 4 wrote it: its subtrees' totals without
// their digests.
std::string as_format_4(const std::string& part) {
    std::istringstream in(part.substr(0, part.rfind(checksum_word)));
    std::string body;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("subtree ", 0) == 0 && std::count(line.begin(), line.end(), ' ') == 3)
            line.resize(line.rfind(' '));
        body += line + "\n";
    }
    body.replace(0, body.find('\n'), "prefix4free-count partial 4");
    return body + checksum_line(body);
}

// The seed a run told on standard error.
std::string told_seed(const std::string& err) {
    const std::string key = "prefix4free-count: sample seed ";
    const std::size_t at = err.find(key);
    if (at == std::string::npos) return "";
    return err.substr(at + key.size(), err.find(' ', at + key.size()) - at - key.size());
}

struct SampleRun {
    const char* name;
    std::vector<std::string> job;
    bool half_done = false;  // resumed from a checkpoint of small_job half done that keeps no totals
};

void PrintTo(const SampleRun& c, std::ostream* os) { *os << c.name; }

class SampleCheckRun : public ::testing::TestWithParam<SampleRun> {};

// A sample asked larger than the shard's non-empty subtrees recounts them
// all, and the part records how many that was, not the number asked.
TEST(CountSampleCheck, LargerThanTheSubtreesRecordsWhatWasRecounted) {
    const Outcome r = plain_run({"--levels", "26", "--shard", "1/2", "--sample-check", "1000000000"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::uint64_t non_empty = 0, recorded = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        std::uint64_t place = 0, total = 0;
        words >> key;
        if (key == "subtree" && words >> place >> total) non_empty += total != 0;
        if (key == "sample-checked") words >> recorded;
    }
    EXPECT_GT(non_empty, 0u);
    EXPECT_EQ(recorded, non_empty) << r.out;
    EXPECT_NE(r.err.find(std::to_string(non_empty) + " of " + std::to_string(non_empty) + " non-empty subtrees recounted"),
              std::string::npos)
        << r.err;
}

// A sample check that agrees tells its seed and prints what the count
// without it prints (a partial result records the sample); the seed given
// back repeats the draw, and the same words come out.
TEST_P(SampleCheckRun, TellsItsSeedAndPrintsWhatAPlainCountPrints) {
    const SampleRun& c = GetParam();
    const Outcome plain = plain_run(c.job);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ScratchDir first, again;
    if (c.half_done) write_file(first / "ck", half_done_checkpoint());
    if (c.half_done) write_file(again / "ck", half_done_checkpoint());
    const Outcome r = run_counter(first.path(), with(c.job, {"--sample-check", "12"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string seed = told_seed(r.err);
    ASSERT_NE(seed, "") << r.err;
    EXPECT_EQ(count_support::without_shared_kernel_note(r.err)
                  .rfind("prefix4free-count: sample seed " + seed + " (--sample-seed " + seed +
                             " repeats the draw)\nprefix4free-count: sample check: ",
                         0),
              0u)
        << r.err;
    std::string expected = plain.out;
    if (const std::size_t at = expected.find("\nsample-checked 0 seed 0\n"); at != std::string::npos)
        expected = resummed(expected.replace(at + 1, 23, "sample-checked 12 seed " + seed));
    EXPECT_TRUE(r.out == expected) << r.out;
    const Outcome repeated = run_counter(again.path(), with(c.job, {"--sample-check", "12", "--sample-seed", seed}));
    EXPECT_EQ(repeated.status, 0) << repeated.err;
    EXPECT_EQ(repeated.err, r.err);
    EXPECT_TRUE(repeated.out == r.out);
}

INSTANTIATE_TEST_SUITE_P(
    Count, SampleCheckRun,
    ::testing::Values(SampleRun{"WholeCount", {"--levels", "28", "--threads", "3"}},
                      SampleRun{"Shard", {"--levels", "28", "--shard", "1/3"}},
                      SampleRun{"DoubleCheck", {"--levels", "26", "--double-check"}},
                      SampleRun{"Checkpointed", {"--levels", "28", "--checkpoint", "ck", "--checkpoint-every", "0.001"}},
                      SampleRun{"ResumedFromACheckpointWithoutTotals", with(small_job, {"--checkpoint", "ck"}), true}),
    [](const ::testing::TestParamInfo<SampleRun>& info) { return std::string(info.param.name); });

// The parts of a count to 26 in 2 shards (split 12), made once.
const std::string& part_of_26(int shard, bool double_checked = false) {
    static std::map<std::pair<int, bool>, std::string> parts;
    std::string& part = parts[{shard, double_checked}];
    if (part.empty()) {
        std::vector<std::string> args = {"--levels", "26", "--shard", std::to_string(shard) + "/2"};
        if (double_checked) args.push_back("--double-check");
        const Outcome r = plain_run(args);
        if (r.status != 0) throw std::runtime_error("a shard failed: " + r.err);
        part = r.out;
    }
    return part;
}

struct VerifyCase {
    const char* name;
    int shard;
    std::string (*change)(const std::string&);
    std::vector<std::string> options;
    int status;
    std::string says;  // on standard output when 0, else in the one line on standard error
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class VerifyPart : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyPart, AgreesOrSaysWhatDiffers) {
    const VerifyCase& c = GetParam();
    ScratchDir dir;
    write_file(dir / "part", c.change(part_of_26(c.shard)));
    const Outcome r = run_counter(dir.path(), with({"--verify", "part", "--threads", "2"}, c.options));
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(r.out.rfind("part: verified: ", 0), 0u) << r.out;
    } else {
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

std::string as_written(const std::string& part) { return part; }

INSTANTIATE_TEST_SUITE_P(
    Count, VerifyPart,
    ::testing::Values(
        VerifyCase{"EverySubtree", 1, as_written, {}, 0, " non-empty subtrees of shard 1 of 2 recounted, all agree"},
        VerifyCase{"ASample", 1, as_written, {"--sample", "3", "--sample-seed", "5"}, 0, "verified: 3 of "},
        VerifyCase{"ShardZeroAndItsUpperLevels", 0, as_written, {}, 0, ", and levels 2 to 12, all agree"},
        VerifyCase{"ALevelOffByOne", 1, [](const std::string& p) { return resummed(with_added(p, "count 20 ", 1)); },
                   {}, 3, "part: its subtrees' totals add up to "},
        // A forgery that could be true: a subtree's total and the last level
        // both one more; only the recount can tell.
        VerifyCase{"ATotalAndItsLevelForgedAlike", 1,
                   [](const std::string& p) {
                       return resummed(with_added(with_total_added(p, "subtree ", 1), "count 26 ", 1));
                   },
                   {}, 3, "its subtrees' digests do not add up to the digest of its counts"},
        VerifyCase{"ACountMovedBetweenLevels", 1, [](const std::string& p) { return resummed(with_count_moved(p)); },
                   {}, 3, "its subtrees' digests do not add up to the digest of its counts"},
        VerifyCase{"ASubtreeForgedWithItsDigest", 1,
                   [](const std::string& p) { return resummed(with_subtree_forged(p)); }, {}, 3,
                   ": recorded digest "},
        VerifyCase{"AnUpperLevelOfShardZero", 0, [](const std::string& p) { return resummed(with_added(p, "count 10 ", 1)); },
                   {}, 3, "part: level 10 holds "},
        VerifyCase{"Malformed", 1,
                   [](const std::string& p) { return resummed(with_added(p, "double-checked ", 2)); }, {}, 2,
                   "double-checked is 0 or 1"},
        VerifyCase{"ChangedWithoutItsChecksum", 1, [](const std::string& p) { return with_added(p, "subtree ", 1); },
                   {}, 2, "checksum does not match"},
        VerifyCase{"EverySubtreeOfFormat4", 1, as_format_4, {}, 0, "shard 1 of 2 recounted, all agree"},
        // No digest can tell: the full recount's sums by level do.
        VerifyCase{"ACountMovedBetweenLevelsInFormat4", 1,
                   [](const std::string& p) { return resummed(with_count_moved(as_format_4(p))); }, {}, 3,
                   "part: level 25 holds "},
        VerifyCase{"OfTheOlderFormat", 1, as_format_3, {}, 2,
                   "part: format 3: no subtree totals, nor what checks it passed; cannot be verified"}),
    [](const ::testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

struct MergeCase {
    const char* name;
    std::string (*part0)();  // the text of part-0; part-1 is shard 1 as written
    bool require_double_check;
    int status;
    std::string err;  // all of standard error when status is 0, else in its one line
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergeOfChecks : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeOfChecks, TakesOrRefusesEachPartAsItsRecordSays) {
    const MergeCase& c = GetParam();
    ScratchDir dir;
    write_file(dir / "part-0", c.part0());
    write_file(dir / "part-1", part_of_26(1, c.require_double_check));
    std::vector<std::string> args = {"--merge", "part-0", "part-1"};
    if (c.require_double_check) args.push_back("--require-double-check");
    const Outcome r = run_counter(dir.path(), args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(r.out == plain_run({"--levels", "26"}).out);
    } else {
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(is_one_line_message(r.err)) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Count, MergeOfChecks,
    ::testing::Values(
        MergeCase{"PlainParts", [] { return part_of_26(0); }, false, 0, ""},
        MergeCase{"DoubleCheckedPartsWhenRequired", [] { return part_of_26(0, true); }, true, 0, ""},
        MergeCase{"APlainPartWhenDoubleChecksAreRequired", [] { return part_of_26(0); }, true, 2,
                  "--require-double-check: part-0: shard 0 of 2 was not double-checked"},
        MergeCase{"AnOlderPartWithItsNote", [] { return as_format_3(part_of_26(0)); }, false, 0,
                  "prefix4free-count: part-0: format 3: no subtree totals, nor what checks it passed; cannot be "
                  "verified\n"},
        MergeCase{"AnOlderPartWhenDoubleChecksAreRequired", [] { return as_format_3(part_of_26(0, true)); }, true, 2,
                  "part-0: shard 0 of 2 was not double-checked (format 3: "},
        MergeCase{"TotalsThatDoNotAddUp", [] { return resummed(with_added(part_of_26(0), "count 20 ", 1)); }, false,
                  2, "part-0: shard 0 of 2: its subtrees' totals add up to "},
        MergeCase{"ACountMovedBetweenLevels", [] { return resummed(with_count_moved(part_of_26(0))); }, false, 2,
                  "part-0: shard 0 of 2: its subtrees' digests do not add up to the digest of its counts"}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ what a checkpoint keeps for the checks

struct SubtreeRecords {
    const char* name;
    void (*change)(FinishedSubtrees&);  // of the half-done save, before it is written
    std::string refused;                 // in the message; empty: read back as written
};

void PrintTo(const SubtreeRecords& c, std::ostream* os) { *os << c.name; }

class CheckpointSubtreeRecords : public ::testing::TestWithParam<SubtreeRecords> {};

// The totals of the finished subtrees and the counts of the sampled ones
// come back from a save as they went in; totals that cannot be are refused.
TEST_P(CheckpointSubtreeRecords, ReadBackOrRefused) {
    const SubtreeRecords& c = GetParam();
    const CountJob job = small_count();
    FinishedSubtrees f = half_done();
    const Plan plan = make_plan(job);
    const std::vector<std::uint64_t> mine = plan.subtrees();
    const UpperLevels& top = plan.upper();
    const auto walker = make_subtree_walker(reference_kernel, job.split_level, job.last_level);
    f.totals.assign(mine.size(), unknown_total);
    f.digests.assign(mine.size(), std::nullopt);
    for (std::uint64_t k = 0; k < mine.size(); ++k) {
        if (!f.done[k]) continue;
        LevelCounts one{};
        walker->walk(subtree_count(job.split_level) + mine[k], top.roots[mine[k]], one);
        f.totals[k] = 0;
        for (int d = job.split_level + 1; d <= job.last_level; ++d) f.totals[k] += one[std::size_t(d)];
        f.digests[k] = digest_below(one, job.split_level, job.last_level);
        if (k % 7 == 3) f.kept[k] = one;
    }
    c.change(f);
    const std::string text = format_checkpoint(plan, f);
    try {
        const SavedCount saved = parse_checkpoint(text, "ck");
        EXPECT_EQ(c.refused, "") << "taken";
        // Only finished subtrees have totals to keep.
        std::vector<std::uint64_t> want = f.totals;
        for (std::size_t k = 0; k < want.size(); ++k)
            if (!f.done[k]) want[k] = unknown_total;
        EXPECT_EQ(saved.finished.totals, want);
        std::vector<std::optional<std::uint64_t>> digests = f.digests;
        for (std::size_t k = 0; k < digests.size(); ++k)
            if (!f.done[k]) digests[k] = std::nullopt;
        EXPECT_EQ(saved.finished.digests, digests);
        EXPECT_EQ(saved.finished.kept, f.kept);
    } catch (const Failure& e) {
        EXPECT_NE(c.refused, "") << e.what();
        EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Count, CheckpointSubtreeRecords,
    ::testing::Values(
        SubtreeRecords{"AsWritten", [](FinishedSubtrees&) {}, ""},
        SubtreeRecords{"SomeTotalsUnknown", [](FinishedSubtrees& f) { f.totals[1] = f.totals[4] = unknown_total; }, ""},
        SubtreeRecords{"ATotalOffByOne", [](FinishedSubtrees& f) { ++f.totals[2]; }, "the subtrees' totals add up to "},
        SubtreeRecords{"SomeDigestsUnknown", [](FinishedSubtrees& f) { f.digests[1] = std::nullopt; }, ""},
        SubtreeRecords{"ACountMovedBetweenLevels",
                       [](FinishedSubtrees& f) {
                           ++f.counts[std::size_t(small_count().last_level - 1)];
                           --f.counts[std::size_t(small_count().last_level)];
                       },
                       "the subtrees' digests do not add up to the digest of the counts"},
        SubtreeRecords{"ATotalOfAnUnfinishedSubtreeIsNotKept",
                       [](FinishedSubtrees& f) { f.totals[f.done.size() - 1] = 5; }, ""}),
    [](const ::testing::TestParamInfo<SubtreeRecords>& info) { return std::string(info.param.name); });

}  // namespace
