// SPDX-License-Identifier: BSD-2-Clause
#include "levels/directory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/decimal.hpp"
#include "common/failure.hpp"
#include "common/posix_io.hpp"
#include "levels/config.hpp"

namespace prefix4free::levels {

namespace {

constexpr int lock_mode = 0666;  // less the umask, as for the level files
// Bytes of the lock file that are read for a PID: any PID and its line feed.
constexpr std::size_t pid_bytes = 24;

// The directory as messages name it: its absolute path where it has one.
std::string current_directory() {
    char* cwd = ::getcwd(nullptr, 0);
    const std::string path = cwd ? cwd : ".";
    std::free(cwd);
    return path;
}

[[noreturn]] void cannot_lock(const std::string& reason) {
    throw Failure(current_directory() + ": cannot lock the directory for this run: " + config::lock_file + ": " +
                      reason,
                  exit_file_error);
}

// The PID recorded by the run that holds the lock, or "" when the file holds
// none (that run may not have written it yet, or could not).
std::string recorded_pid(int fd) {
    char text[pid_bytes];
    const ssize_t n = retry_on_eintr([&] { return ::pread(fd, text, sizeof text, 0); });
    if (n <= 0) return "";
    std::string_view line(text, std::size_t(n));
    line = line.substr(0, line.find('\n'));
    std::uint64_t pid = 0;
    return parse_number(line, pid) && pid > 0 ? std::string(line) : "";
}

[[noreturn]] void held_by_another_run(int fd) {
    const std::string pid = recorded_pid(fd);
    throw Failure(current_directory() + ": another prefix4free run" + (pid.empty() ? "" : " (PID " + pid + ")") +
                      " holds this directory (" + config::lock_file + "); wait for it to end, or run elsewhere",
                  exit_file_error);
}

// Written over the file's start and the rest cut off, so that the file never
// looks empty to a run that finds it locked; a failed write (a file-size
// limit) leaves it empty rather than naming an older run.
std::size_t record_pid(int fd) {
    const std::string line = std::to_string(::getpid()) + "\n";
    const bool written = retry_on_eintr([&] { return ::pwrite(fd, line.data(), line.size(), 0); }) ==
                         ssize_t(line.size());
    [[maybe_unused]] int rc = ::ftruncate(fd, written ? off_t(line.size()) : 0);
    return written ? line.size() : 0;
}

// Above standard input, output and error: a run started with one of them
// closed must not report into its lock file.
int above_standard_descriptors(int fd) {
    if (fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int err = errno;
    ::close(fd);
    if (moved < 0) cannot_lock(system_reason(err));
    return moved;
}

}  // namespace

DirectoryLock::DirectoryLock() {
    // O_NONBLOCK: a FIFO in its place must not hold the run up; it is refused below.
    const int fd = open_retrying(config::lock_file, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, lock_mode);
    if (fd < 0) {
        // O_NOFOLLOW fails on a link with ELOOP, which would name a loop.
        const int err = errno;
        struct stat st;
        if (err == ELOOP && ::lstat(config::lock_file, &st) == 0 && S_ISLNK(st.st_mode))
            cannot_lock("a symbolic link, not a regular file");
        cannot_lock(system_reason(err));
    }
    fd_ = FileHandle(above_standard_descriptors(fd));
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) cannot_lock(system_reason(errno));
    if (!S_ISREG(st.st_mode)) cannot_lock("not a regular file");
    if (retry_on_eintr([&] { return ::flock(fd_.get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK) held_by_another_run(fd_.get());
        cannot_lock(system_reason(errno));
    }
    pid_bytes_ = record_pid(fd_.get());
}

void DirectoryLock::record(const WrittenLevel& prev) {
    if (pid_bytes_ == 0) return;  // no PID line: the file says nothing
    char records[int128_max_chars], crc[16];
    std::snprintf(crc, sizeof crc, "%08x", unsigned(prev.crc32));
    const std::string line = std::string(config::prev_file) + " level " + std::to_string(prev.level) + " records " +
                             std::string(records, format_int128(records, prev.records)) + " bytes " +
                             std::to_string(prev.bytes) + " crc32 " + crc + "\n";
    const bool written = retry_on_eintr([&] {
                             return ::pwrite(fd_.get(), line.data(), line.size(), off_t(pid_bytes_));
                         }) == ssize_t(line.size());
    [[maybe_unused]] int rc = ::ftruncate(fd_.get(), off_t(pid_bytes_ + (written ? line.size() : 0)));
}

}  // namespace prefix4free::levels
