// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The built prefix4free-count run as a test runs it: its output and error
// streams read whole, the error stream a pipe or a terminal.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace count_program {

inline const std::string count_binary = PREFIX4FREE_COUNT_BINARY;

struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// Runs the counter with args; stderr goes to a pipe, or to a terminal when
// on_terminal is set.
inline ProgramRun run_count(const std::vector<std::string>& args, bool on_terminal = false) {
    int out[2], err[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    int terminal = -1;
    std::string terminal_name;
    if (on_terminal) {
        terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0)
            throw std::runtime_error("no pseudo-terminal");
        terminal_name = ::ptsname(terminal);
        err[0] = terminal;
        err[1] = -1;
    } else if (::pipe(err) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> argv{const_cast<char*>(count_binary.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int e = on_terminal ? ::open(terminal_name.c_str(), O_RDWR | O_NOCTTY) : err[1];
        ::dup2(out[1], 1);
        ::dup2(e, 2);
        ::alarm(300);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (!on_terminal) ::close(err[1]);
    ProgramRun r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    int open_fds = 2;
    bool exited = false;
    int st = 0;
    while (open_fds > 0) {
        // A terminal stays open after the child ends: poll with a timeout
        // and stop once the child is gone and nothing is left.
        int n = ::poll(fds, 2, 100);
        if (n < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                into[i]->append(buf, std::size_t(got));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
        if (n == 0 && !exited) exited = ::waitpid(pid, &st, WNOHANG) == pid;
        if (n == 0 && exited && fds[1].fd >= 0 && on_terminal) {
            ::close(fds[1].fd);
            fds[1].fd = -1;
            --open_fds;
        }
    }
    if (!exited)
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace count_program
