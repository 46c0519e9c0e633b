// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Shared fixtures for the tests: scratch directories, file helpers, an
// obviously correct reference for the predicate and the levels, and a way to
// run the built program as a user would.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/int128.hpp"

namespace testing_support {

using prefix4free::Int128;

// Removes a directory tree (no symlinks followed).
inline void remove_tree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") remove_tree(path + "/" + n);
            }
            ::closedir(d);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// A fresh directory under base, removed with everything in it at the end.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& base = "/tmp") {
        std::string tmpl = base + "/prefix4free-test-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
        path_ = buf.data();
    }
    ~ScratchDir() { remove_tree(path_); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Makes a scratch directory the current one for the lifetime of the object:
// the level routines always work in the current directory.
class InScratchDir {
public:
    explicit InScratchDir(const std::string& base = "/tmp") : dir_(base) {
        char* cwd = ::getcwd(nullptr, 0);
        old_ = cwd ? cwd : "/";
        std::free(cwd);
        if (::chdir(dir_.path().c_str()) != 0) throw std::runtime_error("chdir failed");
    }
    ~InScratchDir() { [[maybe_unused]] int rc = ::chdir(old_.c_str()); }
    const ScratchDir& dir() const { return dir_; }

private:
    ScratchDir dir_;
    std::string old_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// The predicate exactly as defined: the bit test for 16, then every u from 3.
inline bool literal_is_fourth_power_free(Int128 k) {
    if (k <= 15) return true;
    if ((k & 15) == 0) return false;
    for (Int128 u = 3;; ++u) {
        Int128 q = u * u * u * u;
        if (k < q) return true;
        if (k % q == 0) return false;
    }
}

// Counts of levels 1..max_level by checking every k-bit integer and each of
// its binary prefixes on its own: no tree, no sharing of work.
inline std::vector<long long> brute_force_counts(int max_level) {
    std::vector<long long> counts(std::size_t(max_level) + 1, 0);
    for (int k = 1; k <= max_level; ++k) {
        for (long long v = 1LL << (k - 1); v < (1LL << k); ++v) {
            bool good = true;
            for (long long p = v; p > 0 && good; p >>= 1) good = literal_is_fourth_power_free(p);
            counts[std::size_t(k)] += good;
        }
    }
    return counts;
}

// Counts of levels 0..max_level by testing every integer below 2^max_level
// by trial division by every m^4, its prefixes through its parent's result:
// cheap enough for the counter's many splits and thread counts.
inline std::vector<std::uint64_t> trial_division_counts(int max_level) {
    const std::uint64_t end = std::uint64_t(1) << max_level;
    std::vector<bool> alive(end, false);
    std::vector<std::uint64_t> counts(std::size_t(max_level) + 1, 0);
    for (std::uint64_t v = 1; v < end; ++v) {
        bool free = true;
        for (std::uint64_t m = 2; free && m * m * m * m <= v; ++m) free = v % (m * m * m * m) != 0;
        alive[v] = free && (v == 1 || alive[v / 2]);
        if (alive[v]) ++counts[std::size_t(std::bit_width(v))];
    }
    return counts;
}

// Counts of levels 1..max_level by a depth-first walk of the tree with the
// literal predicate: a second algorithm for levels too deep to brute-force.
inline std::vector<long long> tree_walk_counts(int max_level) {
    std::vector<long long> counts(std::size_t(max_level) + 1, 0);
    std::function<void(long long, int)> walk = [&](long long n, int level) {
        ++counts[std::size_t(level)];
        if (level == max_level) return;
        for (long long c : {2 * n, 2 * n + 1})
            if (literal_is_fourth_power_free(c)) walk(c, level + 1);
    };
    walk(1, 1);
    return counts;
}

// A small tmpfs of the test's own, unmounted (and so emptied) at the end.
// Only root may mount one; elsewhere mounted() is false and why() says so.
class SmallFileSystem {
public:
    explicit SmallFileSystem(unsigned long long bytes) {
        if (::geteuid() != 0) {
            why_ = "mounting a tmpfs needs root";
            return;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem() {
        if (mounted_ && ::umount2(dir_.path().c_str(), 0) != 0) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return dir_.path(); }
    std::string operator/(const std::string& name) const { return dir_ / name; }
    unsigned long long total_bytes() const { return stat().f_blocks * stat().f_frsize; }
    unsigned long long free_bytes() const { return stat().f_bfree * stat().f_frsize; }

private:
    struct statvfs stat() const {
        struct statvfs st {};
        if (::statvfs(dir_.path().c_str(), &st) != 0) throw std::runtime_error("statvfs failed");
        return st;
    }

    ScratchDir dir_;
    bool mounted_ = false;
    std::string why_;
};

// CRC-32 as zlib has it, as 8 hex digits, worked out bit by bit: shares
// nothing with the program's tables.
inline std::string crc32_of(const std::string& bytes) {
    std::uint32_t c = 0xffffffff;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >> 1) : c >> 1;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", unsigned(~c));
    return hex;
}

// Lowers this process's file-size limit (RLIMIT_FSIZE) while the object
// lives, with SIGXFSZ ignored: a write past the limit fails with EFBIG, a
// true write error on a regular file that needs neither a device nor root.
class FileSizeLimitHere {
public:
    explicit FileSizeLimitHere(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        struct rlimit lower = old_;
        lower.rlim_cur = std::min(bytes, old_.rlim_max);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &lower) != 0) throw std::runtime_error("setrlimit failed");
    }
    ~FileSizeLimitHere() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimitHere(const FileSizeLimitHere&) = delete;
    FileSizeLimitHere& operator=(const FileSizeLimitHere&) = delete;

private:
    struct rlimit old_ {};
    sighandler_t old_handler_ = SIG_DFL;
};

// How to run the program for a test.
struct RunOptions {
    std::string dir;                  // working directory
    int stop_after_level = 0;         // kill once this level's report is complete (0: run to the end)
    int stop_signal = SIGKILL;
    std::string stdout_path;          // when set, standard output goes to this file instead of a pipe
    bool stdout_append = false;       // that file opened as a shell's >> opens it, not emptied first
    rlim_t address_space = RLIM_INFINITY;
    rlim_t file_size = RLIM_INFINITY;
    bool ignore_sigpipe = false;
    bool close_stdout = false;        // start with no standard output at all (descriptor 1 closed)
    unsigned timeout_seconds = 600;
    std::vector<std::string> args;    // the arguments after the program's name
};

struct RunResult {
    std::string out;      // standard output (when piped)
    std::string err;      // standard error
    int status = -1;      // exit status, or -1 when ended by a signal
    int signal = 0;       // the signal that ended it
};

// In the child, after its descriptors are set: the limits and signals the
// options ask for, then the program itself.
[[noreturn]] inline void exec_with_limits(const std::string& binary, const RunOptions& opt) {
    struct rlimit as{opt.address_space, opt.address_space};
    struct rlimit fs{opt.file_size, opt.file_size};
    ::setrlimit(RLIMIT_AS, &as);
    ::setrlimit(RLIMIT_FSIZE, &fs);
    ::signal(SIGPIPE, opt.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    ::alarm(opt.timeout_seconds);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& a : opt.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
}

inline RunResult run_program(const std::string& binary, const RunOptions& opt) {
    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (::chdir(opt.dir.c_str()) != 0) ::_exit(127);
        if (!opt.stdout_path.empty()) {
            int fd = ::open(opt.stdout_path.c_str(), O_WRONLY | O_CREAT | (opt.stdout_append ? O_APPEND : O_TRUNC), 0644);
            if (fd < 0) ::_exit(127);
            ::dup2(fd, 1);
        } else {
            ::dup2(out_pipe[1], 1);
        }
        ::dup2(err_pipe[1], 2);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        ::close(err_pipe[0]);
        ::close(err_pipe[1]);
        if (opt.close_stdout) ::close(1);
        exec_with_limits(binary, opt);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    RunResult r;
    // Stdout is read until the wanted report is complete; stderr is small
    // and read after the child ends.
    const std::string level = std::to_string(opt.stop_after_level);
    const std::string marker =
        opt.stop_after_level > 0 ? " ITERATION " + std::string(40 - level.size(), ' ') + level + "\n" : "";
    bool killed = false;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.out.append(buf, std::size_t(n));
        if (!marker.empty() && !killed) {
            std::size_t at = r.out.find(marker);
            // The report of a level is four lines: wait for the blank last one.
            if (at != std::string::npos) {
                std::size_t lines = 0, p = at;
                while (lines < 4 && (p = r.out.find('\n', p)) != std::string::npos) ++lines, ++p;
                if (lines == 4) {
                    ::kill(pid, opt.stop_signal);
                    killed = true;
                }
            }
        }
    }
    ::close(out_pipe[0]);
    for (;;) {
        ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.err.append(buf, std::size_t(n));
    }
    ::close(err_pipe[0]);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
    return r;
}

// Values of a level file written by the program (11-byte records, or wider).
inline std::vector<long long> parse_level_file(const std::string& text) {
    std::vector<long long> v;
    std::size_t p = 0;
    while (p < text.size()) {
        std::size_t nl = text.find('\n', p);
        if (nl == std::string::npos) nl = text.size();
        v.push_back(std::stoll(text.substr(p, nl - p)));
        p = nl + 1;
    }
    return v;
}

// A run of the program that a test steers while it goes: the report is read
// as it comes, the program can be held at its next report, and it is stopped
// with a signal whenever the test likes.
//
// Holding fills the report pipe, so that the program's next report write
// blocks. The program renames "array.txt" to "prev.txt" before it reports a
// level, so a held program sits exactly between the rename and the report,
// with no level file open: the moment to look at or tamper with its files.
class LiveRun {
public:
    LiveRun(const std::string& binary, const RunOptions& opt) {
        int out_pipe[2] = {-1, -1}, err_pipe[2];
        const bool piped = opt.stdout_path.empty() && !opt.close_stdout;
        if ((piped && ::pipe2(out_pipe, O_CLOEXEC) != 0) || ::pipe2(err_pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        // One page: little filler fills it, and a test that stops reading
        // holds the program back within a few dozen levels.
        if (piped) ::fcntl(out_pipe[0], F_SETPIPE_SZ, 4096);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            if (::chdir(opt.dir.c_str()) != 0) ::_exit(127);
            if (piped) {
                ::dup2(out_pipe[1], 1);
            } else if (opt.close_stdout) {
                ::close(1);
            } else {
                int fd = ::open(opt.stdout_path.c_str(),
                                O_WRONLY | O_CREAT | (opt.stdout_append ? O_APPEND : O_TRUNC) | O_CLOEXEC, 0644);
                if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(127);
            }
            ::dup2(err_pipe[1], 2);
            exec_with_limits(binary, opt);
        }
        if (piped) ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        out_fd_ = out_pipe[0];
        err_fd_ = err_pipe[0];
        started_ = std::chrono::steady_clock::now();
    }
    ~LiveRun() {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            int st;
            while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
            }
        }
        if (out_fd_ >= 0) ::close(out_fd_);
        if (err_fd_ >= 0) ::close(err_fd_);
    }
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    // The last level whose four report lines have all been read; 1 (the
    // seed, which is not reported) before any.
    int reported() const { return reported_; }
    // When the report of a level had been read completely.
    std::chrono::steady_clock::time_point report_time(int level) const {
        return level <= 1 ? started_ : report_times_.at(std::size_t(level));
    }

    // Reads what has arrived, waiting at most wait_ms (-1: no limit) for
    // something. False once the program has closed everything it writes to.
    bool pump(int wait_ms) {
        pollfd fds[2];
        int n = 0;
        if (out_fd_ >= 0 && !held_) fds[n++] = {out_fd_, POLLIN, 0};
        if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
        if (n == 0) return false;
        int rc = ::poll(fds, nfds_t(n), wait_ms);
        if (rc < 0 && errno != EINTR) throw std::runtime_error("poll failed");
        for (int i = 0; i < n && rc > 0; ++i) {
            if (fds[i].revents == 0) continue;
            const bool is_out = fds[i].fd == out_fd_;
            char buf[65536];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ::close(fds[i].fd);
                (is_out ? out_fd_ : err_fd_) = -1;
            } else if (is_out) {
                take_output(buf, std::size_t(got));
            } else {
                err_.append(buf, std::size_t(got));
            }
        }
        return out_fd_ >= 0 || err_fd_ >= 0;
    }
    // Reads until the report of level is complete; false if the program
    // ended first.
    bool wait_for_report(int level) {
        while (reported_ < level)
            if (!pump(-1)) return false;
        return true;
    }
    // Keeps reading for the given time.
    void pump_for(std::chrono::nanoseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            if (!pump(int(std::max<long long>(left.count() / 1000, 0)))) {
                // Nothing left to read: just let the time pass.
                std::this_thread::sleep_for(left);
                return;
            }
        }
    }

    // Fills the report pipe: the program's next report write blocks, and
    // nothing more is read until release(). Report bytes that the program
    // wrote just before the pipe filled stay queued ahead of the filler.
    void hold() {
        if (out_fd_ < 0) throw std::runtime_error("no report pipe to hold");
        while (out_fd_ >= 0 && has_input(out_fd_) && pump(0)) {
        }
        if (out_fd_ < 0) throw std::runtime_error("the program closed its standard output");
        int fd = open_program_stdout();
        static const char filler[4096] = {};
        std::size_t filled = 0;
        for (std::size_t chunk : {sizeof filler, std::size_t(1)}) {
            for (;;) {
                ssize_t n = ::write(fd, filler, chunk);
                if (n > 0) {
                    filled += std::size_t(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                break;
            }
        }
        ::close(fd);
        int queued = 0;
        ::ioctl(out_fd_, FIONREAD, &queued);
        held_back_ = std::size_t(queued) - filled;
        held_ = true;
    }
    // Waits until the program is blocked on its report write. False if it
    // ended instead.
    bool wait_until_held() {
        for (;;) {
            if (blocked_on_stdout()) return true;
            siginfo_t info{};
            if (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
                return false;
            pump(0);
            ::usleep(200);
        }
    }
    // Report bytes the program wrote before the pipe was full and that are
    // still unread: whole reports, as each goes out in one write.
    std::size_t held_back_bytes() const { return held_back_; }
    // Reads again: the held report goes out and the program goes on.
    void release() { held_ = false; }
    // Closes the test's end of the report pipe: the next report write finds
    // no reader.
    void close_report_pipe() {
        if (out_fd_ >= 0) ::close(out_fd_);
        out_fd_ = -1;
        held_ = false;
    }

    // Sends a signal meant to end the program.
    void stop(int sig) {
        ::kill(pid_, sig);
        stopped_ = true;
    }

    // Reads to the end, waits for the program and gives its outcome. After
    // stop() the end comes first: a held report must not get out through
    // room made by reading before the signal has taken effect.
    RunResult finish() {
        if (stopped_) {
            siginfo_t info{};
            while (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
            }
        }
        held_ = false;
        while (pump(-1)) {
        }
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        RunResult r;
        r.out = out_;
        r.err = err_;
        if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
        if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
        return r;
    }

private:
    static bool has_input(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    // Filler bytes are NULs, which no report holds.
    void take_output(const char* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            if (data[i] != '\0') out_.push_back(data[i]);
        // Whole reports of four lines, each led by its ITERATION line.
        for (;;) {
            std::size_t p = scanned_;
            int lines = 0;
            while (lines < 4 && (p = out_.find('\n', p)) != std::string::npos) ++lines, ++p;
            if (lines < 4) return;
            const std::string head = out_.substr(scanned_, 11);
            if (head != " ITERATION ") throw std::runtime_error("not a report: " + out_.substr(scanned_));
            reported_ = std::atoi(out_.c_str() + scanned_ + 11);
            if (report_times_.size() <= std::size_t(reported_)) report_times_.resize(std::size_t(reported_) + 1);
            report_times_[std::size_t(reported_)] = std::chrono::steady_clock::now();
            scanned_ = p;
        }
    }

    // A description of our own on the program's end of the report pipe, so
    // that writing to it without blocking leaves the program's writes
    // blocking. Until the program has its descriptor 1 on the pipe (just
    // after the fork it is still ours), it is waited for.
    int open_program_stdout() const {
        struct stat pipe_st;
        ::fstat(out_fd_, &pipe_st);
        const std::string end = "/proc/" + std::to_string(pid_) + "/fd/1";
        for (;;) {
            int fd = ::open(end.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) throw std::runtime_error("cannot open " + end);
            struct stat st;
            if (::fstat(fd, &st) == 0 && st.st_ino == pipe_st.st_ino && st.st_dev == pipe_st.st_dev)
                return fd;
            ::close(fd);
            ::usleep(200);
        }
    }

    // The system calls that write. A cross-build's tests run the program
    // under qemu-user, whose threads sit in the host's calls, not the
    // target's: x86-64's write, pwrite64, writev and pwritev.
    static bool is_write_call(long nr) {
#if defined(PREFIX4FREE_EMULATED_ON_X86_64)
        return nr == 1 || nr == 18 || nr == 20 || nr == 296;
#else
        return nr == SYS_write || nr == SYS_writev || nr == SYS_pwrite64 || nr == SYS_pwritev;
#endif
    }

    // A thread of the program inside a write to descriptor 1.
    bool blocked_on_stdout() const {
        const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
        DIR* d = ::opendir(tasks.c_str());
        if (!d) return false;
        bool found = false;
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream in(tasks + "/" + e->d_name + "/syscall");
            long nr = -1;
            std::string fd;
            if (!(in >> nr >> fd)) continue;
            if (is_write_call(nr) && fd == "0x1") found = true;
        }
        ::closedir(d);
        return found;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool reaped_ = false;
    bool stopped_ = false;
    bool held_ = false;
    std::size_t held_back_ = 0;
    std::string out_, err_;
    std::size_t scanned_ = 0;
    int reported_ = 1;
    std::vector<std::chrono::steady_clock::time_point> report_times_;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace testing_support
