#pragma once
// Shared fixtures for the tests: scratch directories, file helpers, an
// obviously correct reference for the predicate and the levels, and a way to
// run the built program as a user would.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "int128.hpp"

namespace testing_support {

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

// How to run the program for a test.
struct RunOptions {
    std::string dir;                  // working directory
    int stop_after_level = 0;         // kill once this level's report is complete (0: run to the end)
    int stop_signal = SIGKILL;
    std::string stdout_path;          // when set, standard output goes to this file instead of a pipe
    rlim_t address_space = RLIM_INFINITY;
    rlim_t file_size = RLIM_INFINITY;
    bool ignore_sigpipe = false;
    unsigned timeout_seconds = 600;
};

struct RunResult {
    std::string out;      // standard output (when piped)
    std::string err;      // standard error
    int status = -1;      // exit status, or -1 when ended by a signal
    int signal = 0;       // the signal that ended it
};

inline RunResult run_program(const std::string& binary, const RunOptions& opt) {
    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (::chdir(opt.dir.c_str()) != 0) ::_exit(127);
        if (!opt.stdout_path.empty()) {
            int fd = ::open(opt.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
        struct rlimit as{opt.address_space, opt.address_space};
        struct rlimit fs{opt.file_size, opt.file_size};
        ::setrlimit(RLIMIT_AS, &as);
        ::setrlimit(RLIMIT_FSIZE, &fs);
        ::signal(SIGPIPE, opt.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        ::alarm(opt.timeout_seconds);
        ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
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

}  // namespace testing_support
