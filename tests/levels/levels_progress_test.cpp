// SPDX-License-Identifier: BSD-2-Clause
// The progress line: on a terminal it shows the level being built and is
// erased again; standard output is the same with or without it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "test_support.hpp"

using namespace testing_support;

namespace {

const std::string binary = PREFIX4FREE_BINARY;

struct TerminalRun {
    std::string out;
    std::string terminal;
};

// Keeps the calling process to the processor it runs on: levels then take
// long enough for their status lines to show.
void use_one_processor() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ::sched_setaffinity(0, sizeof one, &one);
}

// Runs the program on one processor with standard error on a
// pseudo-terminal until it has reported `level`, then kills it.
TerminalRun run_on_terminal(const std::string& dir, int level) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pty");
    const std::string slave = ::ptsname(master);
    int out_pipe[2];
    if (::pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid == 0) {
        int tty = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
        if (tty < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
        use_one_processor();
        ::dup2(tty, 2);
        ::dup2(out_pipe[1], 1);
        ::close(out_pipe[0]);
        ::alarm(300);
        ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    const std::string marker = " ITERATION " + std::string(40 - std::to_string(level).size(), ' ') +
                               std::to_string(level) + "\n";
    TerminalRun r;
    bool killed = false;
    for (bool open = true; open;) {
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(fds, 2, 1000) < 0 && errno != EINTR) break;
        char buf[65536];
        if (fds[1].revents & POLLIN) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) r.terminal.append(buf, std::size_t(n));
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
            if (n <= 0) open = false;
            else r.out.append(buf, std::size_t(n));
        }
        std::size_t at = r.out.find(marker);
        if (!killed && at != std::string::npos && r.out.size() >= at + 143) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
    }
    int st;
    ::waitpid(pid, &st, 0);
    ::close(out_pipe[0]);
    ::close(master);
    return r;
}

}  // namespace

TEST(Progress, ShownAndErasedOnATerminalOnly) {
    ScratchDir on_terminal, plain;
    TerminalRun t = run_on_terminal(on_terminal.path(), 28);
    RunOptions opt;
    opt.dir = plain.path();
    opt.stop_after_level = 28;
    RunResult p = run_program(binary, opt);
    EXPECT_EQ(p.err, "") << "no progress without a terminal";
    const std::size_t report_bytes = 27 * 143;
    ASSERT_GE(t.out.size(), report_bytes);
    EXPECT_EQ(t.out.substr(0, report_bytes), p.out.substr(0, report_bytes));

    // On one processor levels 27 and 28 take long enough for status lines.
    ASSERT_NE(t.terminal.find("\rlevel 2"), std::string::npos) << t.terminal;
    EXPECT_NE(t.terminal.find("values read"), std::string::npos) << t.terminal;
    EXPECT_NE(t.terminal.find("% of prev.txt"), std::string::npos) << t.terminal;
    EXPECT_EQ(t.terminal.find('\n'), std::string::npos) << "the status line is rewritten in place";
    // Each level's status line is blanked out before its report: after the
    // last line shown for a completed level comes a run of blanks and \r.
    for (int level = 2; level <= 28; ++level) {
        const std::size_t last = t.terminal.rfind("\rlevel " + std::to_string(level) + ":");
        if (last == std::string::npos) continue;
        const std::size_t next = t.terminal.find('\r', last + 1);
        ASSERT_NE(next, std::string::npos);
        std::size_t blanks = next + 1;
        while (blanks < t.terminal.size() && t.terminal[blanks] == ' ') ++blanks;
        EXPECT_TRUE(blanks > next + 1 && blanks < t.terminal.size() && t.terminal[blanks] == '\r')
            << "level " << level << ": " << t.terminal.substr(last, 200);
    }
}

namespace {

struct StoppedOnTerminal {
    std::string terminal;
    int signal = 0;  // the signal the program died of
    int status = -1;
};

// Runs the program on one processor with standard error on a
// pseudo-terminal, and sends sig as soon as a status line of level `level`
// or later shows.
StoppedOnTerminal stop_on_terminal(const std::string& dir, int level, int sig) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pty");
    const std::string slave = ::ptsname(master);
    pid_t pid = ::fork();
    if (pid == 0) {
        int tty = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
        int null = ::open("/dev/null", O_WRONLY);
        if (tty < 0 || null < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
        use_one_processor();
        ::dup2(tty, 2);
        ::dup2(null, 1);
        ::signal(sig, SIG_DFL);
        ::alarm(300);
        ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    StoppedOnTerminal r;
    bool sent = false;
    for (;;) {
        pollfd fd = {master, POLLIN, 0};
        int ready = ::poll(&fd, 1, 200);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            char buf[65536];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;  // every holder of the terminal has gone
            r.terminal.append(buf, std::size_t(n));
        }
        if (!sent) {
            for (int l = level; l <= 28 && !sent; ++l)
                if (r.terminal.find("\rlevel " + std::to_string(l) + ":") != std::string::npos) {
                    ::kill(pid, sig);
                    sent = true;
                }
        } else if (ready == 0) {
            siginfo_t info{};
            if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
        }
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    ::close(master);
    if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    return r;
}

struct StopSignal {
    const char* name;
    int signal;
};

void PrintTo(const StopSignal& s, std::ostream* os) { *os << s.name; }

}  // namespace

class ProgressStop : public ::testing::TestWithParam<StopSignal> {};

// The program dies of the signal as it would without a status line, but the
// line is blanked out first: the terminal ends with it erased.
TEST_P(ProgressStop, ErasesTheLineAndDiesOfTheSignal) {
    const int sig = GetParam().signal;
    ScratchDir dir;
    StoppedOnTerminal t = stop_on_terminal(dir.path(), 20, sig);
    EXPECT_EQ(t.signal, sig) << "exit status " << t.status;
    const std::size_t last = t.terminal.rfind("\rlevel ");
    ASSERT_NE(last, std::string::npos) << "no status line was shown: " << t.terminal;
    const std::size_t shown = t.terminal.find('\r', last + 1) - (last + 1);
    const std::string erased = "\r" + std::string(shown, ' ') + "\r";
    ASSERT_GE(t.terminal.size(), erased.size());
    EXPECT_EQ(t.terminal.substr(t.terminal.size() - erased.size()), erased)
        << "the terminal does not end with the line erased: " << t.terminal.substr(last);
    // The files are what any stop leaves: prev.txt a whole number of records.
    struct stat st;
    ASSERT_EQ(::stat((dir / "prev.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size % 11, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgressStop,
                         ::testing::Values(StopSignal{"Interrupt", SIGINT}, StopSignal{"Terminate", SIGTERM}),
                         [](const ::testing::TestParamInfo<StopSignal>& info) { return std::string(info.param.name); });
