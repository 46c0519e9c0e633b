// The progress line: on a terminal it shows the level being built and is
// erased again; standard output is the same with or without it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "test_support.hpp"

using namespace testing_support;

namespace {

const std::string binary = PREFIX4FREE_BINARY;

struct TerminalRun {
    std::string out;
    std::string terminal;
};

// Runs the program with standard error on a pseudo-terminal until it has
// reported `level`, then kills it.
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

    // Levels 27 and 28 take long enough for at least one status line.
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
